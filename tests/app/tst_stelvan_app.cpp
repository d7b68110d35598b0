#include "app/stelvan_app.h"
#include "fake_window.h"

#include "core/db/app_database.h"
#include "core/platform/termination_signals.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPromise>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>

using namespace tavlo;
using tavlo::db::AppDatabase;

namespace {

/// Cloud start stand-in that records its calls; each step can be made to fail.
class FakeCloud : public CloudServices {
public:
    // The calls in the order they came; the tests compare the whole list, or its last entry.
    QStringList calls;
    bool failRepair = false;
    bool failSession = false;
    // The answer adoptOAuthResult() gives: whether the sign-in link is accepted.
    bool adopt = false;
    QFuture<void> runLibraryRepair() override { return step("repair", failRepair); }
    QFuture<void> bootstrapSession() override { return step("session", failSession); }
    void handleSessionExpired() override { calls << "expired"; }
    void connectSyncHooks() override { calls << "hooks"; }
    QFuture<bool> startSync() override {
        calls << "startSync";
        return QtFuture::makeReadyFuture(true);
    }
    void syncOnResumed() override { calls << "resumed"; }
    QFuture<bool> adoptOAuthResult(const QString&) override {
        calls << "adopt";
        return QtFuture::makeReadyFuture(adopt);
    }

private:
    // The call is recorded before its outcome is decided, so a failing step still shows in the
    // list: with failSession it ends at "repair", "session".
    QFuture<void> step(const char* name, bool fail) {
        calls << QString::fromLatin1(name);
        if (!fail) return QtFuture::makeReadyFuture();
        // The error travels in a finished future and is not thrown from the call, so the app meets
        // it only when it handles the result. The text "boom" turns up again in the expected
        // warning.
        QPromise<void> p;
        p.start();
        p.setException(std::make_exception_ptr(std::runtime_error("boom")));
        p.finish();
        return p.future();
    }
};

class FakeRecorder : public RecordingControl {
public:
    bool recording = false;
    // When true, the future of stopRecording() stays unfinished, so only the app's own time limit
    // can end the wait.
    bool hangs = false;
    int stops = 0;
    QPromise<void> pending;
    bool isRecording() const override { return recording; }
    // One promise serves the recorder's whole life, so it is meant for a single stop; the counter
    // shows whether the app asked more than once.
    QFuture<void> stopRecording() override {
        ++stops;
        pending.start();
        if (!hangs) pending.finish();
        return pending.future();
    }
};

/// One start-up's service graph over a fresh database.
struct Harness {
    // Members are destroyed in reverse order: the folder is declared first and goes last, after
    // the database that has its file in it.
    QTemporaryDir dir;
    AppDatabase db{dir.filePath("stelvan.sqlite")};
    settings::SettingsRepository settings{&db};
    settings::UiSettings ui;
    FakeWindow window;
    // Written by the app through setActiveProfile and read by the router's lambda, so selecting a
    // profile changes where the router leads.
    std::optional<qint64> activeProfile;
    bool authReady = false;
    bool signedIn = false;
    // The inputs are built afresh on each call, so a test can change the fields at any time. The
    // lambda captures this, so a Harness must stay where it was built.
    Router router{[this] { return RedirectInputs{authReady, signedIn, false, activeProfile.has_value()}; }};
    AppHooks hooks;
    FakeCloud cloud;
    FakeRecorder recorder;
    QStringList order;
    // Declared last and so destroyed first, while everything its dependencies point to still
    // exists.
    std::unique_ptr<StelvanApp> app;

