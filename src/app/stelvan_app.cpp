/*
 * Drives the run from start to exit in chains of asynchronous steps. The bootstrap reads the
 * stored settings, applies them, selects a profile and starts voice and then the cloud; the reveal
 * waits for bootstrapDone_ or a time limit before it shows the window. The close saves a running
 * take, hides the window, lets the last writes finish and closes the database before it emits
 * exitRequested. Flags such as revealContinued_, closing_ and exiting_ let a step be reached from
 * both a timer and a result and still run once. dispose() clears mounted_, which many
 * continuations check before they act.
 */
#include "stelvan_app.h"

#include "core/db/app_database.h"
#include "core/platform/deep_link.h"
#include "features/teacher/share_intake_repository.h"

#include <QGuiApplication>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

namespace tavlo {

using settings::MetronomeVisualMode;
using settings::PipLayoutMode;

// Snapshot of the settings read at the start. It is filled completely before the first one is
// applied, so a failed read leaves the UI settings untouched.
struct StelvanApp::StoredSettings {
    RubyMode rubyMode{};
    bool adultMode = false;
    bool kioskMode = false;
    bool animationsEnabled = true;
    MetronomeVisualMode metronomeVisualMode{};
    MetronomeSound metronomeSound{};
    PipLayoutMode pipLayoutMode{};
    SpeechLocale voiceLocale = SpeechLocale::ja;
    bool voiceFeedbackOverlay = true;
    bool voiceCommandTips = true;
    bool pipPlaybackMirror = true;
    std::optional<qint64> activeProfileId;
    bool profileAutoSelect = false;
};

namespace {
QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
} // namespace

StelvanApp::StelvanApp(StelvanAppDeps deps, QObject* parent) : QObject(parent), d_(std::move(deps)) {
    noticeTimer_.setSingleShot(true);
    connect(&noticeTimer_, &QTimer::timeout, this, [this] {
        notice_.clear();
        emit noticeChanged();
    });
}

StelvanApp::~StelvanApp() {
    dispose();
}

// A second call returns at once, so the destructor can follow an explicit dispose(). Only the
// connections from the application and the window are cut here; pending timers and futures have
// this object as their context and end with it.
void StelvanApp::dispose() {
    if (!mounted_) return;
    mounted_ = false;
    disconnect(qApp, nullptr, this, nullptr);
    if (d_.window) disconnect(d_.window, nullptr, this, nullptr);
}

void StelvanApp::start() {
    // 1. Lifecycle and window listener.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) onResumed();
    });
    connect(d_.window, &platform::DesktopWindow::closeRequested, this, &StelvanApp::onWindowClose);
    // The observer holds the hooks pointer, so the hooks must stay alive while the router can call
    // it. The hook is read at each navigation, which means one that is set later is still reached.
    if (d_.router && d_.hooks) {
        AppHooks* hooks = d_.hooks;
        d_.router->setNavigationObserver([hooks] { AppHooks::call(hooks->updateCheckHook); });
    }

    // 2. The reveal. A hidden window draws no frames, so it is scheduled on
    // the event loop rather than after a first frame that would never come.
    if (d_.window->isVisible())
        afterFrame([this] { revealWindow(); });
    else
        QTimer::singleShot(0, this, &StelvanApp::revealWindow);

    // 3. Deep-link intake, scheme registration and the bootstrap, side by side.
    QTimer::singleShot(0, this, [this] {
        try {
            if (d_.initialLink && !d_.initialLink->isEmpty()) handleIncomingUri(*d_.initialLink);
        } catch (const std::exception& e) {
            qWarning().noquote() << "[DeepLink] init failed: " + errorText(e);
        }
    });
    QTimer::singleShot(0, this, [this] {
        if (d_.registerUrlScheme) d_.registerUrlScheme();
    });
    QTimer::singleShot(0, this, &StelvanApp::bootstrap);
}

// --- bootstrap ------------------------------------------------------------

