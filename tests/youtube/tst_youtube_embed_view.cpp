// The YouTube view in a real window under Xvfb, with Qt WebEngine, against
// the stand-in player page on a loopback server: the controller's commands
// reach the page, the page's ticks drive the controller (position, A-B
// repeat, advertisements), and the error, never-ready and no-duration cases.

#include "core/config/service_config.h"
#include "core/widgets/ui_plugins.h"
#include "features/player/youtube/web_engine_sandbox.h"
#include "features/player/youtube/youtube_embed_bridge.h"
#include "player_page_server.h"
#include "youtube_player_fixture.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <memory>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Tavlo_Player_YoutubePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)

using namespace tavlo;
using tavlo::player::youtube::YoutubeEmbedBridge;
using tavlo::tests::PlayerPageServer;
using tavlo::tests::YoutubePlayerFixture;
using Face = YoutubeEmbedBridge::Face;

namespace {
constexpr int pageTimeoutMs = 30000;

/// What the start wrote while it prepared the web engine.
QStringList startLog;
QtMessageHandler previousHandler = nullptr;
void keepStartLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    startLog << message;
    if (previousHandler) previousHandler(type, context, message);
}
} // namespace

class TestYoutubeEmbedView : public QObject {
    Q_OBJECT

    PlayerPageServer server{QStringLiteral(TAVLO_YT_PAGE_FILE)};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    struct View {
        std::unique_ptr<YoutubePlayerFixture> player;
        std::unique_ptr<QQuickItem> item;
        YoutubeEmbedBridge* bridge = nullptr;
        player::PlayerController& controller() { return *player->controller; }
    };

    View makeView(const QString& youtubeId, std::optional<qint64> a = {}, std::optional<qint64> b = {}) {
        View v;
        v.player = std::make_unique<YoutubePlayerFixture>(youtubeId, a, b);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Tavlo.Player.Youtube\nYoutubeEmbedView { width: 640; height: 360 }\n",
                          QUrl(QStringLiteral("qrc:/test/View.qml")));
        if (component.isError()) qFatal("%s", qPrintable(component.errorString()));
        QObject* object = component.createWithInitialProperties(
            {{"controller", QVariant::fromValue(v.player->controller.get())}, {"youtubeId", youtubeId}});
        if (!object) qFatal("%s", qPrintable(component.errorString()));
        v.item.reset(qobject_cast<QQuickItem*>(object));
        v.item->setParentItem(window->contentItem());
        v.bridge = v.item->property("bridge").value<YoutubeEmbedBridge*>();
        return v;
    }

    QObject* webView(const View& v) const { return v.item->findChild<QObject*>(QStringLiteral("youtubeWebView")); }