    // The result holds raw pointers and lambdas into this Harness and must not outlive it. Tests
    // change single entries of it before handing it to start().
    StelvanAppDeps deps() {
        StelvanAppDeps d;
        d.database = &db;
        d.settings = &settings;
        d.uiSettings = &ui;
        d.window = &window;
        d.router = &router;
        d.hooks = &hooks;
        d.setActiveProfile = [this](std::optional<qint64> id) { activeProfile = id; };
        d.setVoiceLocale = [this](SpeechLocale) { order << "voiceLocale"; };
        d.initializeVoice = [this] {
            order << "voice";
            return QtFuture::makeReadyFuture();
        };
        d.setAuthReady = [this] {
            authReady = true;
            // The router does not watch authReady, so it is told to evaluate its redirect again.
            router.refresh();
        };
        d.cloud = &cloud;
        d.runCloudStart = true;
        d.recorder = &recorder;
        d.registerUrlScheme = [this] { order << "scheme"; };
        // Short, so that the test in which the settings never arrive reveals the window after 300
        // ms.
        d.timings.revealWaitMs = 300;
        return d;
    }
    // Waits for the write, so the value is in the database before the app starts and reads it.
    void set(const QString& key, const QString& value) { db::await(db.setSetting(key, value)); }
    void start(StelvanAppDeps d) {
        app = std::make_unique<StelvanApp>(std::move(d));
        app->start();
    }
};

} // namespace

class TestStelvanApp : public QObject {
    Q_OBJECT
private slots:
    void startOrderAndCloudStart() {
        Harness h;
        h.set("profile_auto_select", "true");
        h.set("active_profile_id", "1");
        h.set("ruby_mode", "english");
        h.start(h.deps());
        QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
        QVERIFY(done.wait(3000));
        // settings mirrored, profile selected, library shown
        QCOMPARE(h.ui.rubyMode(), RubyMode::english);
        // This relies on a fresh database already having a profile with id 1; nothing here inserts
        // one.
        QCOMPARE(h.activeProfile, std::optional<qint64>(1));
        // voice before the cloud start; the cloud start in its order
        QCOMPARE(h.order.indexOf("voice") > h.order.indexOf("voiceLocale"), true);
        // Comparing the whole list checks that no step is missing, repeated or out of place.
        QCOMPARE(h.cloud.calls, (QStringList{"repair", "session", "hooks", "startSync"}));
        QVERIFY(h.authReady);
        // ready with no signed-in session: the router now leads to sign-in
        QCOMPARE(h.router.path(), QString("/sign-in"));
        QVERIFY(h.order.contains("scheme"));
        // The app itself installs this hook; calling it must reach the cloud services.
        QVERIFY(h.hooks.sessionExpiredHook);
        h.hooks.sessionExpiredHook();
        QCOMPARE(h.cloud.calls.last(), QString("expired"));
    }

    // The stored id 42 belongs to no profile in the fresh database, so the app must drop it and
    // lead to the profile choice.
    void autoSelectWithVanishedProfile() {
        Harness h;
        h.set("profile_auto_select", "true");
        h.set("active_profile_id", "42");
        auto d = h.deps();
        d.runCloudStart = false;
        h.start(d);
        QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
        QVERIFY(done.wait(3000));
        QCOMPARE(h.activeProfile, std::nullopt);
        QCOMPARE(h.router.path(), QString("/profiles"));
        QVERIFY(!h.authReady); // no cloud start: authentication stays not ready
    }

    // The same settings as in startOrderAndCloudStart, but without the cloud start authentication
    // stays not ready, so the router keeps the library and does not lead to sign-in.
    void autoSelectLeadsToLibrary() {
        Harness h;
        h.set("profile_auto_select", "true");
        h.set("active_profile_id", "1");
        auto d = h.deps();
        d.runCloudStart = false;
        h.start(d);
        QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
        QVERIFY(done.wait(3000));
        QCOMPARE(h.router.path(), QString("/library"));
    }

    void kioskAtStartRevealsFullScreenWithoutMaximize() {
        Harness h;
        h.set("kiosk_mode", "true");
        h.start(h.deps());
        QSignalSpy revealed(h.app.get(), &StelvanApp::revealed);
        QVERIFY(revealed.wait(3000));
        QVERIFY(h.window.fullScreen);
        QVERIFY(!h.window.calls.contains("maximize"));
        const int fs = int(h.window.calls.indexOf("fullScreen:1"));
        // Needed for the next check: a missing entry has index -1, which would pass as coming
        // before "show".
        QVERIFY(fs >= 0);
        QVERIFY(fs < h.window.calls.indexOf("show"));
        QCOMPARE(h.window.calls.last(), QString("focus"));
    }

