// Joining an account by its pairing code, in the program's own window
// (Xvfb), as a new family member's computer meets it: a fresh data folder
// that is not signed in reaches the sign-in page, its entry opens the devices
// page's scanner, a scripted camera shows the QR code that a device of the
// account shows (a generated clip: a busy scene, then the code held up), and
// the computer is signed in to that account and on the library, listed once
// among the account's devices.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "core/theme/theme_setup.h"
#include "features/player/engine/mpv_engine.h"
#include "fake_service_process.h"
#include "program_clicks.h"
#include "program_window.h"
#include "support/qr_clip.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QtTest>

using tavlo::db::await;

namespace {
constexpr int uiTimeoutMs = 30000;

/// Scrolls the scrolling area that holds `item` so that it shows, as a user
/// would before pressing it.
void scrollIntoView(QQuickItem* item) {
    for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable")) continue;
        auto* content = p->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        const qreal most = qMax<qreal>(0, p->property("contentHeight").toReal() - p->height());
        p->setProperty("contentY", qBound<qreal>(0, y - p->height() / 3, most));
        return;
    }
}
} // namespace

class TestQrJoinWindow : public QObject {
    Q_OBJECT

    tavlo::testing::FakeServiceProcess fake_;
    tavlo::testing::ProgramWindow program_;
    QElapsedTimer clock_;

    QQuickItem* waitItem(const QString& name) { return tavlo::testing::waitForItem(program_, name, uiTimeoutMs); }
    void click(QQuickItem* target) {
        QVERIFY(target);
        tavlo::testing::clickItem(program_, target);
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        tavlo::theme::applyApplicationTheme();
        QVERIFY(fake_.start());
        qputenv("TAVLO_SERVICE_URL", fake_.baseUrl().toUtf8());
        clock_.start();
    }
    void cleanupTestCase() { program_.stop(); }

    void scannedCodeSignsTheComputerInAndOpensTheLibrary() {
        // The account, signed in on another device that shows a pairing code.
        const auto [registered, account] = fake_.call(
            "POST", "/api/auth/email/register", {{"email", "mama@tavlo.test"}, {"password", "dance2024"}, {"platform", "ios"}});
        QCOMPARE(registered, 200);
        const QJsonObject owner = QJsonDocument::fromJson(account).object();
        const QByteArray ownerToken = owner.value("token").toString().toUtf8();
        const auto [issued, pairing] = fake_.call("POST", "/api/pairings", {{"ttlSec", 600}}, ownerToken);
        QCOMPARE(issued, 200);
        const QString code = QJsonDocument::fromJson(pairing).object().value("code").toString();
        QVERIFY(!code.isEmpty());

        // The computer's camera sees that screen held up to it.
        tavlo::testmedia::QrClipOptions clip;
        clip.size = QSize(640, 360);
        clip.codeSide = 200;
        clip.blankFrames = 10;
        clip.codeFrames = 90;
        const QList<QImage> frames = tavlo::testmedia::makeQrClip(QStringLiteral("tavlo-pair://") + code, clip);
        int cameraOpened = 0;
        QVERIFY(program_.start());
        program_.services->setScannerFrames([&](QObject* parent) {
            ++cameraOpened;
            return new tavlo::testmedia::ClipFrameSource(frames, clip.fps, &clock_, parent);
        });
        QSignalSpy started(program_.services->root(), &tavlo::StelvanApp::bootstrapFinished);
        program_.services->root()->start();
        QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, uiTimeoutMs);
        // The seed profile "みんな" is the one used.
        const tavlo::db::ResultSet profiles = await(program_.database->run(
            [](tavlo::db::SqlConnection& c) { return c.query(QStringLiteral("SELECT id FROM profiles LIMIT 1"), {}); }));
        QCOMPARE(profiles.rowCount(), 1);
        program_.services->activeProfile()->setId(profiles.value(0, "id").toLongLong());

        // Not signed in: the sign-in page, and on it the way to the scanner.
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("SignInPage"), uiTimeoutMs);
        QVERIFY(!program_.services->session()->signedIn());
        QQuickItem* join = waitItem(QStringLiteral("joinByQrButton"));
        QVERIFY(join);
        scrollIntoView(join);
        click(join);
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("DevicesPage"), uiTimeoutMs);
        QVERIFY(waitItem(QStringLiteral("pairingScanner")));
        QCOMPARE(cameraOpened, 1);

        // The code is read, redeemed, and the computer is on the library.
        QTRY_COMPARE_WITH_TIMEOUT(program_.topPage(), QStringLiteral("LibraryPage"), uiTimeoutMs);
        QVERIFY(program_.services->session()->signedIn());
        const tavlo::auth::AuthSession session = program_.services->session()->state().value();
        QCOMPARE(session.userUid, owner.value("userUid").toString());
        const auto redeemed = fake_.requestsTo(QStringLiteral("/api/pairings/redeem"));
        QCOMPARE(redeemed.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(redeemed.first().value("body").toString().toUtf8()).object().value("code").toString(),
                 code);
        QVERIFY(fake_.state().value("pairings").toObject().isEmpty()); // the code is used up
        // The session is stored for the next start, without its token.
        const QString stored = await(program_.database->getSetting(QStringLiteral("auth.session"))).value_or(QString());
        const QJsonObject json = QJsonDocument::fromJson(stored.toUtf8()).object();
        QCOMPARE(json.value(QStringLiteral("userUid")).toString(), session.userUid);
        QVERIFY(!json.contains(QStringLiteral("token")));

        // The account lists the other device and this computer, once.
        const auto [status, me] = fake_.call("GET", "/api/auth/me", {}, ownerToken);
        QCOMPARE(status, 200);
        QStringList platforms;
        bool thisOne = false;
        for (const QJsonValue& d : QJsonDocument::fromJson(me).object().value("devices").toArray()) {
            platforms << d.toObject().value("platform").toString();
            thisOne = thisOne || d.toObject().value("deviceUid").toString() == session.deviceUid;
        }
        platforms.sort();
        QCOMPARE(platforms, (QStringList{"ios", "windows"}));
        QVERIFY(thisOne);
    }
};

int main(int argc, char** argv) {
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    TestQrJoinWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qr_join_window.moc"