private slots:
    void initTestCase() {
        QVERIFY(server.listen());
        qputenv(config::serviceUrlVariable, server.baseUrl().toString().toUtf8());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 360);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanupTestCase() { window.reset(); }

    // Run as root, the start turns the sandbox off and says so; every page
    // of these tests then loads in a process that goes on.
    void sandboxOffOnlyForRoot() {
        const QString line = QStringLiteral("[YoutubeView] running as root: the web engine's sandbox is turned off");
        if (::geteuid() == 0) {
            QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
            QCOMPARE(startLog.count(line), 1);
            View v = makeView(QStringLiteral("abcdefghijk"));
            QTRY_COMPARE_WITH_TIMEOUT(v.bridge->face(), Face::Ready, pageTimeoutMs);
        } else {
            QVERIFY(qgetenv("QTWEBENGINE_DISABLE_SANDBOX").isEmpty());
            QVERIFY(!startLog.contains(line));
        }
    }

    void sandboxDecision_data() {
        QTest::addColumn<bool>("root");
        QTest::addColumn<QByteArray>("disableVariable");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("turnedOff");
        QTest::newRow("a user") << false << QByteArray() << QByteArray() << false;
        QTest::newRow("root") << true << QByteArray() << QByteArray() << true;
        QTest::newRow("root, other flags") << true << QByteArray() << QByteArray("--disable-gpu --no-sandboxing") << true;
        QTest::newRow("root, already off by the variable") << true << QByteArray("1") << QByteArray() << false;
        QTest::newRow("root, already off by a flag") << true << QByteArray() << QByteArray(" --disable-gpu  --no-sandbox") << false;
    }
    void sandboxDecision() {
        QFETCH(bool, root);
        QFETCH(QByteArray, disableVariable);
        QFETCH(QByteArray, flags);
        QFETCH(bool, turnedOff);
        QCOMPARE(player::youtube::sandboxMustBeTurnedOff(root, disableVariable, flags), turnedOff);
    }

    void emptyIdLoadsNothing() {
        View v = makeView(QString());
        QCOMPARE(v.bridge->face(), Face::NoId);
        auto* text = v.item->findChild<QQuickItem*>(QStringLiteral("youtubeNoId"));
        QVERIFY(text);
        QVERIFY(text->isVisible());
        QCOMPARE(text->property("text").toString(), QStringLiteral("この動画の YouTube 情報が見つかりません"));
        QTest::qWait(300);
        QVERIFY(!webView(v));
    }

    // Ready re-applies rate, volume, position (the A mark) and play; every
    // later command arrives in the page with its number format.
    void commandsReachThePage() {
        View v = makeView(QStringLiteral("okVideo0001"), 3000, 50000);
        QVERIFY(webView(v));
        QTRY_VERIFY_WITH_TIMEOUT(v.bridge->ready(), pageTimeoutMs);
        const QString id = QStringLiteral("okVideo0001");
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id), (QStringList{"rate 1", "volume 100", "seek 3", "play"}), pageTimeoutMs);
        QCOMPARE(v.controller().duration(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().isPlaying() && v.controller().position() > 3200, pageTimeoutMs);

        v.controller().pause();
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id).last(), QStringLiteral("pause"), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!v.controller().isPlaying(), pageTimeoutMs);
        v.controller().seekTo(12345);
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id).last(), QStringLiteral("seek 12.345"), pageTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(v.controller().position(), 12345, pageTimeoutMs);
        v.controller().setSpeed(0.9);
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id).last(), QStringLiteral("rate 1"), pageTimeoutMs);
        v.controller().setSpeed(1.6);
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id).last(), QStringLiteral("rate 1.5"), pageTimeoutMs);
        QCOMPARE(v.controller().speed(), 1.5);
        v.controller().setVolume(55.5);
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id).last(), QStringLiteral("volume 56"), pageTimeoutMs);
        v.controller().play();
        QTRY_COMPARE_WITH_TIMEOUT(server.callsOf(id).last(), QStringLiteral("play"), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().isPlaying() && v.controller().position() > 12600, pageTimeoutMs);
    }

    // The page's ticks reach B; the controller pauses, seeks back to A and plays.
    void abRepeatTurnsBack() {
        const QString id = QStringLiteral("abVideo0001");
        View v = makeView(id, 1000, 2000);
        QTRY_VERIFY_WITH_TIMEOUT(v.bridge->ready(), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(server.callsOf(id).count(QStringLiteral("seek 1")) >= 3, pageTimeoutMs);
        const QStringList calls = server.callsOf(id);
        const int firstRestart = int(calls.indexOf(QStringLiteral("pause")));
        QVERIFY(firstRestart > 0);
        QCOMPARE(calls.mid(firstRestart, 3), (QStringList{"pause", "seek 1", "play"}));
        // The page never got far past B before it was paused.
        for (const auto& call : std::as_const(server.calls))
            if (call.vid == id && call.call == QLatin1String("pause"))
                QVERIFY2(call.pagePosition < 2.4, qPrintable(QString::number(call.pagePosition)));
    }

    void advertisementIsNotContent() {
        const QString id = QStringLiteral("advertPhase");
        View v = makeView(id);
        QTRY_VERIFY_WITH_TIMEOUT(v.bridge->ready(), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().isPlaying() && !v.controller().ytContentActive(), pageTimeoutMs);
        QCOMPARE(v.controller().position(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().ytContentActive() && v.controller().position() > 200, pageTimeoutMs);
    }

    void errorFace() {
        View v = makeView(QStringLiteral("errorVideo1"));
        QTRY_COMPARE_WITH_TIMEOUT(v.bridge->face(), Face::Error, pageTimeoutMs);
        QCOMPARE(v.bridge->errorText(), QStringLiteral("この動画は埋め込み再生できません (コード 150)"));
        auto* text = v.item->findChild<QQuickItem*>(QStringLiteral("youtubeError"));
        QVERIFY(text && text->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!webView(v), pageTimeoutMs);
    }

    void noDurationLeavesLengthAlone() {
        View v = makeView(QStringLiteral("noDuration1"));
        QTRY_VERIFY_WITH_TIMEOUT(v.bridge->ready(), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().isPlaying(), pageTimeoutMs);
        QCOMPARE(v.controller().duration(), 0);
    }

    // The page may neither open windows nor take the view elsewhere.
    void staysOnThePage() {
        View v = makeView(QStringLiteral("leavesPage1"));
        QTRY_VERIFY_WITH_TIMEOUT(v.bridge->ready(), pageTimeoutMs);
        const QUrl page = v.bridge->pageUrl();
        const qint64 before = v.controller().position();
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().position() > before + 1500, pageTimeoutMs); // ticks still come
        QCOMPARE(webView(v)->property("url").toUrl(), page);
        QVERIFY2(server.others.isEmpty(), qPrintable(server.others.join(QLatin1Char(' '))));
        QCOMPARE(v.bridge->face(), Face::Ready);
    }

    // The page's messages arrive in every form a page may use to call a
    // handler named tavloYt: the view leaves its spinner on the page's ready
    // (with its duration) and follows its ticks.
    void pagePostsInEveryForm_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("tavloYt(obj)") << QStringLiteral("postsByFunc");
        QTest::newRow("tavloYt.postMessage(obj)") << QStringLiteral("postsByPost");
        QTest::newRow("tavloYt.postMessage(JSON text)") << QStringLiteral("postsByText");
        QTest::newRow("chrome.webview.postMessage(obj)") << QStringLiteral("postsByWebV");
        QTest::newRow("tavloHost.callHandler") << QStringLiteral("postsByHost");
    }
    void pagePostsInEveryForm() {
        QFETCH(QString, id);
        View v = makeView(id);
        QTRY_COMPARE_WITH_TIMEOUT(v.bridge->face(), Face::Ready, pageTimeoutMs);
        QCOMPARE(v.controller().duration(), 60000);
        auto* spinner = v.item->findChild<QQuickItem*>(QStringLiteral("youtubeSpinner"));
        QVERIFY(spinner && !spinner->isVisible());
        const qint64 before = v.controller().position();
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().position() > before + 500, pageTimeoutMs); // ticks of the playing page
    }

    // A frame of another origin inside the page (the video site's player, an
    // advert) cannot post to the bridge.
    void framesCannotPost() {
        const QString id = QStringLiteral("framePosts1");
        View v = makeView(id);
        QTRY_VERIFY_WITH_TIMEOUT(v.bridge->ready(), pageTimeoutMs);
        // The frame has run its attempts once it has written down whether it sees a transport.
        QTRY_VERIFY_WITH_TIMEOUT(server.callsOf(id).contains(QStringLiteral("frame has transport")) ||
                                     server.callsOf(id).contains(QStringLiteral("frame has no transport")),
                                 pageTimeoutMs);
        const qint64 before = v.controller().position();
        QTRY_VERIFY_WITH_TIMEOUT(v.controller().position() > before + 1000, pageTimeoutMs); // ticks still come
        QCOMPARE(v.bridge->face(), Face::Ready);
        QVERIFY(v.bridge->errorText().isEmpty());
        const QStringList calls = server.callsOf(id);
        for (const char* reached : {"frame reached top", "frame has host", "frame has tavloYt", "frame has webview",
                                    "frame has transport", "frame posted"})
            QVERIFY2(!calls.contains(QLatin1String(reached)), reached);
    }

    // The service cannot be reached: the load error face, no web view.
    void unreachableService() {
        qputenv(config::serviceUrlVariable, "http://127.0.0.1:1");
        View v = makeView(QStringLiteral("okVideo0002"));
        qputenv(config::serviceUrlVariable, server.baseUrl().toString().toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(v.bridge->face(), Face::Error, pageTimeoutMs);
        QCOMPARE(v.bridge->errorText(), QStringLiteral("プレーヤーを読み込めませんでした。インターネット接続を確認してください"));
        QTRY_VERIFY_WITH_TIMEOUT(!webView(v), pageTimeoutMs);
    }

    // A page that never says ready is loaded again after 12 s, spinner kept.
    void neverReadyReloads() {
        View v = makeView(QStringLiteral("neverReady1"));
        const int before = server.pageLoads;
        QTRY_VERIFY_WITH_TIMEOUT(server.pageLoads >= before + 1, pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(server.pageLoads >= before + 2, YoutubeEmbedBridge::readyWatchdogMs + pageTimeoutMs);
        QCOMPARE(v.bridge->face(), Face::Loading);
        auto* spinner = v.item->findChild<QQuickItem*>(QStringLiteral("youtubeSpinner"));
        QVERIFY(spinner && spinner->isVisible());
    }
};

int main(int argc, char** argv) {
    // Under Xvfb without a GPU. The tests run as root, as the program may: the
    // program's own start decides about the sandbox, as in every run.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage");
    previousHandler = qInstallMessageHandler(keepStartLog);
    player::youtube::prepareWebEngineSandbox();
    qInstallMessageHandler(previousHandler);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    TestYoutubeEmbedView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_youtube_embed_view.moc"