    void revealWithoutKiosk() {
        Harness h;
        h.start(h.deps());
        QSignalSpy revealed(h.app.get(), &StelvanApp::revealed);
        QVERIFY(revealed.wait(3000));
        // Calls before "maximize" are left out, but the rest must match to the end, so nothing may
        // follow "focus".
        QCOMPARE(h.window.calls.mid(h.window.calls.indexOf("maximize")), (QStringList{"maximize", "show", "focus"}));
    }

    void revealWhenSettingsNeverArrive() {
        Harness h;
        // The database stays busy until the window has been revealed, however
        // long a loaded machine takes for the reveal's wait.
        QSemaphore busy;
        // The semaphore has no permits, so this job blocks and the settings reads queued behind it
        // cannot finish.
        h.db.run([&busy](db::SqlConnection&) { busy.acquire(); });
        // Releases the job on every way out, including the early return of a failed check;
        // otherwise it would stay blocked while the database is taken down.
        const auto release = qScopeGuard([&busy] { busy.release(); });
        h.start(h.deps()); // revealWaitMs = 300
        QSignalSpy revealed(h.app.get(), &StelvanApp::revealed);
        QVERIFY(revealed.wait(20000));
        // The start is still unfinished, so it was the time limit that showed the window, not the
        // arrival of the settings.
        QVERIFY(!h.app->bootstrapDone());
        QVERIFY(h.window.visible);
    }

    void revealWhenWindowNeverMaximizes() {
        Harness h;
        h.window.neverMaximizes = true;
        h.start(h.deps());
        QSignalSpy revealed(h.app.get(), &StelvanApp::revealed);
        QVERIFY(revealed.wait(3000));
        // The app asks 20 times whether the window is maximized, then shows it as it is.
        QCOMPARE(h.window.maximizedChecks, 20);
        QVERIFY(h.window.visible);
    }

    void bootstrapErrorLeavesAuthNotReady() {
        Harness h;
        auto d = h.deps();
        d.initializeVoice = [] {
            QPromise<void> p;
            p.start();
            p.setException(std::make_exception_ptr(std::runtime_error("voice broke")));
            p.finish();
            return p.future();
        };
        // Set before the start because the message comes during it. The text must match to the
        // trailing newline, and the test fails if the message never comes.
        QTest::ignoreMessage(QtWarningMsg, "[Bootstrap] error: voice broke\n");
        h.start(d);
        QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
        QVERIFY(done.wait(3000));
        // A failure in the voice step skips the cloud start entirely, and with it the step that
        // marks authentication ready; the bootstrap still reports its end.
        QVERIFY(h.cloud.calls.isEmpty());
        QVERIFY(!h.authReady);
        QVERIFY(h.app->bootstrapDone());
    }

    void cloudStartErrorStillMarksReady() {
        Harness h;
        h.cloud.failSession = true;
        QTest::ignoreMessage(QtWarningMsg, "[Bootstrap] sync init failed: boom");
        h.start(h.deps());
        QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
        QVERIFY(done.wait(3000));
        // The failed session step cuts off the hooks and the sync, yet authentication is marked
        // ready, unlike after a failure before the cloud start.
        QCOMPARE(h.cloud.calls, (QStringList{"repair", "session"}));
        QVERIFY(h.authReady);
    }