void StelvanApp::bootstrap() {
    // The reads run one after the other on the database's worker, in this
    // order; the last one finishing means all have.
    const settings::SettingsRepository& s = *d_.settings;
    auto ruby = s.getRubyMode();
    auto adult = s.getAdultMode();
    auto kiosk = s.getKioskMode();
    auto animations = s.getAnimationsEnabled();
    auto visual = s.getMetronomeVisualMode();
    auto sound = s.getMetronomeSound();
    auto pip = s.getPipLayoutMode();
    auto locale = s.getVoiceLocale();
    auto overlay = s.getVoiceFeedbackOverlayEnabled();
    auto tips = s.getVoiceCommandTipsEnabled();
    auto mirror = s.getPipPlaybackMirrorEnabled();
    auto profile = s.getActiveProfileId();
    auto autoSelect = s.getProfileAutoSelect();
    // Only the last future is waited on. The others have finished by then, so result() does not
    // block; for a read that failed it rethrows the exception, which ends in onFailed below.
    autoSelect
        .then(this,
              [=, this](bool autoSelectOn) mutable {
                  StoredSettings st;
                  st.rubyMode = ruby.result();
                  st.adultMode = adult.result();
                  st.kioskMode = kiosk.result();
                  st.animationsEnabled = animations.result();
                  st.metronomeVisualMode = visual.result();
                  st.metronomeSound = sound.result();
                  st.pipLayoutMode = pip.result();
                  st.voiceLocale = locale.result();
                  st.voiceFeedbackOverlay = overlay.result();
                  st.voiceCommandTips = tips.result();
                  st.pipPlaybackMirror = mirror.result();
                  st.activeProfileId = profile.result();
                  st.profileAutoSelect = autoSelectOn;
                  // After dispose() nothing is applied, but the flag is still set so that a
                  // waiting reveal does not sit out its time limit.
                  if (!mounted_) {
                      completeBootstrapDone();
                      return;
                  }
                  bootstrapApply(st);
              })
        .onFailed(this, [this](const std::exception& e) { bootstrapFailed(errorText(e)); });
}

// A setter that throws ends the chain through bootstrapFailed(); the settings applied before it
// keep their new values.
void StelvanApp::bootstrapApply(const StoredSettings& st) {
    try {
        settings::UiSettings* ui = d_.uiSettings;
        ui->setRubyMode(st.rubyMode);
        ui->setAdultMode(st.adultMode);
        ui->setKioskMode(st.kioskMode);
        ui->setAnimationsEnabled(st.animationsEnabled);
        ui->setMetronomeVisualMode(st.metronomeVisualMode);
        ui->setMetronomeSound(st.metronomeSound);
        ui->setPipLayoutMode(st.pipLayoutMode);
        if (d_.setVoiceLocale) d_.setVoiceLocale(st.voiceLocale);
        ui->setVoiceFeedbackOverlayEnabled(st.voiceFeedbackOverlay);
        ui->setVoiceCommandTipsEnabled(st.voiceCommandTips);
        ui->setPipPlaybackMirror(st.pipPlaybackMirror);
    } catch (const std::exception& e) {
        bootstrapFailed(errorText(e));
        return;
    }
    if (!st.kioskMode) {
        bootstrapAutoSelect(st);
        return;
    }
    // In kiosk mode the remaining steps wait for this future. A reveal that waits for
    // bootstrapDone_ can then find the window already full screen and skip maximizing it.
    d_.window->setFullScreen(true)
        .then(this, [this, st] { bootstrapAutoSelect(st); })
        .onFailed(this, [this](const std::exception& e) { bootstrapFailed(errorText(e)); });
}

// Both outcomes set bootstrapDone_ before voice and cloud start, so a slow voice engine or network
// does not hold back the window.
void StelvanApp::bootstrapAutoSelect(const StoredSettings& st) {
    if (!st.profileAutoSelect || !st.activeProfileId) {
        completeBootstrapDone();
        bootstrapVoice();
        return;
    }
    const qint64 id = *st.activeProfileId;
    // The stored id may name a profile that no longer exists, so its row is looked up before the
    // id is made active. The id is captured by value because the callbacks can run after this
    // method has returned.
    d_.database
        ->run([id](db::SqlConnection& c) { return c.selectOne<db::Profile>(QStringLiteral("WHERE id = ?"), {id}).has_value(); })
        .then(this,
              [this, id](bool exists) {
                  if (exists && mounted_) {
                      if (d_.setActiveProfile) d_.setActiveProfile(id);
                      // Only /profiles is replaced; a route opened in the meantime, for example by
                      // a deep link, is kept.
                      if (d_.router->path() == QLatin1String("/profiles")) d_.router->go(QStringLiteral("/library"));
                  }
                  completeBootstrapDone();
                  bootstrapVoice();
              })
        .onFailed(this, [this](const std::exception& e) { bootstrapFailed(errorText(e)); });
}

