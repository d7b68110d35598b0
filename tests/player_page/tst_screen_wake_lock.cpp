// Keeping the display awake over a private session bus with a stand-in
// screensaver service: Inhibit on the first request, UnInhibit with its
// cookie on release, quick toggles settling on the last wish, and a desktop
// without the service logged once and left alone.

#include "core/platform/screen_wake_lock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using tavlo::platform::DesktopScreenWakeLock;

namespace {

QStringList logLines;
QtMessageHandler previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("[ScreenWakeLock]"))) logLines << message;
    previous(type, context, message);
}

} // namespace

/// The desktop's screensaver, as far as inhibition goes.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    QStringList calls;
    QSet<uint> held;
    uint nextCookie = 41;

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        calls << QStringLiteral("Inhibit %1").arg(application);
        Q_UNUSED(reason);
        held.insert(++nextCookie);
        return nextCookie;
    }
    void UnInhibit(uint cookie) {
        calls << QStringLiteral("UnInhibit %1").arg(cookie);
        held.remove(cookie);
    }
};

class TestScreenWakeLock : public QObject {
    Q_OBJECT
    QProcess daemon_;
    FakeScreenSaver saver_;

private slots:
    void initTestCase() {
        previous = qInstallMessageHandler(collect);
        daemon_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(daemon_.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine(), 10000);
        const QByteArray address = daemon_.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        QVERIFY(QDBusConnection::sessionBus().isConnected());
    }

    void cleanupTestCase() {
        daemon_.kill();
        daemon_.waitForFinished(5000);
        qInstallMessageHandler(previous);
    }

    // First, while no screensaver service runs.
    void withoutServiceLogsOnce() {
        logLines.clear();
        DesktopScreenWakeLock lock;
        QSignalSpy settled(&lock, &DesktopScreenWakeLock::settled);
        lock.keepAwake(true);
        QVERIFY(settled.wait(10000));
        QVERIFY(lock.isKeptAwake());
        QVERIFY(!lock.cookie());
        lock.keepAwake(false);
        lock.keepAwake(true);
        QTest::qWait(200);
        QCOMPARE(settled.count(), 1); // no further calls
        QCOMPARE(logLines.size(), 1);
        QVERIFY(logLines.first().contains("no screensaver service"));
    }

    void inhibitAndRelease() {
        auto bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver_, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        saver_.calls.clear();
        DesktopScreenWakeLock lock;
        QSignalSpy settled(&lock, &DesktopScreenWakeLock::settled);
        lock.keepAwake(true);
        lock.keepAwake(true); // once is enough
        QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 1, 10000);
        QCOMPARE(saver_.calls, QStringList{"Inhibit Tavlo"});
        QCOMPARE(lock.cookie(), std::optional<uint>(42));
        lock.keepAwake(false);
        QTRY_COMPARE_WITH_TIMEOUT(settled.count(), 2, 10000);
        QCOMPARE(saver_.calls, (QStringList{"Inhibit Tavlo", "UnInhibit 42"}));
        QVERIFY(saver_.held.isEmpty());
        QVERIFY(!lock.cookie());
    }

    // Play and pause in quick succession, before the desktop answers: the
    // last wish wins and no inhibition is left behind.
    void quickTogglesSettle_data() {
        QTest::addColumn<QList<bool>>("wishes");
        QTest::addColumn<bool>("heldAtEnd");
        QTest::newRow("on off") << QList<bool>{true, false} << false;
        QTest::newRow("on off on") << QList<bool>{true, false, true} << true;
        QTest::newRow("on off on off") << QList<bool>{true, false, true, false} << false;
    }
    void quickTogglesSettle() {
        QFETCH(QList<bool>, wishes);
        QFETCH(bool, heldAtEnd);
        DesktopScreenWakeLock lock;
        for (bool on : wishes)
            lock.keepAwake(on);
        QTRY_COMPARE_WITH_TIMEOUT(saver_.held.size(), heldAtEnd ? 1 : 0, 10000);
        QTest::qWait(300); // answers still in flight would change it
        QCOMPARE(saver_.held.size(), heldAtEnd ? 1 : 0);
        QCOMPARE(lock.cookie().has_value(), heldAtEnd);
    }

    void destructionReleases() {
        {
            DesktopScreenWakeLock lock;
            QSignalSpy settled(&lock, &DesktopScreenWakeLock::settled);
            lock.keepAwake(true);
            QVERIFY(settled.wait(10000));
            QCOMPARE(saver_.held.size(), 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(saver_.held.isEmpty(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestScreenWakeLock)
#include "tst_screen_wake_lock.moc"
