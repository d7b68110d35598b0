// The player page in a real window where a user meets trouble: an item that
// cannot be played (the message on the page, then the next item), presses on
// the top bar that must not play or pause, and a menu of the controls that
// holds them shown while the pointer is on it.

#include "page_window_rig.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickItem>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace playertest;
using tavlo::player::ControlsBar;

namespace {

constexpr int uiTimeoutMs = 20000;
const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace

class TestPlayerPageRobustness : public QObject, public PageWindowRig {
    Q_OBJECT

    QTemporaryDir files_;
    QString badPath_;

    bool playing() const { return pc_->player() && pc_->player()->state().isPlaying(); }

private slots:
    void initTestCase() {
        badPath_ = files_.filePath(QStringLiteral("steps.mp4"));
        QFile text(badPath_);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a video\n");
        text.close();
        const qint64 bad = addLocalVideo(*db_, QStringLiteral("こわれた動画"), badPath_);
        const qint64 good = addLocalVideo(*db_, QStringLiteral("レッスン"), clip);
        const qint64 playlist = addPlaylist(*db_, QStringLiteral("list"));
        addToPlaylist(*db_, playlist, bad, 0);
        addToPlaylist(*db_, playlist, good, 1);
        putSetting(*db_, QStringLiteral("auto_hide_mode"), QStringLiteral("minimize"));
        putSetting(*db_, QStringLiteral("auto_hide_seconds"), QStringLiteral("1"));
        openPage(bad, playlist);
    }

    void cleanupTestCase() { closePage(); }

    // The message with the file's name, a page that still answers, then the next item.
    void anUnplayableItemSaysSoAndTheQueueMovesOn() {
        QQuickItem* message = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((message = item("unplayableMessage")) && message->isVisible(), uiTimeoutMs);
        QCOMPARE(item("unplayableName")->property("text").toString(), QStringLiteral("steps.mp4"));
        QVERIFY(item("backButton")->isVisible());
        QVERIFY(item("backButton")->isEnabled());
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(item("videoArea")));
        QVERIFY(!playing());
        QTRY_COMPARE_WITH_TIMEOUT(pc_->player()->currentIndex(), 1, uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), uiTimeoutMs);
        QVERIFY(!message->isVisible());
    }

    // The title and the bar's empty part take the press; the picture's tap plays and pauses.
    void pressesOnTheTopBarNeitherPlayNorPause() {
        QTRY_VERIFY_WITH_TIMEOUT(playing(), uiTimeoutMs);
        QTest::mouseMove(&window_, centreOf(item("videoArea")) + QPoint(20, 10)); // the chrome shows again
        QQuickItem* bar = item("rowTopBar");
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), uiTimeoutMs);
        QQuickItem* title = item("titleText");
        const QPoint onTitle = title->mapToScene(QPointF(qMin(title->width(), 40.0) / 2, title->height() / 2)).toPoint();
        const QPoint empty = bar->mapToScene(QPointF(bar->width() * 0.6, 3)).toPoint();
        for (const QPoint& at : {onTitle, empty}) {
            QTest::mouseClick(&window_, Qt::LeftButton, {}, at);
            QTest::qWait(400);
            QVERIFY2(playing(), qPrintable(QStringLiteral("a press at %1,%2 paused").arg(at.x()).arg(at.y())));
        }
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(item("videoArea")));
        QTRY_VERIFY_WITH_TIMEOUT(!playing(), uiTimeoutMs);
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(item("videoArea")));
        QTRY_VERIFY_WITH_TIMEOUT(playing(), uiTimeoutMs);
    }

    // The rest menu open past the delay, the pointer on the menu: the full
    // bar stays and the menu with it; the choice reaches the menu, not the video.
    void anOpenMenuHoldsTheControls() {
        QTest::mouseMove(&window_, centreOf(item("videoArea")) + QPoint(-20, 15));
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::full, uiTimeoutMs);
        QQuickItem* dropdown = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dropdown = item("restDropdown")) && dropdown->isVisible(), uiTimeoutMs);
        QTest::mouseMove(&window_, centreOf(dropdown));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(dropdown));
        auto* popup = dropdown->property("popup").value<QObject*>();
        QVERIFY(popup);
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), uiTimeoutMs);
        auto* list = qobject_cast<QQuickItem*>(popup->property("contentItem").value<QObject*>());
        QVERIFY(list);
        QQuickItem* choice = nullptr;
        QVERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, choice), Q_ARG(int, 2)));
        QVERIFY(choice);
        QTest::mouseMove(&window_, centreOf(choice));
        QTest::qWait(2500); // past the 1 s delay, pointer off the bar
        QCOMPARE(pc_->controlsBar(), ControlsBar::full);
        QVERIFY(popup->property("visible").toBool());
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(choice));
        QTRY_COMPARE_WITH_TIMEOUT(pc_->player()->restSeconds(), 5, uiTimeoutMs);
        QTest::qWait(300);
        QVERIFY(playing());
        // Once it has gone the countdown runs again.
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::minimal, uiTimeoutMs);
    }
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPageRobustness test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_robustness.moc"