// With or without voice, next() leads on to the cloud start or straight to bootstrapFinished. A
// voice start that fails goes to bootstrapFailed() instead, and the cloud start is skipped.
void StelvanApp::bootstrapVoice() {
    auto next = [this] {
        if (d_.runCloudStart && d_.cloud)
            bootstrapSync();
        else
            emit bootstrapFinished();
    };
    if (!d_.initializeVoice) {
        next();
        return;
    }
    d_.initializeVoice().then(this, next).onFailed(this, [this](const std::exception& e) { bootstrapFailed(errorText(e)); });
}

// Common end for a failure in any step up to the voice start. Setting the flag here lets the
// window appear with whatever settings were applied so far.
void StelvanApp::bootstrapFailed(const QString& error) {
    // C++ exceptions carry no stack trace; the error's own text is logged.
    qWarning().noquote() << "[Bootstrap] error: " + error + QLatin1Char('\n');
    completeBootstrapDone();
    emit bootstrapFinished();
}

void StelvanApp::completeBootstrapDone() {
    if (bootstrapDone_) return;
    bootstrapDone_ = true;
    // If the reveal has not begun, revealWindow() will find the flag and go on by itself. If it is
    // waiting, it is continued from here; if the time limit has already continued it, nothing is
    // left to do.
    if (revealStarted_ && !revealContinued_) QTimer::singleShot(0, this, &StelvanApp::revealAfterWait);
}

// --- cloud start ----------------------------------------------------------

void StelvanApp::bootstrapSync() {
    CloudServices* cloud = d_.cloud;
    if (d_.hooks) {
        // The hook stays in d_.hooks and may be called after this object is gone. The QPointer is
        // null then, and it must be tested before mounted_ is read.
        QPointer<StelvanApp> self(this);
        d_.hooks->sessionExpiredHook = [self, cloud] {
            if (self && self->mounted_) cloud->handleSessionExpired();
        };
    }
    auto failed = [this](const std::exception& e) {
        qWarning().noquote() << "[Bootstrap] sync init failed: " + errorText(e);
        finishCloudStart();
    };
    // Repair, session and sync run strictly in turn, and the sync hooks are connected only once
    // the session step has finished. Each inner chain needs its own onFailed: its future is not
    // returned to the outer chain, which would never see the error.
    cloud->runLibraryRepair()
        .then(this,
              [this, cloud, failed] {
                  if (!mounted_) return finishCloudStart();
                  cloud->bootstrapSession()
                      .then(this,
                            [this, cloud, failed] {
                                if (!mounted_) return finishCloudStart();
                                cloud->connectSyncHooks();
                                cloud->startSync().then(this, [this](bool) { finishCloudStart(); }).onFailed(this, failed);
                            })
                      .onFailed(this, failed);
              })
        .onFailed(this, failed);
}

// Reached after success, failure and disposal alike, so bootstrapFinished is emitted in each case;
// only setAuthReady is left out once mounted_ is false.
void StelvanApp::finishCloudStart() {
    if (mounted_ && d_.setAuthReady) d_.setAuthReady();
    emit bootstrapFinished();
}

// --- reveal ---------------------------------------------------------------

void StelvanApp::revealWindow() {
    // Tells completeBootstrapDone() that a reveal is waiting. Without it the window would stay
    // hidden for the whole of revealWaitMs even when the settings arrive early.
    revealStarted_ = true;
    if (bootstrapDone_) {
        revealAfterWait();
        return;
    }
    // The settings may never come: the wait is bounded.
    QTimer::singleShot(d_.timings.revealWaitMs, this, &StelvanApp::revealAfterWait);
}

void StelvanApp::revealAfterWait() {
    // The time limit and completeBootstrapDone() can both lead here; the first goes on and the
    // second returns.
    if (revealContinued_) return;
    revealContinued_ = true;
    afterFrame([this] { revealShow(); });
}

