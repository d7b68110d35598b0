/*
 * Ties one page to its player: it opens the session, withholds playback until a frame showing the
 * page has been swapped, runs voice commands and derives the layout. Services and window come in
 * through setters, and open() does nothing until services are set. Changes of player state,
 * settings, controls visibility and sizes lead to refresh(), which recomputes the derived values
 * and reports them with one signal. Frame callbacks run on the render thread and reach the GUI
 * thread by a queued call. dispose() takes everything down once, from the destructor at the
 * latest.
 */
#include "player_page_controller.h"

#include "player_page_services.h"
#include "voice_command_dispatcher.h"

#include "core/labels/ruby_mode.h"
#include "core/platform/screen_wake_lock.h"
#include "core/routing/router.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"
#include "features/voice/attention/wake_attention.h"

#include <QPromise>
#include <QQuickWindow>
#include <QTimer>
#include <QtDebug>

namespace tavlo::player {

namespace {

/// The longest wait for the engine to report that it plays or paused.
constexpr int playbackSettleMs = 3000;

/// Completes once `player` reports `playing` (at once when it already
/// does), or after playbackSettleMs, or when the player goes.
QFuture<void> untilPlaying(PlayerController* player, bool playing) {
    if (!player || player->isDisposed() || player->state().isPlaying() == playing) return QtFuture::makeReadyFuture();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The signal, the player's destruction and the timeout can each end the wait. The shared flag
    // lets the first one through, so the promise is finished only once.
    auto finished = std::make_shared<bool>(false);
    auto connections = std::make_shared<QList<QMetaObject::Connection>>();
    auto finish = [promise, finished, connections] {
        if (*finished) return;
        *finished = true;
        for (const auto& c : std::as_const(*connections))
            QObject::disconnect(c);
        promise->finish();
    };
    *connections << QObject::connect(player, &PlayerController::isPlayingChanged, player, [player, playing, finish] {
        if (player->state().isPlaying() == playing) finish();
    });
    *connections << QObject::connect(player, &QObject::destroyed, finish);
    // With the player as context the timer dies with it; the connection to destroyed above
    // finishes the future in that case. A timeout finishes it normally too, so a caller cannot
    // tell it from success.
    QTimer::singleShot(playbackSettleMs, player, finish);
    return promise->future();
}

} // namespace

using voice::VoiceCommand;
using voice::WakeAttention;
using voice::WakeAttentionMode;

PlayerPageController::PlayerPageController(QObject* parent)
    : QObject(parent), ownTimers_(std::make_unique<SystemTimerSource>()), autoHide_(ownTimers_.get()) {
    connect(&autoHide_, &AutoHide::controlsVisibleChanged, this, [this] {
        emit controlsVisibleChanged();
        refresh();
    });
    connect(&autoHide_, &AutoHide::pointerOnControlsChanged, this, &PlayerPageController::pointerOnControlsChanged);
    connect(&autoHide_, &AutoHide::configurationChanged, this, [this] {
        emit autoHideChanged();
        refresh();
    });
    // Fills the derived values from an empty player state, so that they are consistent before
    // services or a player exist.
    refresh();
}

PlayerPageController::~PlayerPageController() {
    dispose();
}

// --- inputs ---------------------------------------------------------------------------------

void PlayerPageController::setServices(PlayerPageServices* services) {
    if (services == services_) return;
    // Only the connections made for the old services are cut; those to the player and the window
    // are kept apart and stay.
    for (const auto& c : std::as_const(serviceConnections_))
        disconnect(c);
    serviceConnections_.clear();
    services_ = services;
    // Services without a timer source leave the present one in place, which at first is the
    // controller's own.
    if (services_ && services_->parts().timers) autoHide_.setTimers(services_->parts().timers);
    connectServices();
    emit servicesChanged();
    refresh();
}

void PlayerPageController::connectServices() {
    if (!services_) return;
    const auto& parts = services_->parts();
    serviceConnections_ << connect(services_, &PlayerPageServices::wakeDetected, this, &PlayerPageController::handleWake);
    serviceConnections_ << connect(services_, &PlayerPageServices::commandRecognized, this, &PlayerPageController::handleCommand);
    if (parts.editLock)
        serviceConnections_ << connect(parts.editLock, &settings::EditLockNotifier::lockedChanged, this,
                                       &PlayerPageController::refresh);
    if (parts.uiSettings) {
        serviceConnections_ << connect(parts.uiSettings, &settings::UiSettings::pipLayoutModeChanged, this,
                                       &PlayerPageController::refresh);
        serviceConnections_ << connect(parts.uiSettings, &settings::UiSettings::rubyModeChanged, this,
                                       &PlayerPageController::refresh);
        serviceConnections_ << connect(parts.uiSettings, &settings::UiSettings::isAdultModeChanged, this,
                                       &PlayerPageController::refresh);
    }
}

void PlayerPageController::setVideoId(qint64 id) {
    if (id == videoId_) return;
    videoId_ = id;
    emit videoIdChanged();
}

QVariant PlayerPageController::playlistIdValue() const {
    return playlistId_ ? QVariant(*playlistId_) : QVariant();
}

void PlayerPageController::setPlaylistId(const QVariant& id) {
    std::optional<qint64> next;
    bool ok = false;
    if (id.isValid() && !id.isNull()) {
        // A value that does not convert to a number leaves `next` empty, just as null does, and so
        // means no playlist.
        const qint64 n = id.toLongLong(&ok);
        if (ok) next = n;
    }
    if (next == playlistId_) return;
    playlistId_ = next;
    emit playlistIdChanged();
    refresh();
}

void PlayerPageController::setWindow(QWindow* window) {
    if (window == window_) return;
    if (windowConnection_) disconnect(windowConnection_);
    window_ = window;
    if (window_ && !disposed_) {
        // Maximised, unmaximised and restored are what count; minimising and
        // full screen leave the flag as it is.
        windowConnection_ = connect(window_, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
            if (state == Qt::WindowMaximized)
                setMaximized(true);
            else if (state == Qt::WindowNoState)
                setMaximized(false);
        });
        // The signal tells only of later changes, so the state the window already has is read once
        // here.
        setMaximized(window_->windowStates().testFlag(Qt::WindowMaximized));
    }
    // When open() ran before there was a window, playback is still held and no frame is being
    // watched. The watch starts here, and a change to another window before the first frame moves
    // it there.
    if (openStarted_ && !shown_ && !disposed_) watchFirstFrame();
    emit windowChanged();
}

