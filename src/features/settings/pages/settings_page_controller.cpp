/*
 * Serves the settings page's reads from the live settings map and its changes through the
 * repository. Getters turn a stored text, or its absence, into a typed value. Handlers reject
 * unknown enum numbers first, then start a write and touch the mirrors, either directly or in a
 * coroutine when a later step must wait for an earlier one. Handlers that store a setting pass
 * their future through logged, so a missing part and a failed write surface the same way. Nothing
 * is rolled back: the order of steps in each handler decides what remains set after a failure.
 */
#include "settings_page_controller.h"

#include "features/settings/providers/settings_keys.h"

#include "features/auth/auth_session_notifier.h"
#include "features/library/future_task.h"
#include "features/voice/voice_locale_config.h"
#include "features/voice/voice_recognizer.h"

#include <QtDebug>

#include <stdexcept>

namespace tavlo::settings {

namespace {

// Used when the key is missing; a stored empty text is a value of its own and is shown as empty.
QString congratsDefault() {
    return QStringLiteral("お疲れさま！");
}

/// A step the page cannot take because the part it needs is not there.
QFuture<void> missingPart(const char* part) {
    return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error(std::string("no ") + part)));
}

} // namespace

// The parts are borrowed: the controller holds plain pointers and does not delete them, so they
// must stay alive while it uses them. The connections read parts_, because the parameter has been
// moved from by then.
SettingsPageController::SettingsPageController(SettingsPageParts parts, SettingsRepository repository, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), repository_(repository) {
    // One signal covers every value taken from the map, so a change to any key makes the bindings
    // on all of them read again.
    if (parts_.allSettings) connect(parts_.allSettings, &AllSettings::updated, this, &SettingsPageController::valuesChanged);
    if (parts_.ui) {
        connect(parts_.ui, &UiSettings::metronomeSoundChanged, this, &SettingsPageController::metronomeSoundChanged);
        // The ruby mode and the metronome look share one signal; a change of either makes both
        // properties read again.
        connect(parts_.ui, &UiSettings::rubyModeChanged, this, &SettingsPageController::mirroredChanged);
        connect(parts_.ui, &UiSettings::metronomeVisualModeChanged, this, &SettingsPageController::mirroredChanged);
    }
}

bool SettingsPageController::ready() const {
    return parts_.allSettings && parts_.allSettings->ready();
}

QString SettingsPageController::loadError() const {
    return parts_.allSettings ? parts_.allSettings->error() : QString();
}

// An absent map looks the same as an absent key, which is why the getters below need no null check
// and fall back to their defaults.
std::optional<QString> SettingsPageController::stored(QLatin1String key) const {
    if (!parts_.allSettings) return std::nullopt;
    return parts_.allSettings->value(key);
}

bool SettingsPageController::videoFileSync() const {
    return readBool(stored(keys::videoFileSync), true);
}
bool SettingsPageController::profileAutoSelect() const {
    return readBool(stored(keys::profileAutoSelect), defaults::profileAutoSelect);
}
qint64 SettingsPageController::dailyGoalSeconds() const {
    return readInt(stored(keys::dailyGoalSeconds), defaults::dailyGoalSeconds);
}
qint64 SettingsPageController::restSeconds() const {
    return readInt(stored(keys::restSeconds), defaults::restSeconds);
}
qint64 SettingsPageController::stopwatchPauseMinutes() const {
    return readInt(stored(keys::stopwatchPauseMinutes), defaults::stopwatchPauseMinutes);
}
qint64 SettingsPageController::recordingCountdownSeconds() const {
    return readInt(stored(keys::recordingCountdownSeconds), defaults::recordingCountdownSeconds);
}
QString SettingsPageController::congratsTitle() const {
    return stored(keys::congratsMessage).value_or(congratsDefault());
}
QString SettingsPageController::congratsStored() const {
    return stored(keys::congratsMessage).value_or(QString());
}
// The text goes through the enum and back, so the page gets an enum name rather than the raw
// stored text; a missing key gives the name of minimize.
QString SettingsPageController::autoHideMode() const {
    return enumName(readEnum(stored(keys::autoHideMode), AutoHideMode::minimize));
}
qint64 SettingsPageController::autoHideSeconds() const {
    return readInt(stored(keys::autoHideSeconds), defaults::autoHideSeconds);
}
bool SettingsPageController::resumeEnabled() const {
    return readBool(stored(keys::resumeEnabled), defaults::resumeEnabled);
}
bool SettingsPageController::voiceEnabled() const {
    return readBool(stored(keys::voiceEnabled), defaults::voiceEnabled);
}
bool SettingsPageController::voiceWakeRequired() const {
    return readBool(stored(keys::voiceWakeRequired), defaults::voiceWakeRequired);
}
QString SettingsPageController::storedWakeWord() const {
    return stored(keys::voiceWakeWord).value_or(voice::VoiceRecognizer::defaultWakeWord());
}

