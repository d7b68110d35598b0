#pragma once

// SettingsPageController: what the settings page shows and does. It reads
// every value from the live settings map (a missing key or a number that does
// not parse shows the default), and each handler stores its change at once
// through SettingsRepository and, where a page mirrors the value, sets the
// mirror (UiSettings, the edit lock, the recogniser, the window). Handlers are
// not serialised; a failing step ends the handler there, is logged, and
// leaves whatever the earlier steps already set. The page itself keeps no
// state: the cards' small view state lives in their own controllers.

#include "features/settings/providers/all_settings.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"

#include "core/platform/window_adapter.h"
#include "features/auth/auth_session_notifier.h"
#include "features/camera/camera_recorder_notifier.h"
#include "features/download/dl_log_provider.h"
#include "features/download/youtube_client.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavlo::voice {
class VoiceRecognizer;
}

namespace tavlo::settings {

/// The metronome's sound engine as the page uses it.
class MetronomeSoundOutput {
public:
    virtual ~MetronomeSoundOutput() = default;
    virtual QFuture<void> setMetronomeSound(MetronomeSound sound) = 0;
    virtual QFuture<void> preview(MetronomeSound sound) = 0;
};

/// What the page and its cards are built over; any part may be missing in a
/// test, and a handler that needs a missing part fails (and logs).
struct SettingsPageParts {
    AllSettings* allSettings = nullptr;
    UiSettings* ui = nullptr;
    EditLockNotifier* editLock = nullptr;
    platform::WindowAdapter* window = nullptr;
    MetronomeSoundOutput* metronome = nullptr;
    voice::VoiceRecognizer* recognizer = nullptr;
    auth::AuthSessionNotifier* session = nullptr;
    camera::CameraRecorderNotifier* cameraRecorder = nullptr;
    download::DlLogNotifier* dlLog = nullptr;
    /// The router (its go and push).
    QObject* router = nullptr;
    /// The folder the capture module is looked for in; empty = the program's own.
    QString executableFolder;
    /// The download diagnostic's YouTube client; empty = yt-dlp.
    download::YoutubeClientFactory downloadClient;
    /// Where the diagnostic keeps its file; empty = the app's media folder.
    QString mediaFolder;
};

class SettingsPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("SettingsPageController is built by the application")

    Q_PROPERTY(bool ready READ ready NOTIFY valuesChanged FINAL)
    /// Why the settings could not be read (empty while they can).
    Q_PROPERTY(QString loadError READ loadError NOTIFY valuesChanged FINAL)
    Q_PROPERTY(tavlo::settings::UiSettings* ui READ ui CONSTANT FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock CONSTANT FINAL)
    Q_PROPERTY(tavlo::auth::AuthSessionNotifier* session READ session CONSTANT FINAL)
    Q_PROPERTY(tavlo::camera::CameraRecorderNotifier* cameraRecorder READ cameraRecorder CONSTANT FINAL)
    Q_PROPERTY(tavlo::download::DlLogNotifier* dlLog READ dlLog CONSTANT FINAL)

    // Values read from the settings map.
    Q_PROPERTY(bool videoFileSync READ videoFileSync NOTIFY valuesChanged FINAL)
    Q_PROPERTY(bool profileAutoSelect READ profileAutoSelect NOTIFY valuesChanged FINAL)
    Q_PROPERTY(qint64 dailyGoalSeconds READ dailyGoalSeconds NOTIFY valuesChanged FINAL)
    Q_PROPERTY(QString dailyGoalText READ dailyGoalText NOTIFY valuesChanged FINAL)
    Q_PROPERTY(qint64 restSeconds READ restSeconds NOTIFY valuesChanged FINAL)
    Q_PROPERTY(qint64 stopwatchPauseMinutes READ stopwatchPauseMinutes NOTIFY valuesChanged FINAL)
    Q_PROPERTY(qint64 recordingCountdownSeconds READ recordingCountdownSeconds NOTIFY valuesChanged FINAL)
    /// The message row's title: the stored text, "お疲れさま！" when missing.
    Q_PROPERTY(QString congratsTitle READ congratsTitle NOTIFY valuesChanged FINAL)
    /// What the message dialog starts with: the stored text, empty when missing.
    Q_PROPERTY(QString congratsStored READ congratsStored NOTIFY valuesChanged FINAL)
    /// "off", "minimize" or "hide".
    Q_PROPERTY(QString autoHideMode READ autoHideMode NOTIFY valuesChanged FINAL)
    Q_PROPERTY(qint64 autoHideSeconds READ autoHideSeconds NOTIFY valuesChanged FINAL)
    Q_PROPERTY(bool resumeEnabled READ resumeEnabled NOTIFY valuesChanged FINAL)
    Q_PROPERTY(bool voiceEnabled READ voiceEnabled NOTIFY valuesChanged FINAL)
    Q_PROPERTY(bool voiceWakeRequired READ voiceWakeRequired NOTIFY valuesChanged FINAL)

