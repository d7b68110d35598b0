/*
 * Builds and owns the services in two stages. The constructor makes those that need no window,
 * passing raw pointers from one to the next; attachWindow() adds the window's parts and the root
 * component, then emits windowAttached. QML reaches the graph through create(), which returns the
 * instance that provide() stored, so provide() must come first. Changes travel by signals and
 * callbacks: a new session state or the ready flag reruns the router's redirect, and a new top
 * page ends a camera take. Three small adapters narrow the recorder and the metronome to the
 * interfaces that their callers expect.
 */
#pragma once

// The composition root's service graph: every service of the run, built
// once, in dependency order, and handed to QML through the `App` singleton.

#include "account_cloud_services.h"
#include "stelvan_app.h"

#include "core/db/app_database.h"
#include "core/labels/ruby_display.h"
#include "core/platform/frame_pacing.h"
#include "core/platform/quick_window_adapter.h"
#include "core/platform/screen_wake_lock.h"
#include "core/routing/router.h"
#include "features/auth/auth_session_notifier.h"
#include "features/auth/devices_controller.h"
#include "features/auth/url_opener.h"
#include "features/camera/camera_capture.h"
#include "features/camera/camera_pip_controller.h"
#include "features/camera/camera_recorder_notifier.h"
#include "features/camera/chunk_thumbnails.h"
#include "features/camera/recording_chunks.h"
#include "features/download/dl_log_provider.h"
#include "features/library/library_repository.h"
#include "features/library/widgets/media_file_picker_bridge.h"
#include "features/library/youtube/youtube_intake.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/metronome/metronome_audio.h"
#include "features/player/page/player_page_services.h"
#include "features/player/page/voice_command_dispatcher.h"
#include "features/practice_timer/player_state_feed.h"
#include "features/practice_timer/practice_clock.h"
#include "features/practice_timer/practice_services.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/profiles/active_profile.h"
#include "features/profiles/active_profile_data.h"
#include "features/profiles/profile_actions.h"
#include "features/profiles/profile_list_model.h"
#include "features/profiles/profile_selector_controller.h"
#include "features/profiles/profile_video_counts.h"
#include "features/settings/pages/settings_page_controller.h"
#include "features/settings/providers/all_settings.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/kiosk_mode_toggle.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"
#include "features/sync/indicators/sync_indicator.h"
#include "features/sync/indicators/video_sync_state.h"
#include "features/sync/library_repair.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "features/sync/upload_service.h"
#include "features/teacher/share_intake_repository.h"
#include "features/teacher/share_receiver_controller.h"
#include "features/update/update_checker.h"
#include "features/voice/attention/timer_source.h"
#include "features/voice/voice_recognizer.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;