// Depends on the language shown, not on the stored wake word, which storedWakeWord returns. If the
// table lacks Japanese too, the recogniser's default is the last resort.
QString SettingsPageController::localeWakeWord() const {
    const voice::VoiceLocaleConfig* config = voice::voiceLocaleConfig(locale_);
    if (!config) config = voice::voiceLocaleConfig(SpeechLocale::ja);
    return config ? config->wakeWord : voice::VoiceRecognizer::defaultWakeWord();
}

QVariantList SettingsPageController::locales() const {
    QVariantList list;
    for (const auto& [locale, config] : voice::voiceLocaleConfigs())
        list << QVariantMap{{QStringLiteral("locale"), int(locale)},
                            {QStringLiteral("title"), config.label},
                            {QStringLiteral("subtitle"), QStringLiteral("ウェイクワード: ") + config.wakeWord}};
    return list;
}

void SettingsPageController::setVoiceLocaleShown(SpeechLocale locale) {
    // Choosing the language already shown emits nothing, so the bindings are not run again without
    // need.
    if (locale_ == locale) return;
    locale_ = locale;
    emit voiceLocaleChanged();
}

int SettingsPageController::metronomeSoundValue() const {
    return parts_.ui ? int(parts_.ui->metronomeSound()) : 0;
}

QVariantList SettingsPageController::metronomeSounds() const {
    QVariantList list;
    for (MetronomeSound sound : allMetronomeSounds)
        list << QVariantMap{{QStringLiteral("sound"), int(sound)}, {QStringLiteral("label"), metronomeSoundLabel(sound)}};
    return list;
}

// Seconds that do not fill a minute are dropped: 7384 gives 123 minutes, then 2 hours and 3
// minutes left, so "2時間3分". With 7200 nothing is left and the minutes are omitted.
QString SettingsPageController::formatMinutes(qint64 seconds) {
    const qint64 minutes = seconds / 60; // C++ division rounds toward zero
    if (minutes < 60) return QString::number(minutes) + QStringLiteral("分");
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes - hours * 60;
    if (rest == 0) return QString::number(hours) + QStringLiteral("時間");
    return QString::number(hours) + QStringLiteral("時間") + QString::number(rest) + QStringLiteral("分");
}

QVariant SettingsPageController::dialogNumber(const QString& text) {
    const std::optional<qint64> n = parseInteger(text);
    // The bounds are checked on the 64-bit number before the cast, so the int below cannot be cut
    // off. 1000000 passes; 1000001 returns an invalid QVariant, just as a non-number does.
    if (!n || *n > maxDialogNumber || *n < -maxDialogNumber) return {};
    return QVariant::fromValue(int(*n));
}

