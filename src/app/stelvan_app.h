#pragma once

// StelvanApp: the application's root component. It owns the run from the
// first frame to the exit of the process: it mirrors the stored settings into
// the state that pages watch, restores the active profile, reveals the
// window, starts the cloud side, takes in deep links, forwards the app's
// "resumed" event and handles the window's close request.

#include "app_hooks.h"

#include "core/platform/desktop_window.h"
#include "core/routing/router.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"
#include "features/voice/speech_locale.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

namespace tavlo {

namespace db {
class AppDatabase;
}

/// The account session, library repair and sync engine as the start-up and
/// the deep-link handler drive them.
class CloudServices {
public:
    virtual ~CloudServices() = default;
    virtual QFuture<void> runLibraryRepair() = 0;
    virtual QFuture<void> bootstrapSession() = 0;
    virtual void handleSessionExpired() = 0;
    /// Connects the sync engine's hooks: the two pushes and the thumbnail queue.
    virtual void connectSyncHooks() = 0;
    virtual QFuture<bool> startSync() = 0;
    virtual void syncOnResumed() = 0;
    /// Adopts a browser sign-in result; false when none is pending or the
    /// link lacks a field.
    virtual QFuture<bool> adoptOAuthResult(const QString& link) = 0;
};

/// The camera recorder as the close handling sees it.
class RecordingControl {
public:
    virtual ~RecordingControl() = default;
    virtual bool isRecording() const = 0;
    virtual QFuture<void> stopRecording() = 0;
};

struct StelvanAppTimings {
    int revealWaitMs = 2000; // longest wait for the settings before the reveal
    int maximizeChecks = 20; // tests of the maximised state after maximise
    int maximizeCheckIntervalMs = 16;
    int stopRecordingWaitMs = 5000;
    int leavePlayerWaitMs = 600;
    int frameWaitMs = 500; // bound on waiting for a frame of a visible window
    int signedInNoticeMs = 4000;
    int databaseCloseWaitMs = 3000;
    int lastWritesWaitMs = 3000; // bound on finishBeforeClose
};

struct StelvanAppDeps {
    db::AppDatabase* database = nullptr;
    settings::SettingsRepository* settings = nullptr;
    settings::UiSettings* uiSettings = nullptr;
    platform::DesktopWindow* window = nullptr;
    Router* router = nullptr;
    AppHooks* hooks = nullptr;
    /// Sets the active profile (none clears it).
    std::function<void(std::optional<qint64>)> setActiveProfile;
    /// Sets the chosen recognition language.
    std::function<void(SpeechLocale)> setVoiceLocale;
    /// VoiceRecognizer.initialize.
    std::function<QFuture<void>()> initializeVoice;
    /// Marks authentication ready (once, at the end of the cloud start).
    std::function<void()> setAuthReady;
    CloudServices* cloud = nullptr;
    /// Whether the cloud start runs at all; until the account side exists it
    /// does not, and authentication stays not ready.
    bool runCloudStart = false;
    RecordingControl* recorder = nullptr;
    /// Ends what still has to be written before the database closes (the
    /// practice timer's running stretch); the close waits for it, at most
    /// lastWritesWaitMs. None: nothing to end.
    std::function<QFuture<void>()> finishBeforeClose;
    /// Registers the URL scheme (a platform layer).
    std::function<void()> registerUrlScheme;
    /// The link that started the program, if any.
    std::optional<QString> initialLink;
    StelvanAppTimings timings;
};

class StelvanApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isClosing READ isClosing NOTIFY isClosingChanged FINAL)
    /// The close waits for a camera take to be saved: the closing overlay shows.
    Q_PROPERTY(bool savingTake READ savingTake NOTIFY isClosingChanged FINAL)
    /// Shown at the bottom of the window while not empty.
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged FINAL)
public:
    explicit StelvanApp(StelvanAppDeps deps, QObject* parent = nullptr);
    ~StelvanApp() override;

    /// The creation steps: listeners, the scheduled reveal, then deep-link
    /// intake, scheme registration and the bootstrap, none waited for.
    void start();
    /// The root component goes away: nothing after a wait touches state.
    void dispose();

    bool isClosing() const { return closing_; }
    bool savingTake() const { return savingTake_; }
    QString notice() const { return notice_; }
    bool bootstrapDone() const { return bootstrapDone_; }

    /// Routes one deep link (sign-in result or share).
    Q_INVOKABLE void handleIncomingUri(const QString& link);
    /// The window's close request (also a termination signal's).
    void onWindowClose();
    /// A later start asked for the window: un-minimised, raised and focused
    /// once it has been revealed.
    void bringToFront();
    /// The application came back to the foreground.
    void onResumed();

signals:
    void isClosingChanged();
    void noticeChanged();
    void bootstrapFinished();
    /// The window was revealed (shown and focused).
    void revealed();
    /// The process should end with this code.
    void exitRequested(int code);

private:
    struct StoredSettings;
    void bootstrap();
    void bootstrapApply(const StoredSettings& s);
    void bootstrapAutoSelect(const StoredSettings& s);
    void bootstrapVoice();
    void bootstrapFailed(const QString& error);
    void completeBootstrapDone();
    void bootstrapSync();
    void finishCloudStart();

    void revealWindow();
    void revealAfterWait();
    void revealShow();
    void checkMaximized(int remaining);
    void afterFrame(std::function<void()> next);

    void adoptOAuthSession(const QString& link);
    void showNotice(const QString& text, int ms);
    void closeStopRecording();
    void closeHide();
    void exitProcess();
    void closeDatabaseAndExit();

    StelvanAppDeps d_;
    bool mounted_ = true;
    bool closing_ = false;
    bool savingTake_ = false;
    bool exiting_ = false;
    bool bootstrapDone_ = false;
    bool revealStarted_ = false;
    bool revealContinued_ = false;
    QString notice_;
    QTimer noticeTimer_;
};

} // namespace tavlo