void StelvanApp::afterFrame(std::function<void()> next) {
    // Only a visible window draws frames; a hidden one goes on at once.
    if (!d_.window->isVisible()) {
        QTimer::singleShot(0, this, next);
        return;
    }
    // The frame signal and the timer each hold a copy of the lambda, so the flag has to be shared:
    // whichever fires first runs next, and the other finds it set. The timer covers a visible
    // window that draws no frame.
    auto done = std::make_shared<bool>(false);
    auto once = [done, next] {
        if (*done) return;
        *done = true;
        next();
    };
    connect(d_.window, &platform::DesktopWindow::frameSwapped, this, once, Qt::SingleShotConnection);
    QTimer::singleShot(d_.timings.frameWaitMs, this, once);
}

void StelvanApp::revealShow() {
    try {
        if (d_.window->isFullScreen()) {
            d_.window->show();
            d_.window->focus();
            emit revealed();
            return;
        }
        // The window may report the new state only later, so it is polled before the window is
        // shown.
        d_.window->maximize();
        checkMaximized(d_.timings.maximizeChecks);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[Reveal] " + errorText(e);
        // Showing is tried once more, since the program would otherwise run without a visible
        // window. revealed is emitted even if this fails too.
        try {
            d_.window->show();
        } catch (...) {
        }
        emit revealed();
    }
}

// Looks at the state at most "remaining" times. With 3, a window that never reports maximized is
// checked at 3, 2 and 1 with two intervals between, and is then shown as it is.
void StelvanApp::checkMaximized(int remaining) {
    if (!d_.window->isMaximized() && remaining > 1) {
        QTimer::singleShot(d_.timings.maximizeCheckIntervalMs, this, [this, remaining] { checkMaximized(remaining - 1); });
        return;
    }
    if (!d_.window->isVisible()) d_.window->show();
    d_.window->focus();
    emit revealed();
}

// --- lifecycle --------------------------------------------------------------

void StelvanApp::onResumed() {
    // Qt does not support exceptions leaving a slot, so they end here. If the sync call throws,
    // the update check is skipped for this activation.
    try {
        if (d_.cloud) d_.cloud->syncOnResumed();
        if (d_.hooks) AppHooks::call(d_.hooks->updateCheckHook);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[Lifecycle] onResumed dispatch failed: " + errorText(e);
    }
}

// --- deep links -------------------------------------------------------------

void StelvanApp::handleIncomingUri(const QString& link) {
    // A link is outside input: only the forms that routeDeepLink accepts go
    // further, and a refused one is logged by its reason, never by its text.
    const platform::DeepLinkRoute route = platform::routeDeepLink(link);
    if (route.kind == platform::DeepLinkRoute::Kind::SignIn) {
        adoptOAuthSession(link);
        return;
    }
    // The token in the route and the one the repository extracts from the same link must agree
    // before the link is followed; a mismatch falls through to the refusal below.
    if (route.kind == platform::DeepLinkRoute::Kind::Share && ShareIntakeRepository::extractToken(link) == route.token) {
        if (mounted_) d_.router->go(route.location);
        return;
    }
    qInfo().noquote() << "[DeepLink] refused: " +
                             (route.reason.isEmpty() ? QStringLiteral("share token does not match the link") : route.reason);
}

// The library route and the notice wait until the sync has finished, whatever bool it yields.
// Without cloud services the link is dropped.
void StelvanApp::adoptOAuthSession(const QString& link) {
    if (!d_.cloud) return;
    CloudServices* cloud = d_.cloud;
    auto failed = [](const std::exception& e) { qWarning().noquote() << "[DeepLink] OAuth adopt failed: " + errorText(e); };
    cloud->adoptOAuthResult(link)
        .then(this,
              [this, cloud, failed](bool adopted) {
                  if (!adopted || !mounted_) return;
                  cloud->startSync()
                      .then(this,
                            [this](bool) {
                                if (!mounted_) return;
                                d_.router->go(QStringLiteral("/library"));
                                showNotice(QStringLiteral("サインインしました"), d_.timings.signedInNoticeMs);
                            })
                      .onFailed(this, failed);
              })
        .onFailed(this, failed);
}