// Attaches the log message as a side branch and returns the original future, so the caller still
// sees the failure. With this as context, the message is dropped once the controller is gone. The
// handler takes std::exception, so a failure of another type is not logged here.
QFuture<void> SettingsPageController::logged(const char* what, QFuture<void> step) {
    const QString name = QString::fromLatin1(what);
    step.onFailed(this,
                  [name](const std::exception& e) { qWarning().noquote() << "[Settings]" << name << "failed:" << e.what(); });
    return step;
}

// --- handlers ------------------------------------------------------------

QFuture<void> SettingsPageController::setVideoFileSync(bool on) {
    // The map is read again after the write has finished, so the refresh can pick up the new
    // value; a failed write skips it.
    return logged("video_file_sync", storeThen(repository_.setVideoFileSyncEnabled(on), [this] { refreshMap(); }));
}

QFuture<void> SettingsPageController::setKioskMode(bool on) {
    return logged("kiosk_mode", setKioskModeSteps(on));
}

QFuture<void> SettingsPageController::setProfileAutoSelect(bool on) {
    return logged("profile_auto_select", storeThen(repository_.setProfileAutoSelect(on), [this] { refreshMap(); }));
}

// The mirror is set before the write starts, so the page follows the switch without waiting for
// storage. If the write fails, the mirror keeps the new value.
QFuture<void> SettingsPageController::setAnimationsEnabled(bool on) {
    if (!parts_.ui) return logged("animations_enabled", missingPart("ui settings"));
    parts_.ui->setAnimationsEnabled(on);
    return logged("animations_enabled", repository_.setAnimationsEnabled(on));
}

QFuture<void> SettingsPageController::setMetronomeVisualMode(int value) {
    const auto mode = MetronomeVisualMode(value);
    // The cast accepts any int, so an empty name is what marks a number outside the enum. Such a
    // call finishes at once, with nothing stored or logged.
    if (enumName(mode).isEmpty()) return QtFuture::makeReadyFuture();
    if (!parts_.ui) return logged("metronome_visual_mode", missingPart("ui settings"));
    parts_.ui->setMetronomeVisualMode(mode);
    return logged("metronome_visual_mode", repository_.setMetronomeVisualMode(mode));
}

QFuture<void> SettingsPageController::selectMetronomeSound(int value) {
    // The number is an index here, while metronomeSoundValue returns the enum's own number. The
    // two agree as long as allMetronomeSounds lists the sounds in enum order from 0.
    if (value < 0 || value >= int(allMetronomeSounds.size())) return QtFuture::makeReadyFuture();
    return logged("metronome_sound", selectMetronomeSoundSteps(allMetronomeSounds.at(value)));
}

QFuture<void> SettingsPageController::previewMetronomeSound(int value) {
    if (value < 0 || value >= int(allMetronomeSounds.size())) return QtFuture::makeReadyFuture();
    if (!parts_.metronome) return logged("metronome preview", missingPart("metronome"));
    return logged("metronome preview", parts_.metronome->preview(allMetronomeSounds.at(value)));
}

// The notifier takes the whole change; this handler makes no repository call of its own.
QFuture<void> SettingsPageController::setEditLocked(bool locked) {
    if (!parts_.editLock) return logged("edit_locked", missingPart("edit lock"));
    return logged("edit_locked", parts_.editLock->setLocked(locked));
}

QFuture<void> SettingsPageController::setAdultMode(bool adult) {
    if (!parts_.ui) return logged("display_mode", missingPart("ui settings"));
    parts_.ui->setAdultMode(adult);
    return logged("display_mode", repository_.setAdultMode(adult));
}

QFuture<void> SettingsPageController::setRubyMode(int value) {
    const auto mode = RubyMode(value);
    if (enumName(mode).isEmpty()) return QtFuture::makeReadyFuture();
    if (!parts_.ui) return logged("ruby_mode", missingPart("ui settings"));
    parts_.ui->setRubyMode(mode);
    return logged("ruby_mode", repository_.setRubyMode(mode));
}

