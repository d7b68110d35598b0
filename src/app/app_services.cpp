#include "app_services.h"

#include "core/config/app_version.h"
#include "core/config/service_config.h"
#include "core/platform/frame_pacing.h"
#include "core/platform/url_scheme.h"
#include "core/qr/quick/camera_frame_source.h"

#include <QQmlEngine>
#include <QQuickWindow>

namespace tavlo {

namespace {
AppServices* g_provided = nullptr; // the instance main() hands to QML

/// The page on top of a page stack (its name and parameters), if any.
std::optional<std::pair<QString, QVariantMap>> topPage(const QList<RoutePage>& pages) {
    if (pages.isEmpty()) return std::nullopt;
    return std::pair(pages.last().page, pages.last().params);
}
} // namespace

AppServices::AppServices(db::AppDatabase* database, QObject* parent) : QObject(parent), db_(database), settings_(database) {
    ui_ = std::make_unique<settings::UiSettings>();
    rubyDisplay_ = std::make_unique<RubyDisplay>(nullptr);
    // Labels follow the mirrored display settings.
    auto syncRuby = [this] {
        rubyDisplay_->setRubyMode(ui_->rubyMode());
        rubyDisplay_->setAdultMode(ui_->isAdultMode());
    };
    connect(ui_.get(), &settings::UiSettings::rubyModeChanged, this, syncRuby);
    connect(ui_.get(), &settings::UiSettings::isAdultModeChanged, this, syncRuby);
    syncRuby();

    editLock_ = std::make_unique<settings::EditLockNotifier>(db_);
    active_ = std::make_unique<profiles::ActiveProfile>();
    shareIntake_ = std::make_unique<ShareIntakeRepository>(db_);
    // The account session: the token in the desktop's secret service, a 401
    // on an authenticated call ends the session through the expiry hook.
    // Each data folder keeps its token in an entry of its own.
    tokens_ = std::make_unique<auth::KeychainTokenStore>(auth::dataFolderOf(db_->filePath()));
    authRepository_ =
        std::make_unique<auth::AuthRepository>(db_, tokens_.get(), [this] { AppHooks::call(hooks_.sessionExpiredHook); });
    session_ = std::make_unique<auth::AuthSessionNotifier>(authRepository_.get());
    uploads_ = std::make_unique<sync::UploadService>(authRepository_.get(), db_);
    systemOpener_ = std::make_unique<auth::SystemUrlOpener>();
    urlOpener_ = systemOpener_.get();
    router_ = std::make_unique<Router>([this] {
        const auto session = session_->state();
        return RedirectInputs{authReady_, session.has_value(), session && session->isAnonymous(), active_->isSet(),
                              session_->signInHeld()};
    });
    // The redirect runs again on every change of the session, as on the ready flag.
    connect(session_.get(), &auth::AuthSessionNotifier::stateChanged, router_.get(), &Router::refresh);
    push_ = std::make_unique<sync::SyncPushService>(db_, session_.get());
    // A teacher's share is a local change like any other.
    shareIntake_->setOnImported([push = push_.get()](qint64 profileId) { push->pushImportedProfile(profileId); });
    repair_ = std::make_unique<LibraryRepair>(db_);
    // A profile the repair merged away is replaced by the profile that took it in.
    repair_->setOnProfilesMerged([this](const LibraryRepair::ProfileMerges& merges) {
        if (const auto id = active_->id(); id && merges.contains(*id)) active_->setId(merges.value(*id));
    });
    cloud_ = std::make_unique<AccountCloudServices>(repair_.get(), session_.get());
    library_ = std::make_unique<library::LibraryRepository>(db_, push_.get());
    syncEngine_ = std::make_unique<sync::SyncEngine>(authRepository_.get(), db_, uploads_.get(), library_->mediaDir());
    cloud_->setSync({syncEngine_.get(), push_.get(), library_.get()});
    videoSyncStates_ = std::make_unique<sync::VideoSyncStateProvider>(db_);
    // A video whose file does not move says why on its row and in its dialog.
    videoSyncStates_->setTroubleSource([engine = syncEngine_.get()](qint64 videoId) {
        return sync::VideoSyncStateProvider::Trouble{engine->transferTrouble(videoId), engine->fileUnplayable(videoId)};
    });
    QObject::connect(syncEngine_.get(), &sync::SyncEngine::transferTroublesChanged, videoSyncStates_.get(),
                     &sync::VideoSyncStateProvider::troublesChanged);
    youtubeIntake_ = std::make_unique<library::youtube::YoutubeIntake>(db_);
    filePicker_ = std::make_unique<library::MediaFilePickerBridge>();
    library_->setMediaFilePicker(filePicker_->picker());
    profiles_ = std::make_unique<profiles::ProfileListModel>(db_);
    counts_ = std::make_unique<profiles::ProfileVideoCounts>(db_);
    activeData_ = std::make_unique<profiles::ActiveProfileData>(active_.get(), profiles_.get());
    profileActions_ = std::make_unique<profiles::ProfileActions>(db_, settings_, active_.get(), push_.get());
    selector_ = std::make_unique<profiles::ProfileSelectorController>(
        profiles_.get(), counts_.get(), editLock_.get(), active_.get(), settings_, profileActions_.get(), router_.get());
    voice_ = std::make_unique<voice::VoiceRecognizer>(settings_);

    // The player page: one controller per open page, the display kept awake
    // while it plays, the recogniser's events relayed to it.
    timers_ = std::make_unique<SystemTimerSource>();
    wakeLock_ = std::make_unique<platform::DesktopScreenWakeLock>();
    // The clicks: the sound engine beside the program, bound and started
    // once for the run (a missing engine leaves the metronome silent).
    metronome_ = std::make_unique<player::MetronomeAudio>();
    metronome_->initialize();
    player::PlayerServices playerServices;
    playerServices.database = db_;
    playerServices.metronome = metronome_.get();
    playerServices.syncPush = push_.get();
    playerServices.uiSettings = ui_.get();
    displayLatency_ = std::make_unique<platform::DisplayLatency>();
    playerServices.visualBeatLeadUs = [latency = displayLatency_.get()] { return latency->expectedUs(); };
    players_ = std::make_unique<player::PlayerControllerProvider>(playerServices);
    // The camera recorder of the run follows the open page's controller.
    capture_ = camera::makeCameraCapture();
    const QString recordings = db::AppDatabase::applicationSupportDir() + QStringLiteral("/recordings");
    chunks_ = std::make_unique<camera::RecordingChunksProvider>(db_, recordings);
    camera::CameraRecorderNotifier::Deps cameraDeps;
    cameraDeps.database = db_;
    cameraDeps.players = players_.get();
    cameraDeps.chunks = chunks_.get();
    cameraDeps.capture = capture_.get();
    cameraDeps.recordingsDir = recordings;
    recorder_ = std::make_unique<camera::CameraRecorderNotifier>(cameraDeps);
    // A take or a countdown belongs to the page on top: when another one is
    // asked for, they end at once (the page leaving stays on screen until
    // the next one stands).
    connect(router_.get(), &Router::locationChanged, recorder_.get(), [this, shown = topPage(router_->pages())]() mutable {
        auto now = topPage(router_->pages());
        if (now == shown) return;
        shown = std::move(now);
        recorder_->leavePage();
    });
    recorderClose_ = std::make_unique<RecorderCloseControl>(recorder_.get());
    recorderCommands_ = std::make_unique<RecorderCommands>(recorder_.get());
    // The practice stopwatch, one for the run: it loads its totals now and
    // counts while a player page is attached and plays.
    practiceClock_ = std::make_unique<practice::SystemPracticeClock>();
    practiceFeed_ = std::make_unique<practice::ProviderStateFeed>(players_.get());
    practice::PracticeTimerController::Deps practiceDeps;
    practiceDeps.database = db_;
    practiceDeps.clock = practiceClock_.get();
    practiceDeps.player = practiceFeed_.get();
    practiceDeps.activeProfile = active_.get();
    practiceDeps.syncPush = push_.get();
    practiceTimer_ = std::make_unique<practice::PracticeTimerController>(practiceDeps);
    congratsTrigger_ = std::make_unique<practice::ManualCongratsTrigger>();
    practice_ = std::make_unique<practice::PracticeServices>(practice::PracticeServices::Parts{
        practiceTimer_.get(), congratsTrigger_.get(), db_, active_.get(), practiceClock_.get()});
    // The camera box and the take strips; thumbnails are made one at a time.
    thumbnails_ = std::make_unique<camera::ChunkThumbnails>(recordings);
    thumbnailProvider_ = std::make_unique<camera::ChunkThumbnailProvider>(thumbnails_.get());
    cameraPip_ = std::make_unique<camera::CameraPipServices>(camera::CameraPipServices::Parts{
        .recorder = recorder_.get(), .chunks = chunks_.get(), .uiSettings = ui_.get(), .thumbnails = thumbnailProvider_.get()});
    player::PlayerPageServices::Parts pageParts;
    pageParts.database = db_;
    pageParts.controllers = players_.get();
    pageParts.editLock = editLock_.get();
    pageParts.uiSettings = ui_.get();
    pageParts.router = router_.get();
    pageParts.wakeLock = wakeLock_.get();
    pageParts.timers = timers_.get();
    pageParts.syncPush = push_.get();
    pageParts.camera = recorderCommands_.get();
    pageParts.practice = practice_.get();
    pageParts.cameraPip = cameraPip_.get();
    playerPage_ = std::make_unique<player::PlayerPageServices>(pageParts);
    playerPage_->attachRecognizer(voice_.get());

    // Updates: the version file on the service's host, checks spaced by the
    // scheduler, installers verified against the publisher's built-in key
    // and started detached. The listener around the pages drives it.
    updateCheck_ = std::make_unique<update::UpdateCheckProvider>(update::versionFileUrl(config::serviceBaseUrl()),
                                                                 QString::fromLatin1(config::appVersion));
    updateScheduler_ = std::make_unique<update::UpdateCheckScheduler>(timers_.get());
    updateVerifier_ = std::make_unique<update::SignatureVerifier>();
    updateLauncher_ = std::make_unique<update::DetachedLauncher>();
    update::UpdateCheckListenerController::Deps updateDeps;
    updateDeps.provider = updateCheck_.get();
    updateDeps.scheduler = updateScheduler_.get();
    updateDeps.hooks = &hooks_;
    updateDeps.shown = &shownUpdateVersions_;
    updateDeps.database = db_;
    updateDeps.timers = timers_.get();
    updateDeps.makeDialog = [this](const update::UpdateInfo& info) {
        update::UpdateDialogController::Deps d;
        d.verifier = updateVerifier_.get();
        d.launcher = updateLauncher_.get();
        d.timers = timers_.get();
        d.currentVersion = QString::fromLatin1(config::appVersion);
        return std::make_unique<update::UpdateDialogController>(info, d);
    };
    updateListener_ = std::make_unique<update::UpdateCheckListenerController>(updateDeps);
    dlLog_ = std::make_unique<download::DlLogNotifier>(db_);
}

AppServices::~AppServices() {
    if (root_) root_->dispose();
    recorder_->dispose();
    practiceTimer_->dispose();
    if (g_provided == this) g_provided = nullptr;
}

void AppServices::provide(QQmlEngine* engine, AppServices* services) {
    g_provided = services;
    RubyDisplay::provide(engine, services->rubyDisplay_.get());
}

AppServices* AppServices::create(QQmlEngine*, QJSEngine*) {
    Q_ASSERT_X(g_provided, "AppServices", "provide() must run before QML reads App");
    QQmlEngine::setObjectOwnership(g_provided, QQmlEngine::CppOwnership);
    return g_provided;
}

void AppServices::setUrlOpener(auth::UrlOpener* opener) {
    auth::UrlOpener* next = opener ? opener : systemOpener_.get();
    if (next == urlOpener_) return;
    urlOpener_ = next;
    emit urlOpenerChanged();
}

void AppServices::attachWindow(QQuickWindow* quickWindow, std::optional<QString> initialLink) {
    // The UI thread goes on while the render thread draws a heavy frame.
    new platform::FrameGate(quickWindow);
    displayLatency_->attach(quickWindow);
    window_ = std::make_unique<platform::QuickWindowAdapter>(quickWindow);
    kiosk_ = std::make_unique<settings::KioskModeToggle>(ui_.get(), settings_, window_.get());

    allSettings_ = std::make_unique<settings::AllSettings>(db_);
    metronomeSound_ = std::make_unique<MetronomeSoundEngine>(metronome_.get());
    settings::SettingsPageParts page;
    page.allSettings = allSettings_.get();
    page.ui = ui_.get();
    page.editLock = editLock_.get();
    page.window = window_.get();
    page.metronome = metronomeSound_.get();
    page.recognizer = voice_.get();
    page.session = session_.get();
    page.cameraRecorder = recorder_.get();
    page.dlLog = dlLog_.get();
    page.router = router_.get();
    settingsPage_ = std::make_unique<settings::SettingsPageController>(std::move(page), settings_);
    settingsPage_->setVoiceLocaleShown(voiceLocale_);
    connect(settingsPage_.get(), &settings::SettingsPageController::voiceLocaleChosen, this,
            [this](SpeechLocale locale) { voiceLocale_ = locale; });

    StelvanAppDeps d;
    d.database = db_;
    d.settings = &settings_;
    d.uiSettings = ui_.get();
    d.window = window_.get();
    d.router = router_.get();
    d.hooks = &hooks_;
    d.setActiveProfile = [this](std::optional<qint64> id) { active_->setId(id); };
    d.setVoiceLocale = [this](SpeechLocale locale) {
        voiceLocale_ = locale;
        settingsPage_->setVoiceLocaleShown(locale);
    };
    d.initializeVoice = [this] { return voice_->initialize(); };
    d.setAuthReady = [this] {
        authReady_ = true;
        router_->refresh();
    };
    d.cloud = cloud_.get();
    d.recorder = recorderClose_.get();
    // The practice timer's last stretch is written before the database closes.
    d.finishBeforeClose = [this] { return practiceTimer_->finish(); };
    // The cloud start: the expiry hook, the library repair, the session's
    // bootstrap and the sync engine; authentication is ready once it ends,
    // and from then on every page but a share link needs a signed-in account.
    d.runCloudStart = true;
    d.registerUrlScheme = [] { platform::registerUrlScheme(); };
    d.initialLink = std::move(initialLink);
    root_ = std::make_unique<StelvanApp>(std::move(d));

    // What a killed run left of an intake goes, and every local video
    // without a picture is queued for one.
    library_->recoverAtStart();
    // A camera take that a killed run was recording is stored now.
    recorder_->recoverInterruptedTakes();

    // Announced once the root component exists: QML reads `root` (the
    // closing overlay follows it) when this is emitted.
    emit windowAttached();
}

namespace {

/// The scanning pages read codes from the machine's camera.
qr::FrameSource* cameraFrames(QObject* parent) {
    return new qr::CameraFrameSource(parent);
}

} // namespace

ShareReceiverController* AppServices::makeShareReceiver(const QVariant& token) {
    auto activate = [this](qint64 profileId) {
        active_->setId(profileId);
        settings_.setActiveProfileId(profileId);
    };
    auto* controller = new ShareReceiverController(shareIntake_.get(), router_.get(), activate,
                                                   token.isNull() ? QString() : token.toString(), this);
    controller->setFrameSources(scannerFrames());
    return controller;
}

qr::ScannerSession::SourceFactory AppServices::scannerFrames() const {
    if (scannerFrames_) return scannerFrames_;
    return cameraFrames;
}

auth::DevicesController* AppServices::makeDevices() {
    return new auth::DevicesController(session_.get(), router_.get(), scannerFrames(), this);
}

} // namespace tavlo
