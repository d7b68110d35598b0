/*
 * Presents a recogniser as plain values for the overlays and the help dialog. The getters read
 * through to the recogniser each time and fall back to fixed values when there is none; only the
 * dot's visibility is stored. Recogniser state, the overlay setting and the recogniser's
 * destruction lead to refresh(), whereas the level signal is passed straight on, so frequent level
 * changes do not renotify the state.
 */
#include "voice_status.h"

#include "features/settings/providers/ui_settings.h"
#include "features/voice/voice_recognizer.h"

#include <algorithm>

namespace tavlo::voice {

VoiceStatus::VoiceStatus(QObject* parent) : QObject(parent) {}

QObject* VoiceStatus::recognizerObject() const {
    return recognizer_.data();
}

void VoiceStatus::setRecognizerObject(QObject* recognizer) {
    setRecognizer(qobject_cast<VoiceRecognizer*>(recognizer));
}

void VoiceStatus::setRecognizer(VoiceRecognizer* recognizer) {
    if (recognizer == recognizer_) return;
    if (recognizer_) disconnect(recognizer_, nullptr, this, nullptr);
    recognizer_ = recognizer;
    if (recognizer_) {
        connect(recognizer_, &VoiceRecognizer::stateChanged, this, &VoiceStatus::refresh);
        connect(recognizer_, &VoiceRecognizer::soundLevelChanged, this, &VoiceStatus::soundLevelChanged);
        // By the time destroyed is emitted the QPointer is already null, so refresh() makes
        // readers see the values for no recogniser.
        connect(recognizer_, &QObject::destroyed, this, &VoiceStatus::refresh);
    }
    emit recognizerChanged();
    refresh();
    emit soundLevelChanged();
}

void VoiceStatus::setUiSettings(settings::UiSettings* ui) {
    if (ui == ui_) return;
    if (ui_) disconnect(ui_, nullptr, this, nullptr);
    ui_ = ui;
    if (ui_) connect(ui_, &settings::UiSettings::voiceFeedbackOverlayEnabledChanged, this, &VoiceStatus::refresh);
    emit uiSettingsChanged();
    refresh();
}

void VoiceStatus::refresh() {
    // Goes out on every call and before the dot is updated, so a handler that reads dotShown here
    // still gets the old value.
    emit stateChanged();
    const bool shown = (!ui_ || ui_->voiceFeedbackOverlayEnabled()) && enabled() && available();
    if (shown != dotShown_) {
        dotShown_ = shown;
        emit dotShownChanged();
    }
}

bool VoiceStatus::enabled() const {
    return recognizer_ && recognizer_->state().enabled();
}
bool VoiceStatus::available() const {
    return recognizer_ && recognizer_->state().available();
}
bool VoiceStatus::listening() const {
    return recognizer_ && recognizer_->state().listening();
}
QString VoiceStatus::wakeWord() const {
    return recognizer_ ? recognizer_->state().wakeWord() : QString();
}
bool VoiceStatus::requireWake() const {
    // True without a recogniser, unlike the other flags, which fall back to false.
    return recognizer_ ? recognizer_->state().requireWake() : true;
}
QString VoiceStatus::lastError() const {
    return recognizer_ ? recognizer_->state().lastError().value_or(QString()) : QString();
}
bool VoiceStatus::receivingAudio() const {
    return recognizer_ && recognizer_->state().receivingAudio();
}
QString VoiceStatus::lastRawText() const {
    return recognizer_ ? recognizer_->state().lastRawText().value_or(QString()) : QString();
}
int VoiceStatus::lastMatchedCommand() const {
    if (!recognizer_) return -1;
    const auto& c = recognizer_->state().lastMatchedCommand();
    return c ? voiceCommandId(*c) : -1;
}
bool VoiceStatus::dotShown() const {
    return dotShown_;
}
double VoiceStatus::soundLevel() const {
    return recognizer_ ? recognizer_->soundLevel() : VoiceState::silentLevel;
}

QString VoiceStatus::levelTextFor(double level) {
    // The quiet test sees the unrounded level: -1.5 gives "-- dB", -1.4 gives "-1.4 dB".
    if (isQuiet(level)) return QStringLiteral("-- dB");
    return QString::number(level, 'f', 1) + QStringLiteral(" dB");
}

double VoiceStatus::levelFractionFor(double level) {
    // A level of 4 gives 6 / 12 = 0.5; -2 and below give 0, 10 and above give 1.
    return std::clamp((level + 2) / 12, 0.0, 1.0);
}

void VoiceStatus::setEnabled(bool on) {
    if (recognizer_) recognizer_->setEnabled(on);
}

} // namespace tavlo::voice