QFuture<void> SettingsPageController::setDailyGoalMinutes(int minutes) {
    // The product is an int. The largest number dialogNumber lets through, 1000000, gives 60000000
    // and still fits.
    return logged("daily_goal_seconds", repository_.setDailyGoalSeconds(minutes * 60));
}

QFuture<void> SettingsPageController::setRestSeconds(int seconds) {
    return logged("rest_seconds", repository_.setRestSeconds(seconds));
}

QFuture<void> SettingsPageController::setStopwatchPauseMinutes(int minutes) {
    return logged("stopwatch_pause_minutes", repository_.setStopwatchPauseMinutes(minutes));
}

QFuture<void> SettingsPageController::setRecordingCountdownSeconds(int seconds) {
    return logged("recording_countdown_seconds", repository_.setRecordingCountdownSeconds(seconds));
}

// Here the mirror waits for the write, unlike in setAnimationsEnabled, so a failed write leaves
// the old value showing. Without UiSettings the value is stored first and the handler then fails.
QFuture<void> SettingsPageController::setPipPlaybackMirror(bool on) {
    return logged("pip_playback_mirror_enabled",
                  storeThen(repository_.setPipPlaybackMirrorEnabled(on), [this, on] { uiOrThrow().setPipPlaybackMirror(on); }));
}

QFuture<void> SettingsPageController::setCongratsMessage(const QString& message) {
    return logged("congrats_message", repository_.setCongratsMessage(message));
}

QFuture<void> SettingsPageController::setAutoHideMode(const QString& mode) {
    const std::optional<AutoHideMode> value = enumFromName<AutoHideMode>(mode);
    if (!value) return QtFuture::makeReadyFuture();
    return logged("auto_hide_mode", repository_.setAutoHideMode(*value));
}

QFuture<void> SettingsPageController::setAutoHideSeconds(int seconds) {
    return logged("auto_hide_seconds", repository_.setAutoHideSeconds(seconds));
}

QFuture<void> SettingsPageController::setResumeEnabled(bool on) {
    return logged("resume_enabled", repository_.setResumeEnabled(on));
}

QFuture<void> SettingsPageController::setVoiceEnabled(bool on) {
    return logged("voice_enabled", setVoiceEnabledSteps(on));
}

QFuture<void> SettingsPageController::setVoiceWakeRequired(bool on) {
    return logged("voice_wake_required", storeThen(repository_.setVoiceWakeRequired(on), [this, on] {
                      if (!parts_.recognizer) throw std::runtime_error("no recogniser");
                      // The flag comes from the argument, so it does not depend on the map having
                      // caught up with the write. The wake word was not changed and is read from
                      // the map.
                      parts_.recognizer->updateWakeWord(storedWakeWord(), on);
                  }));
}

QFuture<void> SettingsPageController::setVoiceFeedbackOverlay(bool on) {
    return logged("voice_feedback_overlay_enabled", storeThen(repository_.setVoiceFeedbackOverlayEnabled(on),
                                                              [this, on] { uiOrThrow().setVoiceFeedbackOverlayEnabled(on); }));
}

QFuture<void> SettingsPageController::setVoiceCommandTips(bool on) {
    return logged("voice_command_tips_enabled", storeThen(repository_.setVoiceCommandTipsEnabled(on),
                                                          [this, on] { uiOrThrow().setVoiceCommandTipsEnabled(on); }));
}

QFuture<void> SettingsPageController::setVoiceLocale(int value) {
    // The language table decides what may be chosen, so a number without an entry is ignored
    // before anything is stored.
    if (!voice::voiceLocaleConfig(SpeechLocale(value))) return QtFuture::makeReadyFuture();
    const auto locale = SpeechLocale(value);
    return logged("voice_locale", storeThen(repository_.setVoiceLocale(locale), [this, locale] {
                      // The page's own language changes first, so listeners to voiceLocaleChosen
                      // already find the new one here. That signal is sent even when the same
                      // language is chosen again.
                      setVoiceLocaleShown(locale);
                      emit voiceLocaleChosen(locale);
                  }));
}

