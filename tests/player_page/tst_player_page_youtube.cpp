// The player page with a YouTube item, in a real window under Xvfb with Qt
// WebEngine against the stand-in player page on a loopback server: the
// YouTube view shows in its 16:9 slot instead of the picture, its bridge
// drives the page's controller (ready, ticks) and the controls bar's play
// button reaches the page; the next, local item takes the view away again.

#include "page_window_rig.h"

#include "core/config/service_config.h"
#include "features/player/youtube/youtube_embed_bridge.h"
#include "player_page_server.h"

#include <QGuiApplication>
#include <QPointer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace playertest;
using tavlo::player::youtube::YoutubeEmbedBridge;
using tavlo::tests::PlayerPageServer;

namespace {

constexpr int pageTimeoutMs = 30000;
const QString youtubeId = QStringLiteral("okVideo0001");
const QString secondYoutubeId = QStringLiteral("okVideo0002");

QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

class TestPlayerPageYoutube : public QObject, public PageWindowRig {
    Q_OBJECT

    PlayerPageServer server_{QStringLiteral(TAVLO_YT_PAGE_FILE)};

private slots:
    void initTestCase() {
        QVERIFY(server_.listen());
        qputenv(tavlo::config::serviceUrlVariable, server_.baseUrl().toString().toUtf8());
        const qint64 lesson = addVideo(
            *db_, {.title = QStringLiteral("YouTube レッスン"), .kind = QStringLiteral("youtube_embed"), .youtubeId = youtubeId});
        const qint64 second = addVideo(
            *db_, {.title = QStringLiteral("second"), .kind = QStringLiteral("youtube_embed"), .youtubeId = secondYoutubeId});
        const qint64 local =
            addLocalVideo(*db_, QStringLiteral("local"), QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4"));
        const qint64 playlist = addPlaylist(*db_, QStringLiteral("list"));
        addToPlaylist(*db_, playlist, lesson, 0);
        addToPlaylist(*db_, playlist, second, 1);
        addToPlaylist(*db_, playlist, local, 2);
        // The bars stay put while the test presses them.
        putSetting(*db_, QStringLiteral("auto_hide_mode"), QStringLiteral("off"));

        openPage(lesson, playlist);
    }

    void cleanupTestCase() { closePage(); }

    // The view takes the picture's place, at 16:9 inside its slot, and the
    // page's ready and ticks run the controller: rate, volume and play go
    // out, the position comes back.
    void viewShowsAndDrivesTheController() {
        QTRY_VERIFY_WITH_TIMEOUT(pc_->isYoutube(), pageTimeoutMs);
        QCOMPARE(pc_->youtubeId(), youtubeId);
        QQuickItem* view = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((view = item("youtubeView")) != nullptr, pageTimeoutMs);
        QVERIFY(view->isVisible());
        QVERIFY(!item("picture")->isVisible());
        QQuickItem* slot = item("youtubeSlot");
        QVERIFY(slot->isAncestorOf(view));
        QTRY_COMPARE_WITH_TIMEOUT(sceneRect(view), sceneRect(slot), pageTimeoutMs);
        QVERIFY(view->width() > 300);
        QVERIFY(qAbs(view->width() / view->height() - 16.0 / 9.0) < 0.01);
        QVERIFY(sceneRect(item("videoArea")).contains(sceneRect(view)));

        auto* bridge = view->property("bridge").value<YoutubeEmbedBridge*>();
        QVERIFY(bridge);
        QCOMPARE(bridge->controller(), pc_->player());
        QCOMPARE(bridge->youtubeId(), youtubeId);
        QTRY_VERIFY_WITH_TIMEOUT(bridge->ready(), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(server_.callsOf(youtubeId).contains(QStringLiteral("play")), pageTimeoutMs);
        const QStringList calls = server_.callsOf(youtubeId);
        QCOMPARE(calls.first(), QStringLiteral("rate 1"));
        QVERIFY2(calls.at(1).startsWith(QStringLiteral("volume ")), qPrintable(calls.join(QLatin1Char(','))));
        PlayerController* player = pc_->player();
        QCOMPARE(player->duration(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(player->isPlaying() && player->position() > 500, pageTimeoutMs);
        QVERIFY(pc_->contentActive());
    }

    // The view's slot is inset 8 / 64 / 96 and, at the bottom, 16, or 88
    // once the video has a note, so that its telops show below the picture;
    // the 16:9 view is centred in what is left.
    void insetLeavesRoomForTelops() {
        QQuickItem* slot = item("youtubeSlot");
        QQuickItem* layer = slot->parentItem();
        auto expected = [&](double bottom) {
            const double availW = layer->width() - 8 - 96, availH = layer->height() - 64 - bottom;
            const double w = std::min(availW, availH * 16 / 9), h = w * 9 / 16;
            return QRectF(8 + (availW - w) / 2, 64 + (availH - h) / 2, w, h);
        };
        auto slotRect = [&] { return QRectF(slot->x(), slot->y(), slot->width(), slot->height()); };
        // Without the side panel the area is wide enough for the height to
        // limit the view, so that the bottom inset shows as it is.
        pc_->closeSidePanel();
        QTRY_VERIFY_WITH_TIMEOUT(!item("sidePanelSlot")->isVisible(), pageTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(layer->width(), page_->width(), pageTimeoutMs);
        QVERIFY(layer->height() > 300);
        QTRY_COMPARE_WITH_TIMEOUT(slotRect(), expected(16), pageTimeoutMs);
        QVERIFY2(qAbs(layer->height() - slotRect().bottom() - 16) < 0.5,
                 qPrintable(QStringLiteral("%1 x %2").arg(layer->width()).arg(layer->height())));

        const qint64 video = pc_->player()->state().video()->id;
        const qint64 note = wait(db_->run([video](SqlConnection& c) {
            auto row = tavlo::db::VideoNotesCompanion::insert(video, QStringLiteral("右手"));
            row.positionMs = 1000;
            return c.insert(row);
        }));
        QTRY_COMPARE_WITH_TIMEOUT(slotRect(), expected(88), pageTimeoutMs);
        QVERIFY(qAbs(layer->height() - slotRect().bottom() - 88) < 0.5);
        QQuickItem* view = item("youtubeView");
        QTRY_COMPARE_WITH_TIMEOUT(sceneRect(view), sceneRect(slot), pageTimeoutMs);

        wait(db_->run([note](SqlConnection& c) { c.deleteWhere(tavlo::db::schema::videoNotes(), QStringLiteral("id = ?"), {note}); }));
        QTRY_COMPARE_WITH_TIMEOUT(slotRect(), expected(16), pageTimeoutMs);
        pc_->toggleSidePanel();
        QTRY_VERIFY_WITH_TIMEOUT(item("sidePanelSlot")->isVisible(), pageTimeoutMs);
    }

    // The real bar's play button goes through the controller to the page.
    // With the command tips turned off the bar's tips stay out of the way.
    void barButtonReachesThePage() {
        QQuickItem* bar = item("fullControlsBar");
        QVERIFY(bar && bar->isVisible());
        QVERIFY(bar->property("tipsEnabled").toBool());
        ui().setVoiceCommandTipsEnabled(false);
        QVERIFY(!bar->property("tipsEnabled").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(item("controlsRegion")->height(), bar->implicitHeight(), pageTimeoutMs);
        QQuickItem* button = bar->findChild<QQuickItem*>(QStringLiteral("playPauseButton"));
        QVERIFY(button && button->isVisible());
        const int pausesBefore = int(server_.callsOf(youtubeId).count(QStringLiteral("pause")));
        QSignalSpy clicks(button, SIGNAL(clicked()));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, sceneRect(button).center().toPoint());
        QCOMPARE(clicks.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server_.callsOf(youtubeId).count(QStringLiteral("pause")), pausesBefore + 1, pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!pc_->player()->isPlaying(), pageTimeoutMs);
        const qint64 stoppedAt = pc_->player()->position();
        QTest::mouseClick(&window_, Qt::LeftButton, {}, sceneRect(button).center().toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(server_.callsOf(youtubeId).last(), QStringLiteral("play"), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(pc_->player()->isPlaying() && pc_->player()->position() > stoppedAt + 300, pageTimeoutMs);
    }

    // A control greyed for YouTube items says why in the page's snackbar.
    void greyedControlShowsItsReason() {
        QQuickItem* rotate = item("fullControlsBar")->findChild<QQuickItem*>(QStringLiteral("rotateButton"));
        QVERIFY(rotate && rotate->isVisible());
        QTest::mouseClick(&window_, Qt::LeftButton, {}, sceneRect(rotate).center().toPoint());
        QQuickItem* snackbar = item("pageSnackbar");
        QVERIFY(snackbar);
        QTRY_VERIFY_WITH_TIMEOUT(snackbar->property("shown").toBool(), pageTimeoutMs);
        QCOMPARE(snackbar->property("text").toString(), QStringLiteral("YouTube 動画では「回転」は使えません"));
        QVERIFY(snackbar->findChild<QQuickItem*>(QStringLiteral("snackbar"))->isVisible());
        // It goes by itself (its 3 s run on the scene's animation clock,
        // which runs ahead of the wall clock under Xvfb, so no time is checked).
        QTRY_VERIFY_WITH_TIMEOUT(!snackbar->property("shown").toBool(), pageTimeoutMs);
        QCOMPARE(pc_->player()->rotation(), 0);
    }

    // The next YouTube item goes to the same view, which loads the page for
    // its id; that page's ready starts it.
    void nextYoutubeItemKeepsTheView() {
        QPointer<QQuickItem> view = item("youtubeView");
        QVERIFY(view);
        auto* bridge = view->property("bridge").value<YoutubeEmbedBridge*>();
        pc_->player()->next();
        QTRY_COMPARE_WITH_TIMEOUT(pc_->youtubeId(), secondYoutubeId, pageTimeoutMs);
        QCOMPARE(bridge->youtubeId(), secondYoutubeId);
        QTRY_VERIFY_WITH_TIMEOUT(server_.callsOf(secondYoutubeId).contains(QStringLiteral("play")), pageTimeoutMs);
        QVERIFY(bridge->ready());
        QCOMPARE(item("youtubeView"), view.data());
        QTRY_VERIFY_WITH_TIMEOUT(pc_->player()->isPlaying() && pc_->player()->position() > 500, pageTimeoutMs);
    }

    // The next item is a local file: the view and its web page go, the
    // picture is back and the engine plays it.
    void localItemTakesTheViewAway() {
        pc_->player()->next();
        QTRY_VERIFY_WITH_TIMEOUT(!pc_->isYoutube(), pageTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(item("youtubeView") == nullptr, pageTimeoutMs);
        QVERIFY(item("picture")->isVisible());
        QVERIFY(!item("youtubeSlot")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(pc_->player()->isPlaying() && pc_->player()->position() > 300, pageTimeoutMs);
        QCOMPARE(pc_->player()->duration(), 30000);
    }
};

int main(int argc, char** argv) {
    // Tests run as root under Xvfb without a GPU.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPageYoutube test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_youtube.moc"