    void closeOnPlayerWaitsThenExits() {
        Harness h;
        auto d = h.deps();
        d.runCloudStart = false;
        d.timings.leavePlayerWaitMs = 600;
        // With a profile set, the router's inputs describe a user who may open the player page
        // below.
        h.activeProfile = 1;
        h.start(d);
        QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
        QVERIFY(done.wait(3000));
        h.router.go("/player/3?playlistId=1");
        QSignalSpy exit(h.app.get(), &StelvanApp::exitRequested);
        QElapsedTimer t;
        t.start();
        emit h.window.closeRequested();
        emit h.window.closeRequested(); // a second request does nothing more
        QVERIFY(h.app->isClosing());
        QVERIFY(!h.app->savingTake()); // no take: no overlay
        // The player page is left at once, while the 600 ms wait before the exit is still running.
        QCOMPARE(h.router.path(), QString("/library"));
        QVERIFY(exit.wait(3000));
        // 10 ms less than the wait of 600, to leave room for timer rounding.
        QVERIFY(t.elapsed() >= 590);
        QCOMPARE(exit.count(), 1);
        QCOMPARE(exit.at(0).at(0).toInt(), 0);
        QCOMPARE(h.window.calls.count("hide"), 1);
        QCOMPARE(h.recorder.stops, 0);
        // By the time the exit is requested, the database has been closed.
        QVERIFY(h.db.isClosed());
    }

    void closeElsewhereExitsAtOnce() {
        Harness h;
        auto d = h.deps();
        d.runCloudStart = false;
        // Off the player page nothing waits for the player to be left: a
        // close that waited would take this long.
        d.timings.leavePlayerWaitMs = 60'000;
        h.start(d);
        QSignalSpy exit(h.app.get(), &StelvanApp::exitRequested);
        emit h.window.closeRequested();
        // The exit may be requested during the emit itself, and wait() sees only later signals, so
        // the count is checked first. The 20 s limit is well under the 60 s a wrong wait would
        // take.
        QVERIFY(exit.count() == 1 || exit.wait(20'000));
    }

    void closeWhileRecordingWaitsForTheTake() {
        Harness h;
        auto d = h.deps();
        d.runCloudStart = false;
        d.timings.stopRecordingWaitMs = 400;
        h.recorder.recording = true;
        // The take never finishes saving, so the close must give up after its 400 ms, warn and
        // still exit.
        h.recorder.hangs = true;
        h.start(d);
        QSignalSpy exit(h.app.get(), &StelvanApp::exitRequested);
        QTest::ignoreMessage(QtWarningMsg, "[Close] stopRecording failed: timed out");
        QElapsedTimer t;
        t.start();
        emit h.window.closeRequested();
        QVERIFY(h.app->isClosing());
        QVERIFY(h.app->savingTake()); // the overlay shows
        QVERIFY(exit.wait(2000));
        QVERIFY(t.elapsed() >= 390);
        QCOMPARE(h.recorder.stops, 1);
    }

    void writesBeforeCloseReachTheFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("stelvan.sqlite");
        {
            Harness h;
            // A database outside the Harness's folder, so its file is still there to be read once
            // the Harness is gone.
            AppDatabase db(path);
            auto d = h.deps();
            d.database = &db;
            d.runCloudStart = false;
            h.start(d);
            // A write sent just before the close, not waited for.
            db.setSetting("last_played_video_id", "77");
            QSignalSpy exit(h.app.get(), &StelvanApp::exitRequested);
            emit h.window.closeRequested();
            QVERIFY(exit.count() == 1 || exit.wait(2000));
        }
        // A new connection, so the value has to come from the file.
        AppDatabase reopened(path);
        QCOMPARE(db::await(reopened.getSetting("last_played_video_id")), std::optional<QString>("77"));
    }

    // The last writes (the practice timer's stretch) reach the file before
    // the database closes, from the player and elsewhere; one that hangs
    // holds the close no longer than its bound.
    void lastWritesEndBeforeTheDatabaseCloses_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("hangs");
        QTest::newRow("from the player") << QStringLiteral("/player/3") << false;
        QTest::newRow("from the library") << QStringLiteral("/library") << false;
        QTest::newRow("a write that never ends") << QStringLiteral("/library") << true;
    }
    void lastWritesEndBeforeTheDatabaseCloses() {
        QFETCH(QString, path);
        QFETCH(bool, hangs);
        QTemporaryDir dir;
        const QString file = dir.filePath("stelvan.sqlite");
        {
            Harness h;
            AppDatabase db(file);
            auto d = h.deps();
            d.database = &db;
            d.runCloudStart = false;
            d.timings.leavePlayerWaitMs = 100;
            d.timings.lastWritesWaitMs = 500;
            // Counted because two close requests follow, and the last writes must be asked for
            // only once.
            int calls = 0;
            bool closedWhenCalled = false;
            QPromise<void> never;
            d.finishBeforeClose = [&]() -> QFuture<void> {
                ++calls;
                // Noted at the moment of the call: the last writes need a database that is still
                // open.
                closedWhenCalled = db.isClosed();
                if (hangs) {
                    // Started but never finished, so the close can only go on through its limit of
                    // 500 ms.
                    never.start();
                    return never.future();
                }
                // The write is queued only after a pause, so a close that
                // did not wait for it would lose it.
                auto promise = std::make_shared<QPromise<void>>();
                // The promise is shared by the timer and the continuation, which run after this
                // function has returned. It finishes only when the write has, so waiting for its
                // future means waiting for the write.
                promise->start();
                // The pause of 300 ms stays below the limit of 500 ms, so the rows that do not
                // hang end without a timeout.
                QTimer::singleShot(300, &db, [&db, promise] {
                    db.setSetting(QStringLiteral("last_stretch"), QStringLiteral("42")).then(&db, [promise] { promise->finish(); });
                });
                return promise->future();
            };
            h.activeProfile = 1;
            h.start(d);
            QSignalSpy done(h.app.get(), &StelvanApp::bootstrapFinished);
            QVERIFY(done.wait(3000));
            h.router.go(path);
            QSignalSpy exit(h.app.get(), &StelvanApp::exitRequested);
            if (hangs) QTest::ignoreMessage(QtWarningMsg, "[Close] the last writes failed: timed out");
            QElapsedTimer t;
            t.start();
            emit h.window.closeRequested();
            emit h.window.closeRequested();
            QVERIFY(exit.wait(5000));
            QCOMPARE(calls, 1);
            QVERIFY(!closedWhenCalled);
            QVERIFY(db.isClosed());
            if (hangs) QVERIFY(t.elapsed() >= 490);
            QCOMPARE(exit.count(), 1);
        }
        AppDatabase reopened(file);
        // In the hanging row the write was never queued, so the setting must be absent.
        QCOMPARE(db::await(reopened.getSetting("last_stretch")),
                 hangs ? std::optional<QString>() : std::optional<QString>("42"));
    }