void SettingsPageController::goToLibrary() {
    // The router is known only as a QObject, so its method is looked up by name at run time and
    // must be invokable with a QString. Without a router nothing happens.
    if (parts_.router) QMetaObject::invokeMethod(parts_.router, "go", Q_ARG(QString, QStringLiteral("/library")));
}

void SettingsPageController::openSignIn() {
    if (parts_.router) QMetaObject::invokeMethod(parts_.router, "push", Q_ARG(QString, QStringLiteral("/sign-in")));
}

QFuture<bool> SettingsPageController::resendVerificationEmail() {
    QFuture<bool> done = resendVerificationEmailSteps();
    // The steps emit resendFinished when the service answers; this branch emits it when they fail
    // instead, so the page is not left waiting. The false returned here belongs to the branch's
    // own future, while the caller's future keeps the failure.
    done.onFailed(this, [this](const std::exception& e) {
        qWarning().noquote() << "[Settings] resending the verification mail failed:" << e.what();
        emit resendFinished(false);
        return false;
    });
    return done;
}

// Mirror, storage, window, in that order. A failed write leaves the mirror changed and the window
// as it was; a missing window is noticed after the value has been stored.
QFuture<void> SettingsPageController::setKioskModeSteps(bool v) {
    if (!parts_.ui) throw std::runtime_error("no ui settings");
    parts_.ui->setKioskMode(v);
    auto write = repository_.setKioskMode(v);
    co_await write;
    if (!parts_.window) throw std::runtime_error("no window");
    auto screen = parts_.window->setFullScreen(v);
    co_await screen;
}

// The preview comes last, so the sound is heard once it is stored and set in the engine. If only
// the preview fails, the selection stands.
QFuture<void> SettingsPageController::selectMetronomeSoundSteps(MetronomeSound sound) {
    if (!parts_.ui) throw std::runtime_error("no ui settings");
    parts_.ui->setMetronomeSound(sound);
    auto write = repository_.setMetronomeSound(sound);
    co_await write;
    if (!parts_.metronome) throw std::runtime_error("no metronome");
    auto set = parts_.metronome->setMetronomeSound(sound);
    co_await set;
    auto play = parts_.metronome->preview(sound);
    co_await play;
}

// The choice is stored before the recogniser is switched, so it remains stored even if the
// recogniser is missing or fails to switch.
QFuture<void> SettingsPageController::setVoiceEnabledSteps(bool v) {
    auto write = repository_.setVoiceEnabled(v);
    co_await write;
    if (!parts_.recognizer) throw std::runtime_error("no recogniser");
    auto switching = parts_.recognizer->setEnabled(v);
    co_await switching;
}

// Both parameters are taken by value because the coroutine outlives the call that made them;
// references would dangle after the first suspension. A failed write skips next, and an exception
// from next becomes the failure of the returned future.
QFuture<void> SettingsPageController::storeThen(QFuture<void> write, std::function<void()> next) {
    co_await write;
    next();
}

// Called inside storeThen's next step, where throwing is how a missing part ends the handler and
// reaches the log.
UiSettings& SettingsPageController::uiOrThrow() const {
    if (!parts_.ui) throw std::runtime_error("no ui settings");
    return *parts_.ui;
}

void SettingsPageController::refreshMap() const {
    if (parts_.allSettings) parts_.allSettings->refresh();
}

QFuture<bool> SettingsPageController::resendVerificationEmailSteps() {
    if (!parts_.session) throw std::runtime_error("no session");
    auto request = parts_.session->resendVerificationEmail();
    const bool ok = co_await request;
    // A refusal by the service arrives here as false and is a normal result; only an exception
    // goes to the failure branch in resendVerificationEmail.
    emit resendFinished(ok);
    co_return ok;
}

} // namespace tavlo::settings