namespace tavlo {

/// The camera recorder as the close handling sees it.
class RecorderCloseControl : public RecordingControl {
public:
    // Borrows the recorder, as the other two adapters borrow their targets. AppServices declares
    // each target above its adapter, so the target is destroyed later.
    explicit RecorderCloseControl(camera::CameraRecorderNotifier* recorder) : recorder_(recorder) {}
    bool isRecording() const override { return recorder_->isRecording(); }
    // Hands on the recorder's own future, so the caller can tell when the stop has ended.
    QFuture<void> stopRecording() override { return recorder_->stopRecording(); }

private:
    camera::CameraRecorderNotifier* recorder_;
};

/// The camera recorder as the player page's spoken commands drive it.
class RecorderCommands : public player::CameraCommandTarget {
public:
    explicit RecorderCommands(camera::CameraRecorderNotifier* recorder) : recorder_(recorder) {}
    void startRecording() override { recorder_->startRecording(); }
    // The recorder's future is dropped here: a spoken command starts the stop and does not wait
    // for its end.
    void stopRecording() override { recorder_->stopRecording(); }

private:
    camera::CameraRecorderNotifier* recorder_;
};

/// The metronome's sound engine as the settings page plays it.
class MetronomeSoundEngine : public settings::MetronomeSoundOutput {
public:
    explicit MetronomeSoundEngine(player::MetronomeAudio* audio) : audio_(audio) {}
    // The player controllers get this same MetronomeAudio through PlayerServices, so a sound
    // chosen on the settings page is set on the engine they click through.
    QFuture<void> setMetronomeSound(MetronomeSound sound) override { return audio_->setMetronomeSound(sound); }
    QFuture<void> preview(MetronomeSound sound) override { return audio_->preview(sound); }

private:
    player::MetronomeAudio* audio_;
};

// The property flags follow the two stages. A CONSTANT property is built in the constructor and
// not replaced, so QML may read it once. `root`, `kiosk` and `settingsPage` are null until
// attachWindow(), so they notify through windowAttached; a new property for a part built there
// needs the same signal, or its bindings would keep the null.
class AppServices : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON
    Q_PROPERTY(tavlo::Router* router READ router CONSTANT FINAL)
    Q_PROPERTY(tavlo::StelvanApp* root READ root NOTIFY windowAttached FINAL)
    Q_PROPERTY(tavlo::settings::UiSettings* uiSettings READ uiSettings CONSTANT FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock CONSTANT FINAL)
    Q_PROPERTY(tavlo::settings::KioskModeToggle* kiosk READ kiosk NOTIFY windowAttached FINAL)
    Q_PROPERTY(tavlo::profiles::ActiveProfile* activeProfile READ activeProfile CONSTANT FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileListModel* profiles READ profiles CONSTANT FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileVideoCounts* profileVideoCounts READ profileVideoCounts CONSTANT FINAL)
    Q_PROPERTY(tavlo::profiles::ActiveProfileData* activeProfileData READ activeProfileData CONSTANT FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileActions* profileActions READ profileActions CONSTANT FINAL)
    Q_PROPERTY(tavlo::profiles::ProfileSelectorController* profileSelector READ profileSelector CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::LibraryRepository* library READ library CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::MediaFilePickerBridge* filePicker READ filePicker CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::youtube::YoutubeIntake* youtubeIntake READ youtubeIntake CONSTANT FINAL)
    Q_PROPERTY(tavlo::player::PlayerPageServices* playerPage READ playerPage CONSTANT FINAL)
    Q_PROPERTY(tavlo::camera::CameraRecorderNotifier* cameraRecorder READ cameraRecorder CONSTANT FINAL)
    Q_PROPERTY(tavlo::update::UpdateCheckListenerController* updateListener READ updateListener CONSTANT FINAL)
    Q_PROPERTY(tavlo::download::DlLogNotifier* dlLog READ dlLog CONSTANT FINAL)
    Q_PROPERTY(tavlo::auth::AuthSessionNotifier* session READ session CONSTANT FINAL)
    /// The sync engine, as the sync indicator and the library pages' kick reach it.
    Q_PROPERTY(tavlo::sync::SyncEngine* syncEngine READ syncEngine CONSTANT FINAL)
    /// Each video's cloud state, as the video rows' sync buttons watch it.
    Q_PROPERTY(tavlo::sync::VideoSyncStateProvider* videoSyncStates READ videoSyncStates CONSTANT FINAL)
    Q_PROPERTY(tavlo::settings::SettingsPageController* settingsPage READ settingsPage NOTIFY windowAttached FINAL)
    /// Where the sign-in page opens the browser sign-in.
    Q_PROPERTY(tavlo::auth::UrlOpener* urlOpener READ urlOpener NOTIFY urlOpenerChanged FINAL)

public:
    /// A share receiver page's controller for the route's token (or null);
    /// the page deletes it when it goes.
    Q_INVOKABLE tavlo::ShareReceiverController* makeShareReceiver(const QVariant& token);
    /// A devices page's controller, scanning with the machine's camera; the
    /// page deletes it when it goes.
    Q_INVOKABLE tavlo::auth::DevicesController* makeDevices();

    // Keeps `database` without owning it. The order of construction is that of the constructor's
    // body, not that of the members below: `ui_` is built first, for example, though the session's
    // parts are declared above it. A new service therefore needs a place in both orders, after
    // what it uses.
    explicit AppServices(db::AppDatabase* database, QObject* parent = nullptr);
    // Disposes of the root component, if a window was ever attached, then the recorder and the
    // practice timer, while every service they might call still exists. The instance given to QML
    // is cleared only if it is still this one, so a later instance stays in place.
    ~AppServices() override;

    /// Makes `services` the instance that QML's `App` refers to in `engine`.
    static void provide(QQmlEngine* engine, AppServices* services);
    // The factory QML calls for the singleton, as there is no default constructor. It marks the
    // instance as owned by C++, which keeps the engine from deleting it; a debug build stops here
    // if provide() has not run.
    static AppServices* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    /// The window exists: the parts that drive it are built and the root
    /// component can start.
    void attachWindow(QQuickWindow* window, std::optional<QString> initialLink);