void PlayerPageController::setPageWidth(double width) {
    if (width == pageWidth_) return;
    pageWidth_ = width;
    emit pageWidthChanged();
    refresh();
}

// Shared by the setters of the five lengths that feed the camera box and picture geometry. `field`
// refers to the member itself, so the comparison and the store act on it directly, and one signal
// serves them all.
void PlayerPageController::setAreaLength(double& field, double value) {
    if (value == field) return;
    field = value;
    emit videoAreaSizeChanged();
    refresh();
}

void PlayerPageController::setVideoAreaWidth(double width) {
    setAreaLength(areaW_, width);
}

void PlayerPageController::setVideoAreaHeight(double height) {
    setAreaLength(areaH_, height);
}

void PlayerPageController::setTopBarHeight(double height) {
    setAreaLength(chrome_.topBarHeight, height);
}

void PlayerPageController::setFullControlsHeight(double height) {
    setAreaLength(chrome_.fullControlsHeight, height);
}

void PlayerPageController::setColumnHeight(double height) {
    setAreaLength(chrome_.columnHeight, height);
}

// --- opening --------------------------------------------------------------------------------

void PlayerPageController::setOnScreen(bool on) {
    if (on == onScreen_) return;
    onScreen_ = on;
    if (frameWatch_) {
        frameWatch_->onScreen = on;
        // A frame synchronised before the page left the screen no longer counts; its swap must not
        // release playback.
        if (!on) frameWatch_->synced = false;
        // A scene in which nothing changes may draw no further frame, and then the hold would not
        // end. Asking for an update makes sure that one comes.
        if (auto* quick = qobject_cast<QQuickWindow*>(window_.data()); quick && on) quick->update();
    }
    emit onScreenChanged();
}

