/*
 * Works out what the voice help dialog shows from a VoiceStatus and keeps the dialog's test mode.
 * State changes reach followStatus(), which ends test mode once voice control is off and then
 * emits viewChanged, so that the view reads the computed getters again. The hint and match getters
 * ask the status anew on each call and cope with there being none. The two hint switches go
 * through the settings repository first and then into UiSettings.
 */
#include "voice_help_controller.h"

#include "core/db/app_database.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"
#include "voice_ui_tables.h"

#include <QColor>
#include <QtDebug>

namespace tavlo::voice {

VoiceHelpController::VoiceHelpController(QObject* parent) : QObject(parent) {}

void VoiceHelpController::setStatus(VoiceStatus* status) {
    if (status == status_) return;
    if (status_) disconnect(status_, nullptr, this, nullptr);
    status_ = status;
    if (status_) {
        connect(status_, &VoiceStatus::stateChanged, this, &VoiceHelpController::followStatus);
        // The level changes 100 times a second; the hints change only when
        // it crosses the quiet line.
        connect(status_, &VoiceStatus::soundLevelChanged, this, [this] {
            // With the quiet line at -1.5, a move from -1.0 to 3.0 emits nothing, while one from
            // -1.0 to -1.6 emits viewChanged once.
            if (status_->quiet() == quiet_) return;
            quiet_ = status_->quiet();
            emit viewChanged();
        });
        // Taken before followStatus() announces the view, so the next level change is compared
        // with what this status already showed.
        quiet_ = status_->quiet();
    }
    emit statusChanged();
    followStatus();
}

QObject* VoiceHelpController::databaseObject() const {
    return database_.data();
}

void VoiceHelpController::setDatabaseObject(QObject* database) {
    setDatabase(qobject_cast<db::AppDatabase*>(database));
}

void VoiceHelpController::setDatabase(db::AppDatabase* database) {
    if (database == database_) return;
    database_ = database;
    emit databaseChanged();
}

void VoiceHelpController::followStatus() {
    // Switching voice control off ends test mode.
    if (testMode_ && !(status_ && status_->enabled())) setTestMode(false);
    // Emitted after test mode has been settled, so a view that reads testMode here gets the final
    // value.
    emit viewChanged();
}

void VoiceHelpController::setTestMode(bool on) {
    if (on == testMode_) return;
    testMode_ = on;
    emit testModeChanged();
}

void VoiceHelpController::opened() {
    setTestMode(false);
}

void VoiceHelpController::enterTest() {
    if (status_ && status_->enabled()) setTestMode(true);
}

void VoiceHelpController::leaveTest() {
    setTestMode(false);
}

bool VoiceHelpController::unavailable() const {
    return status_ && status_->enabled() && !status_->available();
}

bool VoiceHelpController::wakePhraseShown() const {
    return status_ && status_->requireWake() && !status_->wakeWord().isEmpty();
}

QString VoiceHelpController::hintKind() const {
    if (!status_) return QStringLiteral("off");
    // The order matters: the level is judged only while listening, so a recogniser that is not
    // listening reads as off or error, never as low volume.
    if (!status_->listening()) return status_->lastError().isEmpty() ? QStringLiteral("off") : QStringLiteral("error");
    if (status_->quiet()) return status_->receivingAudio() ? QStringLiteral("lowVolume") : QStringLiteral("noData");
    return {};
}

QString VoiceHelpController::hintText() const {
    const QString kind = hintKind();
    if (kind == QLatin1String("lowVolume"))
        return QStringLiteral("マイクの音量が小さすぎます（Windowsの音量設定を確認してください）");
    if (kind == QLatin1String("noData"))
        return QStringLiteral("マイクからデータが届いていません（設定でデバイスを確認してください）");
    if (kind == QLatin1String("error")) return QStringLiteral("⚠ ") + status_->lastError();
    if (kind == QLatin1String("off")) return QStringLiteral("音声操作がOFFです");
    return {};
}

QString VoiceHelpController::matchIcon() const {
    // No status, or an id that converts to no command, leaves the icon empty; matchLabel() looks
    // up the same command in the same way.
    const auto command = status_ ? voiceCommandFromId(status_->lastMatchedCommand()) : std::nullopt;
    return command ? matchLook(*command).icon : QString();
}

QString VoiceHelpController::matchLabel() const {
    const auto command = status_ ? voiceCommandFromId(status_->lastMatchedCommand()) : std::nullopt;
    return command ? matchLook(*command).label : QString();
}

QVariantList VoiceHelpController::groups() const {
    QVariantList out;
    for (const HelpCommandGroup& g : helpCommandGroups()) {
        QVariantList cards;
        for (const HelpCommandCard& c : g.cards)
            cards.append(QVariantMap{{QStringLiteral("command"), voiceCommandId(c.command)},
                                     {QStringLiteral("icon"), c.icon},
                                     {QStringLiteral("label"), c.label},
                                     {QStringLiteral("aliases"), c.aliases}});
        // fromRgba keeps the alpha held in g.color, which QColor's constructor from a QRgb would
        // ignore.
        out.append(QVariantMap{{QStringLiteral("title"), g.title},
                               {QStringLiteral("color"), QColor::fromRgba(g.color)},
                               {QStringLiteral("cards"), cards}});
    }
    return out;
}

// Sets the mirror only once the write has succeeded. A failed write skips the then() step and ends
// in onFailed(), so UiSettings keeps its old value and a warning is logged. Both steps run in this
// object's thread. what is held as a bare pointer until then, so it must outlive the write; the
// callers pass string literals.
void VoiceHelpController::storeThenMirror(QFuture<void> stored, void (settings::UiSettings::*mirror)(bool), bool on,
                                          const char* what) {
    // Looked up at the time of the call, so a later change of status does not redirect the mirror.
    // With no status the setting is still stored.
    QPointer<settings::UiSettings> ui = status_ ? status_->uiSettings() : nullptr;
    stored
        .then(this,
              [ui, mirror, on] {
                  if (ui) (ui.data()->*mirror)(on);
              })
        .onFailed(this, [what] { qWarning().noquote() << "[Voice] the setting could not be stored:" << what; });
}

void VoiceHelpController::setFeedbackOverlayEnabled(bool on) {
    if (!database_) return;
    storeThenMirror(settings::SettingsRepository(database_.data()).setVoiceFeedbackOverlayEnabled(on),
                    &settings::UiSettings::setVoiceFeedbackOverlayEnabled, on, "voice_feedback_overlay_enabled");
}

void VoiceHelpController::setCommandTipsEnabled(bool on) {
    if (!database_) return;
    storeThenMirror(settings::SettingsRepository(database_.data()).setVoiceCommandTipsEnabled(on),
                    &settings::UiSettings::setVoiceCommandTipsEnabled, on, "voice_command_tips_enabled");
}

} // namespace tavlo::voice