    db::AppDatabase* database() const { return db_; }
    Router* router() const { return router_.get(); }
    StelvanApp* root() const { return root_.get(); }
    settings::UiSettings* uiSettings() const { return ui_.get(); }
    settings::EditLockNotifier* editLock() const { return editLock_.get(); }
    settings::KioskModeToggle* kiosk() const { return kiosk_.get(); }
    profiles::ActiveProfile* activeProfile() const { return active_.get(); }
    profiles::ProfileListModel* profiles() const { return profiles_.get(); }
    profiles::ProfileVideoCounts* profileVideoCounts() const { return counts_.get(); }
    profiles::ActiveProfileData* activeProfileData() const { return activeData_.get(); }
    profiles::ProfileActions* profileActions() const { return profileActions_.get(); }
    profiles::ProfileSelectorController* profileSelector() const { return selector_.get(); }
    library::LibraryRepository* library() const { return library_.get(); }
    library::MediaFilePickerBridge* filePicker() const { return filePicker_.get(); }
    library::youtube::YoutubeIntake* youtubeIntake() const { return youtubeIntake_.get(); }
    voice::VoiceRecognizer* voiceRecognizer() const { return voice_.get(); }
    auth::AuthSessionNotifier* session() const { return session_.get(); }
    /// The file transfers behind the synced library, one for the run.
    sync::UploadService* uploadService() const { return uploads_.get(); }
    sync::SyncEngine* syncEngine() const { return syncEngine_.get(); }
    sync::VideoSyncStateProvider* videoSyncStates() const { return videoSyncStates_.get(); }
    player::PlayerControllerProvider* players() const { return players_.get(); }
    /// The metronome's sound engine, one for the run; every player controller clicks through it.
    player::MetronomeAudio* metronomeAudio() const { return metronome_.get(); }
    player::PlayerPageServices* playerPage() const { return playerPage_.get(); }
    camera::CameraRecorderNotifier* cameraRecorder() const { return recorder_.get(); }
    /// The practice stopwatch of the run.
    practice::PracticeTimerController* practiceTimer() const { return practiceTimer_.get(); }
    // Null until attachWindow(), like allSettings().
    platform::QuickWindowAdapter* window() const { return window_.get(); }
    update::UpdateCheckListenerController* updateListener() const { return updateListener_.get(); }
    /// The download diagnostic's log.
    download::DlLogNotifier* dlLog() const { return dlLog_.get(); }
    /// What the settings page shows and does; built with the window.
    settings::SettingsPageController* settingsPage() const { return settingsPage_.get(); }
    settings::AllSettings* allSettings() const { return allSettings_.get(); }
    auth::AuthRepository* authRepository() const { return authRepository_.get(); }
    // Not null once constructed: setUrlOpener() turns a null argument into the desktop's opener.
    auth::UrlOpener* urlOpener() const { return urlOpener_; }
    /// Puts another opener in place of the desktop's browser (tests); none
    /// restores the desktop's.
    void setUrlOpener(auth::UrlOpener* opener);
    /// Puts other frames in place of the machine's camera for the scanning
    /// pages (window tests); none restores the camera.
    void setScannerFrames(qr::ScannerSession::SourceFactory sources) { scannerFrames_ = std::move(sources); }

signals:
    // Emitted at the end of attachWindow(), when the root component exists and the recovery calls
    // to the library and the recorder have been made.
    void windowAttached();
    // Emitted only when the opener really changes; setting the current one again, or null while
    // the desktop's is in use, is silent.
    void urlOpenerChanged();

private:
    /// The scanning pages' frames: the camera unless a test put others.
    qr::ScannerSession::SourceFactory scannerFrames() const;