    void terminationSignalsCloseLikeTheWindow_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM (logout, shutdown)") << int(SIGTERM);
        QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
    }
    void terminationSignalsCloseLikeTheWindow() {
        QFETCH(int, signalNumber);
        QTemporaryDir dir;
        const QString path = dir.filePath("stelvan.sqlite");
        {
            Harness h;
            AppDatabase db(path);
            auto d = h.deps();
            d.database = &db;
            d.runCloudStart = false;
            h.recorder.recording = true;
            h.start(d);
            // Must exist before the signal is sent: the default action of SIGTERM and SIGINT would
            // end the test process itself.
            platform::TerminationSignals termination;
            QVERIFY(termination.isActive());
            QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, h.app.get(),
                             [&h] { h.app->onWindowClose(); });
            QSignalSpy exit(h.app.get(), &StelvanApp::exitRequested);
            // Writes still queued when the signal comes, none waited for.
            for (int i = 0; i < 200; ++i)
                db.setSetting(QStringLiteral("queued_%1").arg(i), QString::number(i));
            // The signal goes to this very process. The close it causes runs from the event loop,
            // which exit.wait() below keeps going.
            QCOMPARE(::kill(::getpid(), signalNumber), 0);
            QVERIFY(exit.wait(5000));
            QCOMPARE(exit.first().first().toInt(), 0);
            QCOMPARE(h.recorder.stops, 1); // the running take was saved
            QCOMPARE(h.window.calls.count("hide"), 1);
        }
        AppDatabase reopened(path);
        // The first, a middle and the last of the 200 queued writes stand for the whole queue.
        for (int i : {0, 100, 199})
            QCOMPARE(db::await(reopened.getSetting(QStringLiteral("queued_%1").arg(i))),
                     std::optional<QString>(QString::number(i)));
    }

    void laterStartBringsTheWindowToFront_data() {
        QTest::addColumn<bool>("minimized");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("minimised: restored, then focused") << true << QStringList{"restore", "focus"};
        QTest::newRow("behind others: focused") << false << QStringList{"focus"};
    }
    void laterStartBringsTheWindowToFront() {
        QFETCH(bool, minimized);
        QFETCH(QStringList, expected);
        Harness h;
        auto d = h.deps();
        d.runCloudStart = false;
        h.start(d);
        QSignalSpy revealed(h.app.get(), &StelvanApp::revealed);
        QVERIFY(revealed.wait(3000));
        // Drops the calls of the start, so the list holds only what bringToFront() does.
        h.window.calls.clear();
        h.window.minimized = minimized;
        h.app->bringToFront();
        QCOMPARE(h.window.calls, expected);
        QVERIFY(!h.window.minimized);
    }

    void shareLinkAtStartOpensReceiver() {
        Harness h;
        auto d = h.deps();
        d.runCloudStart = false;
        d.initialLink = "tavlo://join/Tok_12-3";
        h.start(d);
        QTRY_COMPARE(h.router.path(), QString("/share/receive"));
        // path() leaves out the query and location() keeps it, so the token shows only here and in
        // the page's parameters.
        QCOMPARE(h.router.location(), QString("/share/receive?token=Tok_12-3"));
        QCOMPARE(h.router.pages().last().params.value("token").toString(), QString("Tok_12-3"));
    }

    void signInLinks() {
        Harness h;
        auto d = h.deps();
        d.runCloudStart = false;
        d.timings.signedInNoticeMs = 200;
        h.start(d);
        // not adopted: nothing happens
        h.app->handleIncomingUri("tavlo://auth?token=t&userUid=u");
        // adoptOAuthResult() answers false here, so the link must have no further effect.
        QTRY_COMPARE(h.cloud.calls.count("adopt"), 1);
        QVERIFY(!h.cloud.calls.contains("startSync"));
        QVERIFY(h.app->notice().isEmpty());
        // adopted: sync starts, the library shows with the notice
        h.cloud.adopt = true;
        // Set before the second link, so the router's inputs describe a signed-in user with a
        // profile when the app leads to the library.
        h.signedIn = true;
        h.activeProfile = 1;
        // Upper case on purpose: the scheme and the host are matched whatever their case.
        h.app->handleIncomingUri("TAVLO://AUTH?token=t&userUid=u&deviceUid=d");
        QTRY_COMPARE(h.app->notice(), QString("サインインしました"));
        QCOMPARE(h.cloud.calls.last(), QString("startSync"));
        QCOMPARE(h.router.path(), QString("/library"));
        // The notice goes away by itself after signedInNoticeMs, set to 200 above.
        QTRY_VERIFY(h.app->notice().isEmpty());
        // other tavlo links without a share are ignored
        const QString before = h.router.location();
        h.app->handleIncomingUri("tavlo://open/nothing");
        QCOMPARE(h.router.location(), before);
    }

    void resumeCallsSyncThenUpdateHook() {
        Harness h;
        QStringList seen;
        // Records the cloud's latest call at the moment the hook runs, so "update:resumed" proves
        // that the sync was told first.
        h.hooks.updateCheckHook = [&] { seen << "update:" + h.cloud.calls.last(); };
        auto d = h.deps();
        d.runCloudStart = false;
        h.start(d);
        h.app->onResumed();
        QCOMPARE(seen, QStringList{"update:resumed"});
    }
};

QTEST_MAIN(TestStelvanApp)
#include "tst_stelvan_app.moc"