    // The voice language.
    Q_PROPERTY(int voiceLocale READ voiceLocaleValue NOTIFY voiceLocaleChanged FINAL)
    /// The wake word of the current language (of Japanese's when the table lacks it).
    Q_PROPERTY(QString localeWakeWord READ localeWakeWord NOTIFY voiceLocaleChanged FINAL)
    /// The languages that can be chosen: {locale, title, subtitle}; the
    /// language section shows only with more than one.
    Q_PROPERTY(QVariantList locales READ locales CONSTANT FINAL)
    /// The mirrored ruby mode and metronome look, as numbers.
    Q_PROPERTY(int rubyMode READ rubyModeValue NOTIFY mirroredChanged FINAL)
    Q_PROPERTY(int metronomeVisualMode READ metronomeVisualModeValue NOTIFY mirroredChanged FINAL)
    /// The chosen metronome sound (its index in the list below).
    Q_PROPERTY(int metronomeSound READ metronomeSoundValue NOTIFY metronomeSoundChanged FINAL)
    /// The sounds in order: {sound, label}.
    Q_PROPERTY(QVariantList metronomeSounds READ metronomeSounds CONSTANT FINAL)

public:
    /// A number the value dialogs refuse beyond this size, like a non-number.
    static constexpr qint64 maxDialogNumber = 1'000'000;

    explicit SettingsPageController(SettingsPageParts parts, SettingsRepository repository, QObject* parent = nullptr);

    const SettingsPageParts& parts() const { return parts_; }
    SettingsRepository repository() const { return repository_; }

    bool ready() const;
    QString loadError() const;
    UiSettings* ui() const { return parts_.ui; }
    EditLockNotifier* editLock() const { return parts_.editLock; }
    auth::AuthSessionNotifier* session() const { return parts_.session; }
    camera::CameraRecorderNotifier* cameraRecorder() const { return parts_.cameraRecorder; }
    download::DlLogNotifier* dlLog() const { return parts_.dlLog; }

    bool videoFileSync() const;
    bool profileAutoSelect() const;
    qint64 dailyGoalSeconds() const;
    QString dailyGoalText() const { return formatMinutes(dailyGoalSeconds()); }
    qint64 restSeconds() const;
    qint64 stopwatchPauseMinutes() const;
    qint64 recordingCountdownSeconds() const;
    QString congratsTitle() const;
    QString congratsStored() const;
    QString autoHideMode() const;
    qint64 autoHideSeconds() const;
    bool resumeEnabled() const;
    bool voiceEnabled() const;
    bool voiceWakeRequired() const;
    /// The stored wake word, "タブロ" when missing.
    QString storedWakeWord() const;

    SpeechLocale voiceLocale() const { return locale_; }
    int voiceLocaleValue() const { return int(locale_); }
    QString localeWakeWord() const;
    QVariantList locales() const;
    int metronomeSoundValue() const;
    int rubyModeValue() const { return parts_.ui ? int(parts_.ui->rubyMode()) : 0; }
    int metronomeVisualModeValue() const { return parts_.ui ? int(parts_.ui->metronomeVisualMode()) : 0; }
    QVariantList metronomeSounds() const;
    /// Shows another language (the page's mirror of the stored voice_locale).
    void setVoiceLocaleShown(SpeechLocale locale);

