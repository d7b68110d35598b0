// The devices page in the program's own window (Xvfb), signed in with the
// fake service: the account's devices from /devices, a pairing QR code
// read back from the screen, and the scanners of both scanning pages
// saying plainly that this machine has no camera.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "core/qr/qr_code.h"
#include "core/qr/quick/camera_frame_source.h"
#include "core/theme/theme_setup.h"
#include "features/player/engine/mpv_engine.h"
#include "program_clicks.h"
#include "program_window.h"
#include "signed_in_service.h"

#include <QCameraDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QQuickItem>
#include <QtTest>

namespace {
// An upper bound, not a delay: the QTRY checks return as soon as their condition holds, so the
// long value costs time only when a check fails.
constexpr int uiTimeoutMs = 30000;
} // namespace

// Both tests share the one program started and signed in by initTestCase. Each goes to its own
// page through the router first, so neither depends on where the other left the window.
class TestDevicesWindow : public QObject {
    Q_OBJECT
    tavlo::testing::SignedInService service_;
    // Declared after service_, so it is destroyed first and the service outlives the program that
    // talks to it.
    tavlo::testing::ProgramWindow program_;

    void click(QQuickItem* target) {
        // A null target fails here and returns from this helper only; the calling test goes on
        // with the failure recorded.
        QVERIFY(target);
        tavlo::testing::clickItem(program_, target);
    }
    QQuickItem* waitItem(const QString& name) { return tavlo::testing::waitForItem(program_, name, uiTimeoutMs); }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        tavlo::theme::applyApplicationTheme();
        // This connection is closed again before the program starts, so the seeding and the
        // program do not hold the database open together.
        tavlo::db::AppDatabase seed;
        const QString signInError = service_.start(&seed);
        QVERIFY2(signInError.isEmpty(), qPrintable(signInError));
        QVERIFY(seed.close());
        QVERIFY(program_.start());
        // The spy is attached before start(), so even an early signal is counted.
        QSignalSpy started(program_.services->root(), &tavlo::StelvanApp::bootstrapFinished);
        program_.services->root()->start();
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, uiTimeoutMs);
        const tavlo::db::ResultSet profiles = tavlo::db::await(program_.database->run(
            [](tavlo::db::SqlConnection& c) { return c.query(QStringLiteral("SELECT id FROM profiles LIMIT 1"), {}); }));
        // LIMIT 1 caps the result, so this checks that a profile exists at all before row 0 is
        // read.
        QCOMPARE(profiles.rowCount(), 1);
        program_.services->activeProfile()->setId(profiles.value(0, "id").toLongLong());
    }
    void cleanupTestCase() { program_.stop(); }

    void devicesAndAPairingCodeOnScreen() {
        program_.services->router()->go(QStringLiteral("/devices"));
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("DevicesPage"), uiTimeoutMs);
        QCOMPARE(waitItem("deviceTitle")->property("text").toString(), QStringLiteral("Windows PC"));
        QVERIFY(waitItem("thisDeviceChip"));
        // item() does not wait, so this absence means something only after the title and chip
        // above have appeared.
        QVERIFY(!program_.item("revokeButton"));

        click(waitItem("pairingButton"));
        QVERIFY(waitItem("pairingQr"));
        const QJsonObject pairings = service_.fake().state().value("pairings").toObject();
        // Exactly one pairing, so keys().first() below can only be the code on the screen.
        QCOMPARE(pairings.size(), 1);
        QImage screen;
        // The comma expression grabs a new frame on each poll and keeps it, so the image decoded
        // below is the one that passed.
        QTRY_VERIFY_WITH_TIMEOUT((screen = program_.window->grabWindow(), tavlo::qr::decodeQrCode(screen).has_value()),
                                 uiTimeoutMs);
        QCOMPARE(*tavlo::qr::decodeQrCode(screen), "tavlo-pair://" + pairings.keys().first());
        click(waitItem("pairingCloseButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!program_.item("pairingQr"), uiTimeoutMs);
    }

    void scannersSayThereIsNoCamera() {
        if (!QMediaDevices::videoInputs().isEmpty()) QSKIP("this machine has a camera");
        const QString noCamera = QString::fromUtf8(tavlo::qr::CameraFrameSource::noCameraMessage);
        program_.services->router()->go(QStringLiteral("/share/receive"));
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("ShareReceiverPage"), uiTimeoutMs);
        click(waitItem("scanButton"));
        // The item is looked up and its text read anew on every poll, so a message set after the
        // item appears is still seen.
        QTRY_COMPARE_WITH_TIMEOUT(waitItem("scannerError")->property("text").toString(), noCamera, uiTimeoutMs);
        click(waitItem("closeScannerButton"));
        QVERIFY(waitItem("importButton"));
    }
};

int main(int argc, char** argv) {
    // prepareProcess() runs before the application object exists and configureApplication() after
    // it, which is why main is written out here.
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    TestDevicesWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_devices_window.moc"