void StelvanApp::showNotice(const QString& text, int ms) {
    notice_ = text;
    emit noticeChanged();
    // Starting a running timer restarts it, so a second notice gets its full time and is not
    // cleared by the timeout of the first.
    noticeTimer_.start(ms);
}

void StelvanApp::bringToFront() {
    // A hidden window is left to the reveal, and one that is closing must not come back.
    if (closing_ || !d_.window->isVisible()) return;
    if (d_.window->isMinimized()) d_.window->restore();
    d_.window->focus();
}

// --- close --------------------------------------------------------------------

void StelvanApp::onWindowClose() {
    // closing_ is never reset, so further close requests and termination signals have no effect
    // while the first close is under way.
    if (closing_) return;
    closing_ = true;
    savingTake_ = d_.recorder && d_.recorder->isRecording();
    emit isClosingChanged(); // shows the closing overlay while a take is saved
    if (savingTake_) {
        // Waiting for a frame gives the overlay a chance to be drawn before the recorder is
        // stopped.
        afterFrame([this] { closeStopRecording(); });
        return;
    }
    closeHide();
}

void StelvanApp::closeStopRecording() {
    // Joins the recorder's answer and the time limit, so closeHide() runs once. With a limit of
    // 5000 ms, a take saved after 2 s closes at 2 s, and one that hangs closes at 5 s; a later
    // answer is ignored.
    auto done = std::make_shared<bool>(false);
    auto proceed = [this, done](const QString& error) {
        if (*done) return;
        *done = true;
        if (!error.isEmpty()) qWarning().noquote() << "[Close] stopRecording failed: " + error;
        closeHide();
    };
    QTimer::singleShot(d_.timings.stopRecordingWaitMs, this, [proceed] { proceed(QStringLiteral("timed out")); });
    d_.recorder->stopRecording().then(this, [proceed] { proceed({}); }).onFailed(this, [proceed](const std::exception& e) {
        proceed(errorText(e));
    });
}

void StelvanApp::closeHide() {
    // A window that cannot be hidden must not stop the exit.
    try {
        d_.window->hide();
    } catch (...) {
    }
    // A player route is left before the exit, and the delay gives the event loop time to act on
    // the change. The prefix test also covers longer paths such as /player/12.
    if (d_.router->path().startsWith(QLatin1String("/player"))) {
        d_.router->go(QStringLiteral("/library"));
        QTimer::singleShot(d_.timings.leavePlayerWaitMs, this, &StelvanApp::exitProcess);
        return;
    }
    exitProcess();
}

void StelvanApp::exitProcess() {
    // The close may get here directly or through a timer; a second entry must not start the last
    // writes again.
    if (exiting_) return;
    exiting_ = true;
    if (!d_.finishBeforeClose) return closeDatabaseAndExit();
    // The last writes (the practice timer's running stretch) go before the
    // database closes; a write that hangs does not keep the program open.
    auto done = std::make_shared<bool>(false);
    auto proceed = [this, done](const QString& error) {
        if (*done) return;
        *done = true;
        if (!error.isEmpty()) qWarning().noquote() << "[Close] the last writes failed: " + error;
        closeDatabaseAndExit();
    };
    QTimer::singleShot(d_.timings.lastWritesWaitMs, this, [proceed] { proceed(QStringLiteral("timed out")); });
    // The try covers a callback that throws before it returns a future. Errors inside the future
    // go to the two handlers: the first takes std::exception, the second whatever else was thrown.
    try {
        d_.finishBeforeClose()
            .then(this, [proceed] { proceed({}); })
            .onFailed(this, [proceed](const std::exception& e) { proceed(errorText(e)); })
            .onFailed(this, [proceed] { proceed(QStringLiteral("unknown error")); });
    } catch (const std::exception& e) {
        proceed(errorText(e));
    }
}

void StelvanApp::closeDatabaseAndExit() {
    // What was written just before closing must reach the file.
    if (d_.database && !d_.database->close(d_.timings.databaseCloseWaitMs))
        qWarning().noquote() << "[Close] database did not close in time";
    // Emitted even when the database did not close in time, so a stuck close cannot keep the
    // program running. main() passes the 0 on to QCoreApplication::exit().
    emit exitRequested(0);
}

} // namespace tavlo