    /// The daily goal's text: whole minutes below an hour ("30分"), else
    /// hours and the minutes left ("1時間", "1時間30分").
    Q_INVOKABLE static QString formatMinutes(qint64 seconds);
    /// The number a value dialog's text confirms: an optional sign and decimal
    /// digits, blanks around them ignored, at most 1,000,000 either way;
    /// null for anything else (the dialog then stays open).
    Q_INVOKABLE static QVariant dialogNumber(const QString& text);

    // --- handlers, one per control ---------------------------------------
    Q_INVOKABLE QFuture<void> setVideoFileSync(bool on);
    Q_INVOKABLE QFuture<void> setKioskMode(bool on);
    Q_INVOKABLE QFuture<void> setProfileAutoSelect(bool on);
    Q_INVOKABLE QFuture<void> setAnimationsEnabled(bool on);
    Q_INVOKABLE QFuture<void> setMetronomeVisualMode(int mode);
    /// Selects the sound and plays it once.
    Q_INVOKABLE QFuture<void> selectMetronomeSound(int sound);
    /// Plays the sound once without selecting it.
    Q_INVOKABLE QFuture<void> previewMetronomeSound(int sound);
    Q_INVOKABLE QFuture<void> setEditLocked(bool locked);
    Q_INVOKABLE QFuture<void> setAdultMode(bool adult);
    Q_INVOKABLE QFuture<void> setRubyMode(int mode);
    /// Stores minutes × 60 under daily_goal_seconds.
    Q_INVOKABLE QFuture<void> setDailyGoalMinutes(int minutes);
    Q_INVOKABLE QFuture<void> setRestSeconds(int seconds);
    Q_INVOKABLE QFuture<void> setStopwatchPauseMinutes(int minutes);
    Q_INVOKABLE QFuture<void> setRecordingCountdownSeconds(int seconds);
    Q_INVOKABLE QFuture<void> setPipPlaybackMirror(bool on);
    Q_INVOKABLE QFuture<void> setCongratsMessage(const QString& message);
    /// "off", "minimize" or "hide"; any other text does nothing.
    Q_INVOKABLE QFuture<void> setAutoHideMode(const QString& mode);
    Q_INVOKABLE QFuture<void> setAutoHideSeconds(int seconds);
    Q_INVOKABLE QFuture<void> setResumeEnabled(bool on);
    Q_INVOKABLE QFuture<void> setVoiceEnabled(bool on);
    Q_INVOKABLE QFuture<void> setVoiceWakeRequired(bool on);
    Q_INVOKABLE QFuture<void> setVoiceFeedbackOverlay(bool on);
    Q_INVOKABLE QFuture<void> setVoiceCommandTips(bool on);
    Q_INVOKABLE QFuture<void> setVoiceLocale(int locale);
    /// Back to the library, replacing the stack.
    Q_INVOKABLE void goToLibrary();
    /// The sign-in page on top of this one.
    Q_INVOKABLE void openSignIn();
    /// Asks the service to send the verification mail again; the answer
    /// arrives as resendFinished.
    Q_INVOKABLE QFuture<bool> resendVerificationEmail();

signals:
    void valuesChanged();
    void voiceLocaleChanged();
    void metronomeSoundChanged();
    void mirroredChanged();
    /// The language was chosen on the page (the application mirrors it).
    void voiceLocaleChosen(tavlo::SpeechLocale locale);
    void resendFinished(bool ok);

private:
    std::optional<QString> stored(QLatin1String key) const;
    QFuture<void> logged(const char* what, QFuture<void> step);
    // The handlers' steps, resumed only while the controller lives.
    /// Waits for the write, then takes the next step.
    QFuture<void> storeThen(QFuture<void> write, std::function<void()> next);
    UiSettings& uiOrThrow() const;
    void refreshMap() const;
    QFuture<void> setKioskModeSteps(bool v);
    QFuture<void> selectMetronomeSoundSteps(MetronomeSound sound);
    QFuture<void> setVoiceEnabledSteps(bool v);
    QFuture<bool> resendVerificationEmailSteps();

    SettingsPageParts parts_;
    SettingsRepository repository_;
    SpeechLocale locale_ = SpeechLocale::ja;
};

} // namespace tavlo::settings