void PlayerPageController::watchFirstFrame() {
    // Drops an earlier watch first, so that two windows or two calls cannot both be waiting for a
    // frame.
    stopWatchingFrames();
    if (shown_ || disposed_) return;
    auto* quick = qobject_cast<QQuickWindow*>(window_.data());
    if (!quick) return; // held until a window shows the page
    // Shared with both callbacks: one that is still running on the render thread after
    // stopWatchingFrames() keeps a living object to work on.
    auto watch = std::make_shared<FrameWatch>();
    watch->onScreen = onScreen_;
    frameWatch_ = watch;
    // Both on the render thread (the GUI thread is blocked while the scene
    // synchronises): the frame synchronised with the page on screen is the
    // one whose swap lets playback go.
    frameConnections_ << connect(
        quick, &QQuickWindow::afterSynchronizing, quick,
        [watch] {
            if (watch->onScreen) watch->synced = true;
        },
        Qt::DirectConnection);
    frameConnections_ << connect(
        quick, &QQuickWindow::frameSwapped, quick,
        [this, watch] {
            // The swap counts only after a synchronisation with the page on screen. The exchange
            // lets just the first such swap post the call, though frames go on being swapped until
            // the connections are cut.
            if (!watch->synced || watch->swapped.exchange(true)) return;
            QMetaObject::invokeMethod(
                this,
                [this, watch] {
                    // The queued call can arrive after the watch was stopped or replaced.
                    // Comparing with the present watch drops such a late call.
                    if (watch == frameWatch_) pageShown();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    if (onScreen_) quick->update();
}

void PlayerPageController::stopWatchingFrames() {
    for (const auto& c : std::as_const(frameConnections_))
        disconnect(c);
    frameConnections_.clear();
    frameWatch_.reset();
}

void PlayerPageController::pageShown() {
    stopWatchingFrames();
    if (disposed_) return;
    setShown();
    // Lets go of the hold set in open(). A session that was loaded meanwhile may play from here
    // on.
    if (player_) player_->holdPlayback(false);
}

void PlayerPageController::setShown() {
    if (shown_) return;
    shown_ = true;
    emit shownChanged();
}

void PlayerPageController::open() {
    // Without services openStarted_ stays false, so a later call can still open the page. Once it
    // has been set, further calls do nothing.
    if (openStarted_ || disposed_ || !services_) return;
    openStarted_ = true;
    const auto& parts = services_->parts();
    if (parts.controllers) {
        player_ = parts.controllers->acquire();
        if (player_) {
            connect(player_, &PlayerController::stateChanged, this, &PlayerPageController::refresh);
            connect(player_, &PlayerController::isPlayingChanged, this, &PlayerPageController::onPlayingChanged);
        }
        emit playerChanged();
        refresh();
        // Nothing is heard of a page not on screen yet: the item opens
        // paused and plays with the window's first frame that shows the page.
        if (player_ && (window_ || !onScreen_)) {
            // The hold is set before loadSession() below, so that a session which loads quickly
            // cannot start playing ahead of the page. With no window and the page already counted
            // as on screen there is no frame to wait for, and the other branch marks it shown at
            // once.
            player_->holdPlayback(true);
            watchFirstFrame();
        } else {
            setShown();
        }
        // At once: the reads that lead to the file run while the page and its
        // first frame are made, so that the file opens as soon as the picture
        // has its video surface.
        if (player_) player_->loadSession(playlistIdValue(), videoId_);
    }
    // The rest runs in a later turn, once the page is built.
    QTimer::singleShot(0, this, [this] {
        // The page may have been left between open() and this turn. Attaching the practice timer
        // now would come after dispose() has detached it.
        if (disposed_) return;
        if (auto* timer = practiceTimer()) timer->attachPlayer();
        readSettingsAndBuildAttention();
    });
}

void PlayerPageController::readSettingsAndBuildAttention() {
    auto* database = services_ ? services_->parts().database : nullptr;
    if (!database) {
        // Without a database the auto-hide settings stay as they are and no wake attention is
        // built. Wake words are then ignored, while handleCommand() runs commands directly.
        opened_ = true;
        emit opened();
        return;
    }
    struct Read {
        AutoHideMode mode = AutoHideMode::minimize;
        int seconds = 3;
        int duckPercent = 30;
        int duckSeconds = 4;
        bool pauseOnWake = true;
    };
    // Collects the answers across the steps, because the auto-hide setup and the wake attention
    // are made together in the last one. Being shared, it lives as long as the chain does.
    auto read = std::make_shared<Read>();
    const settings::SettingsRepository repo(database);
    // Five reads in order; each step checks that the page is still there.
    repo.getAutoHideMode()
        .then(this,
              [this, read, repo](AutoHideMode mode) {
                  read->mode = mode;
                  return repo.getAutoHideSeconds();
              })
        .unwrap()
        .then(this,
              [read, repo](int seconds) {
                  read->seconds = seconds;
                  return repo.getVoiceDuckVolumePercent();
              })
        .unwrap()
        .then(this,
              [read, repo](int percent) {
                  read->duckPercent = percent;
                  return repo.getVoiceDuckSeconds();
              })
        .unwrap()
        .then(this,
              [read, repo](int seconds) {
                  read->duckSeconds = seconds;
                  return repo.getVoicePauseOnWake();
              })
        .unwrap()
        .then(this,
              [this, read](bool pauseOnWake) {
                  // The context object guards only against destruction. dispose() may have run on
                  // an object that still exists, and as it works only once, it would not take down
                  // an attention built now.
                  if (disposed_) return;
                  read->pauseOnWake = pauseOnWake;
                  autoHide_.configure(read->mode, read->seconds);
                  // The actions hold the player weakly and do not capture this controller, since
                  // dispose() lets the attention live on until its deferred deletion. With the
                  // player gone they answer with volume 0, not playing, or a finished future.
                  QPointer<PlayerController> player = player_;
                  voice::WakeAttentionActions actions;
                  actions.getVolume = [player] { return player ? player->state().volume() : 0.0; };
                  // A ducked volume is a passing change: it is not stored.
                  actions.setVolume = [player](double v, voice::VolumeChange why) {
                      if (!player) return QtFuture::makeReadyFuture();
                      return why == voice::VolumeChange::duck ? player->setVolumeUnsaved(v) : player->setVolume(v);
                  };
                  actions.isPlaying = [player] { return player && player->state().isPlaying(); };
                  // Paused and playing mean reported so by the engine, so a
                  // command that follows reads the restored state.
                  actions.pause = [player] {
                      if (!player) return QtFuture::makeReadyFuture();
                      player->pause();
                      return untilPlaying(player, false);
                  };
                  actions.play = [player] {
                      if (!player) return QtFuture::makeReadyFuture();
                      player->play();
                      return untilPlaying(player, true);
                  };
                  // The same choice as in setServices(): the services' timers if there are any,
                  // else the controller's own.
                  TimerSource* timers = services_ && services_->parts().timers ? services_->parts().timers : ownTimers_.get();
                  wakeAttention_ = std::make_unique<WakeAttention>(
                      std::move(actions), read->pauseOnWake ? WakeAttentionMode::pause : WakeAttentionMode::duckVolume,
                      read->duckPercent, read->duckSeconds, timers);
                  emit wakeAttentionReadyChanged();
                  opened_ = true;
                  emit opened();
              })
        .onFailed(this, [this] {
            // One failed read skips the remaining steps and ends here. None of the values read so
            // far is applied, because that happens only in the last step; the page still reports
            // itself opened.
            qWarning().noquote() << "[PlayerPage] reading the page settings failed";
            if (disposed_) return;
            opened_ = true;
            emit opened();
        });
}

// --- panels, activity, actions ------------------------------------------------------------

void PlayerPageController::setPanels(bool side, bool notes, bool camera) {
    if (side == showSidePanel_ && notes == showNotes_ && camera == showCamera_) return;
    showSidePanel_ = side;
    showNotes_ = notes;
    showCamera_ = camera;
    emit panelsChanged();
    refresh();
}

void PlayerPageController::toggleSidePanel() {
    const bool on = !showSidePanel_;
    // Switching a panel on closes the other two, while switching it off leaves them as they are.
    // With the notes open, toggling the side panel gives (true, false, false); toggling it again
    // gives (false, false, false), so the notes do not come back.
    setPanels(on, on ? false : showNotes_, on ? false : showCamera_);
}

void PlayerPageController::toggleNotesPanel() {
    const bool on = !showNotes_;
    setPanels(on ? false : showSidePanel_, on, on ? false : showCamera_);
}

void PlayerPageController::toggleCameraPanel() {
    const bool on = !showCamera_;
    setPanels(on ? false : showSidePanel_, on ? false : showNotes_, on);
}

void PlayerPageController::closeSidePanel() {
    setPanels(false, showNotes_, showCamera_);
}

void PlayerPageController::closeNotesPanel() {
    setPanels(showSidePanel_, false, showCamera_);
}

void PlayerPageController::toggleLayoutMode() {
    if (disposed_ || !services_ || !services_->parts().uiSettings) return;
    settings::UiSettings* ui = services_->parts().uiSettings;
    const PipLayoutMode next = ui->pipLayoutMode() == PipLayoutMode::overlay ? PipLayoutMode::sideBySide : PipLayoutMode::overlay;
    // The setting in memory changes first and reaches refresh() through its change signal, so the
    // layout does not wait for the database. If storing fails, the new layout stays in use and
    // only a log line tells of it.
    ui->setPipLayoutMode(next);
    if (db::AppDatabase* database = services_->parts().database)
        settings::SettingsRepository(database).setPipLayoutMode(next).onFailed(this, [](const std::exception& e) {
            qWarning().noquote() << "[PlayerPage] the camera layout was not stored:" << e.what();
        });
}

void PlayerPageController::closeCameraPanel() {
    setPanels(showSidePanel_, showNotes_, false);
}

void PlayerPageController::userActivity() {
    if (!disposed_) autoHide_.userActivity();
}

void PlayerPageController::pointerMoved(QPointF scenePosition) {
    // A report with an unchanged position is not a movement. Counting it as activity would restart
    // the countdown and bring the controls back under a pointer at rest.
    if (lastPointer_ && *lastPointer_ == scenePosition) return;
    lastPointer_ = scenePosition;
    userActivity();
}

void PlayerPageController::pointerEnteredControls() {
    if (!disposed_) autoHide_.pointerEnteredControls();
}

void PlayerPageController::pointerLeftControls() {
    if (!disposed_) autoHide_.pointerLeftControls();
}

void PlayerPageController::setControlsHeld(bool held) {
    if (disposed_) return;
    // Noted only when a hold really ends, and before setHeld() clears the flag that tells so.
    // tapPicture() measures its grace time from here.
    if (!held && autoHide_.isHeld()) sinceHeld_.start();
    autoHide_.setHeld(held);
}

void PlayerPageController::tapPicture() {
    if (disposed_) return;
    // The release of a press that closed a menu of the controls.
    if (autoHide_.isHeld() || (sinceHeld_.isValid() && sinceHeld_.elapsed() < menuTapGraceMs)) {
        // The tap counts as activity but does not reach togglePlay(), so the click that dismissed
        // a menu does not also pause or start the video.
        userActivity();
        return;
    }
    if (player_) player_->togglePlay();
    userActivity();
}

void PlayerPageController::toggleFavorite() {
    if (!disposed_ && player_) player_->toggleFavorite();
}

void PlayerPageController::requestVoiceHelp() {
    if (!disposed_) emit voiceHelpRequested();
}

void PlayerPageController::goBack() {
    if (disposed_) return;
    // Copied before the player is left, as stopping the engine can change the player's state and
    // make refresh() replace d_.
    const QString destination = d_.backDestination;
    leavePlayer();
    if (services_ && services_->parts().router) services_->parts().router->go(destination);
}

// --- voice --------------------------------------------------------------------------------

void PlayerPageController::handleWake() {
    if (disposed_ || !wakeAttention_) return;
    wakeAttention_->onWakeDetected().onFailed(
        this, [] { qWarning().noquote() << "[PlayerPage] quieting the player for the wake word failed"; });
}

void PlayerPageController::handleCommand(VoiceCommand command) {
    if (disposed_) return;
    if (!wakeAttention_) {
        executeCommand(command);
        return;
    }
    // The command waits until the attention has finished its part. If the wake word paused a
    // playing video, dispatching at once would hand over isPlaying as false and judge the command
    // by that passing state. The page may be left during the wait, hence the second check.
    wakeAttention_->onCommandResolved().then(this, [this, command] {
        if (!disposed_) executeCommand(command);
    });
}

void PlayerPageController::executeCommand(VoiceCommand command) {
    if (!player_) return;
    const PlayerState& s = player_->state();
    ControllerCommandTarget target(player_);
    CameraCommandTarget* camera = services_ ? services_->parts().camera : nullptr;
    // The callback opens the camera panel and keeps the side and notes panels as they are, unlike
    // toggleCameraPanel(), which closes both.
    dispatchVoiceCommand(command, {.isPlaying = s.isPlaying(), .speed = s.speed(), .cameraShown = showCamera_}, target, camera,
                         [this] { setPanels(showSidePanel_, showNotes_, true); });
    emit commandExecuted(command);
}

// --- display awake, window, leaving --------------------------------------------------------

void PlayerPageController::onPlayingChanged() {
    if (disposed_ || !player_) return;
    const bool playing = player_->state().isPlaying();
    auto* lock = services_ ? services_->parts().wakeLock : nullptr;
    // The lock is called only when the playing state differs from the last one noted, so each
    // request to stay awake is matched by one release, here or in dispose().
    if (lock && playing != wakeLockHeld_) lock->keepAwake(playing);
    wakeLockHeld_ = playing;
}

void PlayerPageController::setMaximized(bool maximized) {
    if (disposed_ || maximized == maximized_) return;
    maximized_ = maximized;
    emit isMaximizedChanged();
    refresh();
}

practice::PracticeTimerController* PlayerPageController::practiceTimer() const {
    auto* practice = services_ ? services_->parts().practice : nullptr;
    return practice ? practice->timer() : nullptr;
}

void PlayerPageController::leavePlayer() {
    // The engine is stopped ahead of the disposed check, the practice timer detached after it.
    // goBack() comes through here and dispose() does so again later, so both steps can run twice
    // for one page. Exceptions are swallowed because dispose() is also called from the destructor,
    // where one that escaped would end the program.
    if (player_) {
        // Straight to the engine: the page is going, nothing of the
        // controller's own sequencing should run.
        try {
            if (auto* engine = player_->engine()) engine->stop();
        } catch (...) {
        }
    }
    // The stopwatch stops and stores the day's total.
    if (disposed_) return;
    try {
        if (auto* timer = practiceTimer()) timer->detachPlayer();
    } catch (...) {
    }
}

void PlayerPageController::dispose() {
    if (disposed_) return;
    // Has to come before disposed_ is set: leavePlayer() returns early on that flag and would not
    // detach the practice timer.
    leavePlayer();
    disposed_ = true;
    stopWatchingFrames();
    if (windowConnection_) disconnect(windowConnection_);
    for (const auto& c : std::as_const(serviceConnections_))
        disconnect(c);
    serviceConnections_.clear();
    auto* lock = services_ ? services_->parts().wakeLock : nullptr;
    if (lock && wakeLockHeld_) lock->keepAwake(false);
    wakeLockHeld_ = false;
    autoHide_.stop();
    if (player_) {
        // Cut before the release, so that no signal the player sends while it is being released
        // reaches this controller.
        disconnect(player_, nullptr, this, nullptr);
        if (services_ && services_->parts().controllers) services_->parts().controllers->release(player_);
    }
    // After the controller is released: the attention's restoring play()
    // then reaches a disposed controller, which ignores it, so leaving the
    // page never starts playback.
    if (wakeAttention_) {
        wakeAttention_->dispose();
        // Its restore calls may still answer; it goes once they are posted.
        wakeAttention_.release()->deleteLater();
    }
}

// --- layout ---------------------------------------------------------------------------------

void PlayerPageController::refresh() {
    // Builds a complete new set of derived values and compares it with the old one, so callers may
    // call it freely after any change. After dispose() the last values stay in place.
    if (disposed_) return;
    Derived n;
    const PlayerState empty;
    const PlayerState& s = player_ ? player_->state() : empty;
    const auto& video = s.video();
    n.videoLoaded = video.has_value();
    n.title = video ? video->title : QString();
    n.isFavorite = video && video->isFavorite;
    // A queue of one holds nothing but the video itself, so the side panel needs at least two
    // entries.
    n.hasQueue = s.queue().size() >= 2;
    n.isYoutube = video && video->kind == QStringLiteral("youtube_embed");
    n.youtubeId = n.isYoutube ? video->youtubeId.value_or(QString()) : QString();
    n.contentActive = n.isYoutube ? s.ytContentActive() : true;
    const AutoHideMode mode = autoHide_.mode();
    const bool visible = autoHide_.controlsVisible();
    n.forcedChrome = isForcedChrome(s.isResting(), s.abCountdown().has_value());
    n.chromeVisible = isChromeVisible(n.forcedChrome, s.isPlaying(), mode, visible);
    n.controlsBar = chooseControlsBar(s.isPlaying(), n.forcedChrome, mode, visible);
    // While the chrome is visible exactly one of these two is true: the top bar floats in a
    // maximised window and takes a row of its own otherwise. With the chrome hidden both are
    // false.
    n.topBarInRow = !maximized_ && n.chromeVisible;
    n.topBarFloating = maximized_ && n.chromeVisible;
    n.narrow = pageWidth_ < narrowPageWidth;
    // The wish for the panel is kept in showSidePanel_, so the panel returns by itself once the
    // chrome is visible again. The page width then only decides between docked and overlay; a
    // width equal to narrowPageWidth still docks it.
    const bool sidePanelWanted = showSidePanel_ && n.chromeVisible && n.hasQueue;
    n.sidePanelDocked = !n.narrow && sidePanelWanted;
    n.sidePanelOverlay = n.narrow && sidePanelWanted;
    n.notesPanelShown = showNotes_ && n.videoLoaded;
    n.showTapHint = !n.isYoutube && !visible && mode == AutoHideMode::hide;
    const auto* ui = services_ ? services_->parts().uiSettings : nullptr;
    // A YouTube video is laid out side by side even when overlay is the chosen setting. The
    // toggle's text and icon further down go by the setting alone.
    n.overlayLayout = ui && ui->pipLayoutMode() == PipLayoutMode::overlay && !n.isYoutube;
    n.controlsRubyMode = static_cast<int>(ui ? effectiveRubyMode(ui->rubyMode(), ui->isAdultMode()) : RubyMode::kanjiWithRuby);
    n.aspect = videoAspect(s.videoWidth(), s.videoHeight());
    if (n.overlayLayout) {
        // The top bar's height counts only while the bar has its own row; floating or hidden it is
        // passed as 0.
        n.cameraBox = overlayCameraBox(areaW_, areaH_, n.aspect, chrome_, n.topBarInRow ? chrome_.topBarHeight : 0.0);
    } else {
        n.cameraBox = cameraBoxGeometry(areaW_, areaH_, n.aspect, false);
    }
    // Side by side, the camera takes the left half: an area 1200 wide moves the picture's left
    // edge to 600. In the overlay layout the picture is shifted instead, by the value computed
    // next.
    n.pictureLeftInset = showCamera_ && !n.overlayLayout ? areaW_ / 2.0 : 0.0;
    // The picture as turned: a quarter turn shows it the other way up.
    const double shownAspect = s.rotation() % 2 != 0 ? 1.0 / n.aspect : n.aspect;
    // An odd rotation has inverted the aspect: 16:9, about 1.78, becomes about 0.56 after one or
    // three quarter turns and stays 1.78 after two. The camera box above is computed from the
    // unturned aspect.
    n.pictureShiftX =
        showCamera_ && n.overlayLayout ? overlayPictureShift(areaW_, areaH_, shownAspect, n.cameraBox.width()) : 0.0;
    n.practiceBadgeTop = maximized_ ? 64 : 12;
    n.layoutToggleTop = maximized_ ? 64 : 16;
    const bool overlayChosen = ui && ui->pipLayoutMode() == PipLayoutMode::overlay;
    n.layoutToggleText = overlayChosen ? QStringLiteral("横ならびにする") : QStringLiteral("動画にかさねる");
    n.layoutToggleIcon = overlayChosen ? QStringLiteral("view_column") : QStringLiteral("picture_in_picture");
    const auto* lock = services_ ? services_->parts().editLock : nullptr;
    // Without an edit lock service the page counts as locked when the way back is chosen.
    n.backDestination = player::backDestination(lock ? lock->locked() : true, playlistId_);
    // Many calls change nothing that is shown. Stopping here spares the bindings on layoutChanged
    // a needless evaluation.
    if (n == d_) return;
    d_ = n;
    emit layoutChanged();
}

} // namespace tavlo::player
