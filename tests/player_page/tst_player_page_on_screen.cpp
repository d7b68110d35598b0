// Opening a video never plays it unseen (Xvfb, Mesa's software OpenGL). The
// page is built hidden in a shown window, as the page host builds a page
// until it stands, or shown in a window that is not shown yet: the file
// opens (its first frame is decoded), but nothing plays, sound included,
// until a frame of the window has shown the page; then it plays.

#include "page_window_rig.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <atomic>
#include <clocale>

using namespace playertest;

namespace {

constexpr int uiTimeoutMs = 20000;
const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

} // namespace

class TestPlayerPageOnScreen : public QObject {
    Q_OBJECT

private slots:
    void playsOnlyOnceThePageIsOnScreen_data() {
        QTest::addColumn<bool>("windowFirst");
        QTest::newRow("page built hidden in a shown window, then shown") << true;
        QTest::newRow("page in a window shown after it") << false;
    }

    void playsOnlyOnceThePageIsOnScreen() {
        QFETCH(bool, windowFirst);
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        TempDatabase db;
        const qint64 video = addLocalVideo(*db, QStringLiteral("テスト動画"), clip);
        const qint64 playlist = addPlaylist(*db, QStringLiteral("list"));
        addToPlaylist(*db, playlist, video, 0);
        tavlo::pagerig::PageServices rig(db.get());
        wait(rig.editLock.loaded());
        QQmlEngine qml;
        QQuickWindow window;
        window.resize(1280, 800);
        if (windowFirst) {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }

        // Swaps of frames synchronised while the page was on screen.
        std::atomic<QQuickItem*> pageItem{nullptr};
        std::atomic<bool> pageSynced{false};
        std::atomic<int> pageSwaps{0};
        connect(
            &window, &QQuickWindow::afterSynchronizing, &window,
            [&] {
                // The GUI thread is blocked while the scene synchronises.
                QQuickItem* p = pageItem.load();
                if (p && p->isVisible() && window.isVisible()) pageSynced = true;
            },
            Qt::DirectConnection);
        connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [&] {
                if (pageSynced) ++pageSwaps;
            },
            Qt::DirectConnection);

        std::unique_ptr<QQuickItem> page = tavlo::pagerig::loadPage(
            qml, window, rig, video, playlist, &error,
            windowFirst ? QVariantMap{{QStringLiteral("visible"), false}} : QVariantMap{});
        QVERIFY2(page, qPrintable(error));
        pageItem = page.get();
        auto* pc = page->property("pageController").value<tavlo::player::PlayerPageController*>();
        QVERIFY(pc);
        tavlo::player::PlayerController* player = pc->player();
        QVERIFY(player);
        QSignalSpy restarted(player->engine(), &tavlo::player::PlaybackEngine::playbackRestarted);
        int swapsWhenPlaying = -1;
        connect(player, &tavlo::player::PlayerController::isPlayingChanged, this, [&] {
            if (player->state().isPlaying() && swapsWhenPlaying < 0) swapsWhenPlaying = pageSwaps;
        });

        // Not on screen: the file opens and its first frame is decoded, and
        // it stands paused.
        QTRY_VERIFY_WITH_TIMEOUT(!restarted.isEmpty(), uiTimeoutMs);
        QVERIFY(player->duration() > 0);
        QVERIFY(!player->state().isPlaying());
        QVERIFY(!player->engine()->isPlaying());
        QCOMPARE(swapsWhenPlaying, -1);
        QVERIFY(!pc->shown());

        if (windowFirst) {
            page->setVisible(true); // as the page host shows the page once it stands
        } else {
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
        }
        QTRY_VERIFY_WITH_TIMEOUT(player->state().isPlaying(), uiTimeoutMs);
        QVERIFY(pc->shown());
        QVERIFY2(swapsWhenPlaying >= 1, "playing before a frame showed the page");
        page.reset();
        rig.provider.reset();
    }
};

int main(int argc, char** argv) {
    // As in the program: the OpenGL scene graph, and every OpenGL context
    // shared (the web engine's set-up), so that a player opens its file
    // while its page is still hidden.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPageOnScreen test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_on_screen.moc"
