// Starts the built program in a real window (under Xvfb with openbox) and
// checks what the window manager sees.

#include "core/db/app_database.h"
#include "fake_service_process.h"
#include "features/auth/token_store.h"
#include "seed_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

/// The X window id of the program's top-level window, once it is mapped.
QString findWindow() {
    const QString ids = run("xdotool", {"search", "--onlyvisible", "--name", "^Tavlo$"});
    return ids.split('\n', Qt::SkipEmptyParts).value(0);
}

/// Waits up to `ms` for the window to be mapped; empty when it never is.
QString waitForWindow(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        const QString id = findWindow();
        if (!id.isEmpty()) return id;
        QTest::qWait(200);
    }
    return {};
}

QString netWmState(const QString& id) {
    return run("xprop", {"-id", id, "_NET_WM_STATE"});
}

struct Program {
    QTemporaryDir data;
    QTemporaryDir runtime; // each program its own runtime folder (and instance socket)
    QProcess process;

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data.path());
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        return env;
    }

    /// A signed-in session of the fake service, stored as the program
    /// stores it (the token in the test's private keyring), so the program
    /// starts signed in.
    void signIn() {
        tavlo::db::AppDatabase db(data.filePath("tavlo/stelvan.sqlite"));
        tavlo::db::await(db.ensureOpen());
        tavlo::auth::KeychainTokenStore tokens(tavlo::auth::dataFolderOf(db.filePath()));
        const auto outcome = tavlo::seed::seedSignedInSession(&db, &tokens, "family@tavlo.test", "dance2024");
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        db.close();
    }
    void seed(const QString& key, const QString& value) {
        tavlo::db::AppDatabase db(data.filePath("tavlo/stelvan.sqlite"));
        tavlo::db::await(db.setSetting(key, value));
    }
    void start() {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(TAVLO_EXECUTABLE, {});
        QVERIFY(process.waitForStarted());
    }
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
};

} // namespace

class TestRealWindow : public QObject {
    Q_OBJECT
    tavlo::testing::FakeServiceProcess fake_;
private slots:
    void initTestCase() {
        // The programs talk to the fake service.
        QVERIFY(fake_.start());
        qputenv("TAVLO_SERVICE_URL", fake_.baseUrl().toUtf8());
    }

    void appearsMaximizedAndClosesWithZero() {
        Program p;
        p.signIn();
        p.start();
        const QString id = waitForWindow(30000);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(netWmState(id).contains("_NET_WM_STATE_MAXIMIZED_HORZ"), 5000);
        QVERIFY(netWmState(id).contains("_NET_WM_STATE_MAXIMIZED_VERT"));
        QVERIFY(!netWmState(id).contains("_NET_WM_STATE_FULLSCREEN"));
        QVERIFY(run("xprop", {"-id", id, "WM_NAME"}).contains("\"Tavlo\""));
        // The database was created at the current schema.
        {
            tavlo::db::AppDatabase db(p.data.filePath("tavlo/stelvan.sqlite"));
            const int version = tavlo::db::await(db.run([](tavlo::db::SqlConnection& c) { return tavlo::db::userVersion(c); }));
            QCOMPARE(version, tavlo::db::schema::version);
        }
        // A close request through the window manager ends the process with 0.
        run("wmctrl", {"-i", "-c", id});
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
    }

    void kioskModeStartsFullScreen() {
        Program p;
        p.signIn();
        p.seed("kiosk_mode", "true");
        p.start();
        const QString id = waitForWindow(30000);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(netWmState(id).contains("_NET_WM_STATE_FULLSCREEN"), 5000);
        run("wmctrl", {"-i", "-c", id});
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitCode(), 0);
    }

    void databaseErrorWindowClosedByTheWindowManagerEndsTheRun() {
        Program p;
        QDir().mkpath(p.data.filePath("tavlo"));
        {
            QFile garbage(p.data.filePath("tavlo/stelvan.sqlite"));
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(4096, 'x'));
        }
        p.start();
        const QString id = waitForWindow(30000);
        QVERIFY(!id.isEmpty());
        run("wmctrl", {"-i", "-c", id});
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 1);
        // The file is left as it was.
        QCOMPARE(QFileInfo(p.data.filePath("tavlo/stelvan.sqlite")).size(), 4096);

        // The lock went with it: the next start is the running one and shows its window.
        QVERIFY(QFile::remove(p.data.filePath("tavlo/stelvan.sqlite")));
        p.start();
        const QString next = waitForWindow(30000);
        QVERIFY(!next.isEmpty());
        QVERIFY(p.process.state() == QProcess::Running);
        run("wmctrl", {"-i", "-c", next});
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitCode(), 0);
    }

    void secondStartRaisesAMinimisedWindow() {
        Program p;
        p.signIn();
        p.start();
        const QString id = waitForWindow(30000);
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(netWmState(id).contains("_NET_WM_STATE_MAXIMIZED_HORZ"), 5000);
        run("xdotool", {"windowminimize", id});
        QTRY_VERIFY_WITH_TIMEOUT(netWmState(id).contains("_NET_WM_STATE_HIDDEN"), 5000);
        QProcess second;
        second.setProcessEnvironment(p.environment());
        second.start(TAVLO_EXECUTABLE, {});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!netWmState(id).contains("_NET_WM_STATE_HIDDEN"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getactivewindow"}).trimmed(), id, 5000);
    }

    void terminationSignalEndsWithZero() {
        Program p;
        p.signIn();
        p.start();
        QVERIFY(!waitForWindow(30000).isEmpty());
        p.process.terminate(); // SIGTERM
        QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
    }

    void secondStartHandsOverAndEnds() {
        Program p;
        p.signIn();
        p.start();
        // The running instance listens before its window shows.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(p.runtime.filePath("tavlo-instance")), 15000);
        QProcess second;
        second.setProcessEnvironment(p.environment());
        second.start(TAVLO_EXECUTABLE, {"tavlo://join/abc123"});
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        QTest::qWait(300);
        QVERIFY(p.process.state() == QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestRealWindow)
#include "tst_real_window.moc"