    // Not owned. Most services hold this same pointer, so the database must outlive this object.
    db::AppDatabase* db_;
    // Empty means the camera. It is read when a page's controller is made, so a change reaches
    // only the pages opened afterwards.
    qr::ScannerSession::SourceFactory scannerFrames_;
    settings::SettingsRepository settings_;
    // The update listener and the root component get its address, and the repository's 401
    // callback reads the expiry slot when it is called. A slot can thus be filled after the graph
    // is built; an empty one does nothing.
    AppHooks hooks_;
    // Members are destroyed in reverse order of declaration, so a service that uses another in its
    // destructor must stand below it.
    std::unique_ptr<auth::KeychainTokenStore> tokens_;
    std::unique_ptr<auth::AuthRepository> authRepository_;
    std::unique_ptr<auth::AuthSessionNotifier> session_;
    std::unique_ptr<sync::UploadService> uploads_;
    std::unique_ptr<auth::SystemUrlOpener> systemOpener_;
    // Borrowed: either `systemOpener_` or an opener that the caller of setUrlOpener() keeps alive.
    auth::UrlOpener* urlOpener_ = nullptr;
    // Set by the root component's setAuthReady callback. The flag has no signal of its own, so
    // that callback also refreshes the router.
    bool authReady_ = false;
    // Kept in step with the settings page both ways: a choice made there is stored here, and one
    // set by the root component is stored here and shown there.
    SpeechLocale voiceLocale_ = SpeechLocale::ja;
    std::unique_ptr<settings::UiSettings> ui_;
    // Holds its own copy of the ruby and adult modes, filled once at construction and again on
    // each change in `ui_`.
    std::unique_ptr<RubyDisplay> rubyDisplay_;
    std::unique_ptr<settings::EditLockNotifier> editLock_;
    // Follows the library repair: if profile 7 was merged into 3 while 7 is active, 3 becomes
    // active; an active profile 5 that is not among the merges stays.
    std::unique_ptr<profiles::ActiveProfile> active_;
    // Its callback reads the ready flag, session and active profile at the time of the call.
    // Without a session, both the signed-in and the anonymous input are false.
    std::unique_ptr<Router> router_;
    std::unique_ptr<sync::SyncPushService> push_;
    std::unique_ptr<LibraryRepair> repair_;
    // Built after `library_`, whose mediaDir() it takes.
    std::unique_ptr<sync::SyncEngine> syncEngine_;
    std::unique_ptr<sync::VideoSyncStateProvider> videoSyncStates_;
    // Made before the engine and the library exist; setSync() hands them over once they do.
    std::unique_ptr<AccountCloudServices> cloud_;
    std::unique_ptr<library::MediaFilePickerBridge> filePicker_;
    std::unique_ptr<library::LibraryRepository> library_;
    std::unique_ptr<library::youtube::YoutubeIntake> youtubeIntake_;
    std::unique_ptr<ShareIntakeRepository> shareIntake_;
    std::unique_ptr<profiles::ProfileListModel> profiles_;
    std::unique_ptr<profiles::ProfileVideoCounts> counts_;
    std::unique_ptr<profiles::ActiveProfileData> activeData_;
    std::unique_ptr<profiles::ProfileActions> profileActions_;
    std::unique_ptr<profiles::ProfileSelectorController> selector_;
    std::unique_ptr<voice::VoiceRecognizer> voice_;
    // Shared by the player page, the update scheduler, the update listener and its dialogs.
    std::unique_ptr<SystemTimerSource> timers_;
    std::unique_ptr<platform::DesktopScreenWakeLock> wakeLock_;
    std::unique_ptr<player::MetronomeAudio> metronome_;
    /// The program window's display latency, which the visual beats lead by.
    std::unique_ptr<platform::DisplayLatency> displayLatency_;
    // Its beat lead callback holds a raw pointer to `displayLatency_`, which is therefore declared
    // above it.
    std::unique_ptr<player::PlayerControllerProvider> players_;
    std::unique_ptr<camera::CameraCapture> capture_;
    // Uses the same recordings folder as `recorder_` and `thumbnails_`; the three paths must stay
    // equal for takes and their pictures to be found.
    std::unique_ptr<camera::RecordingChunksProvider> chunks_;
    // Told to leave the page when the top page's name or parameters change. A location change that
    // keeps both, such as a redirect to the same page, does not end a take.
    std::unique_ptr<camera::CameraRecorderNotifier> recorder_;
    std::unique_ptr<RecorderCloseControl> recorderClose_;
    std::unique_ptr<RecorderCommands> recorderCommands_;
    std::unique_ptr<practice::SystemPracticeClock> practiceClock_;
    std::unique_ptr<practice::ProviderStateFeed> practiceFeed_;
    // Ended in two steps: the root component is given finish() to run before the database closes,
    // and the destructor calls dispose().
    std::unique_ptr<practice::PracticeTimerController> practiceTimer_;
    std::unique_ptr<practice::ManualCongratsTrigger> congratsTrigger_;
    std::unique_ptr<practice::PracticeServices> practice_;
    std::unique_ptr<camera::ChunkThumbnails> thumbnails_;
    std::unique_ptr<camera::ChunkThumbnailProvider> thumbnailProvider_;
    std::unique_ptr<camera::CameraPipServices> cameraPip_;
    std::unique_ptr<player::PlayerPageServices> playerPage_;
    std::unique_ptr<update::UpdateCheckProvider> updateCheck_;
    std::unique_ptr<update::UpdateCheckScheduler> updateScheduler_;
    // A plain value whose address the update listener holds, so it stands above the listener.
    update::ShownVersions shownUpdateVersions_;
    std::unique_ptr<update::SignatureVerifier> updateVerifier_;
    std::unique_ptr<update::DetachedLauncher> updateLauncher_;
    // Makes a new dialog controller for each update it is given; the dialogs borrow the verifier,
    // launcher and timers declared above.
    std::unique_ptr<update::UpdateCheckListenerController> updateListener_;
    std::unique_ptr<download::DlLogNotifier> dlLog_;
    // The members from here on are null until attachWindow(). This adapter comes first because the
    // kiosk toggle, the settings page and the root component all take it.
    std::unique_ptr<platform::QuickWindowAdapter> window_;
    std::unique_ptr<settings::KioskModeToggle> kiosk_;
    std::unique_ptr<settings::AllSettings> allSettings_;
    std::unique_ptr<MetronomeSoundEngine> metronomeSound_;
    std::unique_ptr<settings::SettingsPageController> settingsPage_;
    // Last, so destroyed first: its callbacks capture `this` and reach the settings page, the
    // voice recogniser, the router and the practice timer.
    std::unique_ptr<StelvanApp> root_;
};

} // namespace tavlo
