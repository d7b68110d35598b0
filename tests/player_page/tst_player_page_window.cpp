// The player page in a real window (Xvfb, Mesa's software OpenGL): a
// generated clip plays in the video area, the full controls bar turns into the
// minimal one after the stored auto-hide delay, and a pointer move brings the
// full bar back.

#include "page_window_rig.h"
#include "test_media.h"

#include <QGuiApplication>
#include <QPointer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace playertest;
using tavlo::player::ControlsBar;
using tavlo::testmedia::nonBlackShare;

namespace {

constexpr int uiTimeoutMs = 20000;
/// 30 s of a colourful pattern, so the clip does not end during the test.
const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

} // namespace

class TestPlayerPageWindow : public QObject, public PageWindowRig {
    Q_OBJECT

    /// The bar that shows in the controls region: the real one, on screen,
    /// inside the region and with the page's controller.
    void verifyBarShows(const char* name) const {
        QQuickItem* bar = item(name);
        QVERIFY2(bar, name);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->property("controller").value<tavlo::player::PlayerController*>(), pc_->player());
        QQuickItem* region = item("controlsRegion");
        const QRectF inRegion = bar->mapRectToItem(region, QRectF(0, 0, bar->width(), bar->height()));
        QCOMPARE(inRegion.width(), region->width());
        QVERIFY(inRegion.height() > 0);
        QCOMPARE(region->height(), bar->implicitHeight());
    }

private slots:
    void initTestCase() {
        const qint64 first = addLocalVideo(*db_, QStringLiteral("テスト動画"), clip);
        const qint64 second = addLocalVideo(*db_, QStringLiteral("second"), clip);
        const qint64 playlist = addPlaylist(*db_, QStringLiteral("list"));
        addToPlaylist(*db_, playlist, first, 0);
        addToPlaylist(*db_, playlist, second, 1);
        putSetting(*db_, QStringLiteral("auto_hide_mode"), QStringLiteral("minimize"));
        putSetting(*db_, QStringLiteral("auto_hide_seconds"), QStringLiteral("1"));

        openPage(first, playlist);
    }

    void cleanupTestCase() { closePage(); }

    // Playing, without any activity: the full bar, the top bar and the
    // picture in the video area.
    void playsInTheVideoArea() {
        QTRY_VERIFY_WITH_TIMEOUT(pc_->player() && pc_->player()->state().isPlaying(), uiTimeoutMs);
        QCOMPARE(pc_->title(), QStringLiteral("テスト動画"));
        QQuickItem* area = item("videoArea");
        QVERIFY(area);
        const QRectF rect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        QVERIFY(rect.width() > 400 && rect.height() > 300);
        double share = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((share = nonBlackShare(window_.grabWindow(), rect, window_.devicePixelRatio())) > 0.5,
                                  qPrintable(QStringLiteral("lit share %1").arg(share)), uiTimeoutMs);
        QCOMPARE(pc_->controlsBar(), ControlsBar::full);
        QTRY_COMPARE_WITH_TIMEOUT(item("controlsRegion")->height(), item("fullControlsBar")->implicitHeight(), uiTimeoutMs);
        verifyBarShows("fullControlsBar");
        // The minimal bar is built the first time it is needed.
        QVERIFY(!item("minimalControlsBar"));
        // The full bar's practice row reads the page's ruby mode.
        QCOMPARE(item("fullControlsBar")->property("rubyMode").toInt(), pc_->controlsRubyMode());
        QVERIFY(item("rowTopBar")->isVisible());
        QVERIFY(item("sidePanelSlot")->isVisible());
    }

    // After the first activity and the stored delay of 1 s the bar turns
    // minimal and the chrome goes; a pointer move brings it all back.
    void autoHideAndPointerMove() {
        QQuickItem* area = item("videoArea");
        const QPointer<QQuickItem> topBar = item("rowTopBar");
        QVERIFY(topBar && topBar->isVisible());
        const QPoint centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
        QTest::mouseMove(&window_, centre);
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::minimal, uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(item("minimalControlsBar") && item("minimalControlsBar")->isVisible(), uiTimeoutMs);
        QVERIFY(!item("fullControlsBar")->isVisible());
        QVERIFY(!item("rowTopBar")->isVisible());
        QVERIFY(!item("sidePanelSlot")->isVisible());
        // The region animates down to the minimal bar's height.
        QQuickItem* region = item("controlsRegion");
        QTRY_COMPARE_WITH_TIMEOUT(region->height(), item("minimalControlsBar")->implicitHeight(), uiTimeoutMs);
        verifyBarShows("minimalControlsBar");
        QVERIFY(item("minimalControlsBar")->implicitHeight() < item("fullControlsBar")->implicitHeight());

        const QPoint moved = area->mapToScene(QPointF(area->width() / 2 + 40, area->height() / 2 - 30)).toPoint();
        QTest::mouseMove(&window_, moved);
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::full, uiTimeoutMs);
        QVERIFY(item("rowTopBar")->isVisible());
        QCOMPARE(item("rowTopBar"), topBar.data()); // the same bar, kept while hidden
        QVERIFY(!item("minimalControlsBar")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(region->height(), item("fullControlsBar")->implicitHeight(), uiTimeoutMs);
        verifyBarShows("fullControlsBar");
    }
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPageWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_window.moc"
