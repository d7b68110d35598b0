// Taps on the layers over the video in a real window (Xvfb): the rest
// curtain, the A-B countdown cover, the practice badge (before and after the
// day's goal, with the congratulation it brings back), the side panel over
// a narrow window (its header and the space below its rows), a memo telop
// and the hint chip of the hide mode each keep their tap: the picture
// beneath, where a tap plays or pauses, never sees it, and playback goes on
// as it was. Also the panels' widths, beside and over the video.

#include "page_window_rig.h"

#include "features/practice_timer/congrats_overlay_controller.h"
#include "features/practice_timer/practice_calendar.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace playertest;
using tavlo::player::ControlsBar;

namespace {

constexpr int uiTimeoutMs = 30000;
/// 30 s of a colourful pattern, so the clip does not end by itself.
const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

QQuickItem* findIn(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name && from->isVisible()) return from;
    for (QQuickItem* child : from->childItems())
        if (QQuickItem* found = findIn(child, name)) return found;
    return nullptr;
}

QMetaMethod signalNamed(const QObject* o, const char* name) {
    const QMetaObject* mo = o->metaObject();
    for (int i = 0; i < mo->methodCount(); ++i)
        if (mo->method(i).methodType() == QMetaMethod::Signal && mo->method(i).name() == name) return mo->method(i);
    return {};
}

} // namespace

class TestPlayerPageTaps : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDatabase> db_;
    std::unique_ptr<tavlo::pagerig::PageServices> rig_;
    std::unique_ptr<QQmlEngine> qml_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQuickItem> page_;
    tavlo::player::PlayerPageController* pc_ = nullptr;
    qint64 first_ = 0;

    QQuickItem* find(const QString& name) const { return findIn(page_.get(), name); }
    PlayerController* player() const { return pc_->player(); }
    QPoint scenePoint(QQuickItem* item, double fx, double fy) const {
        return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
    }
    void tap(const QPoint& at) { QTest::mouseClick(window_.get(), Qt::LeftButton, {}, at); }
    void fingerTap(const QPoint& at) {
        static QPointingDevice* finger = QTest::createTouchDevice();
        QTest::touchEvent(window_.get(), finger).press(0, at);
        QTest::touchEvent(window_.get(), finger).release(0, at);
    }

    /// A fresh database with two lessons in one playlist; `prepare` adds
    /// settings and rows; the page shows the first lesson in a window
    /// `width` wide, with the practice timer counting.
    void openPage(const std::function<void(AppDatabase&, qint64 video)>& prepare, int width) {
        db_ = std::make_unique<TempDatabase>();
        first_ = addLocalVideo(**db_, QStringLiteral("レッスン"), clip);
        const qint64 second = addLocalVideo(**db_, QStringLiteral("つぎ"), clip);
        const qint64 playlist = addPlaylist(**db_, QStringLiteral("練習"));
        addToPlaylist(**db_, playlist, first_, 0);
        addToPlaylist(**db_, playlist, second, 1);
        putSetting(**db_, QStringLiteral("auto_hide_mode"), QStringLiteral("off"));
        putSetting(**db_, QStringLiteral("daily_goal_seconds"), QStringLiteral("3600"));
        prepare(**db_, first_);
        const qint64 profile =
            wait((*db_)->run([](SqlConnection& c) { return c.selectOne<tavlo::db::Profile>(QStringLiteral("ORDER BY id"))->id; }));

        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        rig_ = std::make_unique<tavlo::pagerig::PageServices>(db_->get(), false, true);
        rig_->active.setId(profile);
        wait(rig_->editLock.loaded());
        QTRY_VERIFY_WITH_TIMEOUT(rig_->practiceTimer->isLoaded(), uiTimeoutMs);
        qml_ = std::make_unique<QQmlEngine>();
        window_ = std::make_unique<QQuickWindow>();
        page_ = tavlo::pagerig::loadPage(*qml_, *window_, *rig_, first_, playlist, &error);
        QVERIFY2(page_, qPrintable(error));
        window_->resize(width, 800);
        page_->setSize(QSizeF(width, 800));
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        pc_ = page_->property("pageController").value<tavlo::player::PlayerPageController*>();
        QVERIFY(pc_);
        QTRY_VERIFY_WITH_TIMEOUT(player() && player()->state().isPlaying() && player()->state().position() > 0,
                                 uiTimeoutMs);
    }

    /// Taps that reach the picture's own handler (where a tap plays or pauses).
    std::unique_ptr<QSignalSpy> pictureTaps_;
    void watchPictureTaps() {
        QObject* pictureTap = page_->findChild<QObject*>(QStringLiteral("pictureTap"));
        QVERIFY(pictureTap);
        // A loaded machine may take long between a press and its release:
        // still a tap, not a long press.
        QVERIFY(pictureTap->setProperty("longPressThreshold", 60.0));
        pictureTaps_ = std::make_unique<QSignalSpy>(pictureTap, signalNamed(pictureTap, "tapped"));
        QVERIFY(pictureTaps_->isValid());
    }
    /// The picture itself still takes a tap (and pauses): a layer's tap,
    /// delivered before it, would have been counted too.
    void pictureStillTakesATap() {
        QQuickItem* area = find(QStringLiteral("videoArea"));
        QVERIFY(area);
        tap(scenePoint(area, 0.9, 0.4)); // right of a side panel over the video
        QTRY_COMPARE_WITH_TIMEOUT(pictureTaps_->count(), 1, uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!player()->state().isPlaying(), uiTimeoutMs);
    }
    tavlo::practice::CongratsOverlayController* congrats() const {
        return page_->property("congratsHost")
            .value<QQuickItem*>()
            ->property("controller")
            .value<tavlo::practice::CongratsOverlayController*>();
    }

private slots:
    void cleanup() {
        pictureTaps_.reset();
        page_.reset();
        if (rig_) rig_->provider.reset();
        window_.reset();
        qml_.reset();
        rig_.reset();
        db_.reset();
    }

    // The rest curtain: only its "次へ" ends the rest.
    void restCurtain() {
        openPage([](AppDatabase& db, qint64) { putSetting(db, QStringLiteral("rest_seconds"), QStringLiteral("30")); }, 1280);
        if (QTest::currentTestFailed()) return;
        watchPictureTaps();
        wait(player()->seekTo(player()->state().duration() - 400));
        QTRY_VERIFY_WITH_TIMEOUT(player()->state().isResting(), uiTimeoutMs);
        QQuickItem* curtain = find(QStringLiteral("restOverlay"));
        QVERIFY(curtain);
        const int left = player()->state().restRemaining();
        tap(scenePoint(curtain, 0.2, 0.2));
        QVERIFY(player()->state().isResting());
        QCOMPARE(player()->state().currentIndex(), 0);
        QVERIFY(player()->state().restRemaining() <= left);
        QVERIFY(!player()->state().isPlaying());
        QCOMPARE(pictureTaps_->count(), 0);
        // Its button still ends the rest: the next lesson plays.
        QQuickItem* skip = find(QStringLiteral("restSkip"));
        QVERIFY(skip);
        tap(scenePoint(skip, 0.5, 0.5));
        QTRY_VERIFY_WITH_TIMEOUT(!player()->state().isResting() && player()->state().currentIndex() == 1, uiTimeoutMs);
        QCOMPARE(pictureTaps_->count(), 0);
    }

    // The cover of the count before an A-B repeat.
    void countdownCover() {
        openPage(
            [](AppDatabase& db, qint64 video) {
                putSetting(db, QStringLiteral("rest_seconds"), QStringLiteral("30"));
                putMarks(db, video, 300, 1500);
            },
            1280);
        if (QTest::currentTestFailed()) return;
        watchPictureTaps();
        QTRY_VERIFY_WITH_TIMEOUT(player()->state().abCountdown().has_value(), uiTimeoutMs);
        QQuickItem* cover = find(QStringLiteral("abCountdownOverlay"));
        QVERIFY(cover);
        tap(scenePoint(cover, 0.2, 0.2));
        QVERIFY(player()->state().abCountdown().has_value());
        QCOMPARE(pictureTaps_->count(), 0);
    }

    // A wide window: a memo's telop, the practice badge once the day's goal
    // is reached and the congratulation it brings back; the docked side
    // panel 364 wide and the notes panel 300.
    void layersOfAWideWindow() {
        openPage(
            [](AppDatabase& db, qint64 video) {
                putSetting(db, QStringLiteral("daily_goal_seconds"), QStringLiteral("10"));
                const qint64 today = tavlo::practice::dayStartSecs(QDate::currentDate());
                wait(db.run([today, video](SqlConnection& c) {
                    c.execute(QStringLiteral("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (?, 100, 1)"),
                              {today});
                    // A memo every 4 s: a telop always shows.
                    for (qint64 at = 200; at < 30000; at += 4000) {
                        auto row = tavlo::db::VideoNotesCompanion::insert(video, QStringLiteral("右手を上げる"));
                        row.positionMs = at;
                        c.insert(row);
                    }
                }));
            },
            1280);
        if (QTest::currentTestFailed()) return;
        watchPictureTaps();

        QQuickItem* docked = find(QStringLiteral("sidePanelSlot"));
        QVERIFY(docked);
        QTRY_COMPARE_WITH_TIMEOUT(docked->width(), 364.0, uiTimeoutMs);
        QVERIFY(findIn(docked, QStringLiteral("playlistSidePanel")));
        QCOMPARE(findIn(docked, QStringLiteral("playlistSidePanel"))->width(), 364.0);

        QQuickItem* text = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((text = find(QStringLiteral("telopText"))) != nullptr
                                     && text->property("text").toString() == QStringLiteral("右手を上げる"),
                                 uiTimeoutMs);
        tap(scenePoint(text, 0.5, 0.5));
        QVERIFY(player()->state().isPlaying());
        QCOMPARE(pictureTaps_->count(), 0);

        QQuickItem* badge = find(QStringLiteral("practiceBadge"));
        QVERIFY(badge);
        QVERIFY(rig_->practiceTimer->congratsRecallable());
        QVERIFY(!congrats()->isShown());
        tap(scenePoint(badge, 0.5, 0.5));
        QVERIFY(player()->state().isPlaying());
        // The congratulation comes back; a tap on its layer closes it.
        QTRY_VERIFY_WITH_TIMEOUT(congrats()->isShown(), uiTimeoutMs);
        QQuickItem* layer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((layer = find(QStringLiteral("congratsLayer"))) != nullptr, uiTimeoutMs);
        tap(scenePoint(layer, 0.05, 0.05));
        QTRY_VERIFY_WITH_TIMEOUT(!congrats()->isShown(), uiTimeoutMs);
        QVERIFY(player()->state().isPlaying());
        QCOMPARE(pictureTaps_->count(), 0);

        pc_->toggleNotesPanel();
        QQuickItem* notes = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((notes = find(QStringLiteral("notesPanelSlot"))) != nullptr, uiTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(notes->width(), 300.0, uiTimeoutMs);
        QVERIFY(findIn(notes, QStringLiteral("notesPanel")));
        QCOMPARE(findIn(notes, QStringLiteral("notesPanel"))->width(), 300.0);

        pictureStillTakesATap();
    }

    // A narrow window: the side panel over the video, 364 wide (80 % of the
    // area at most), its header and the space below its rows; the practice
    // badge before the day's goal.
    void layersOfANarrowWindow() {
        openPage([](AppDatabase&, qint64) {}, 860);
        if (QTest::currentTestFailed()) return;
        watchPictureTaps();
        QVERIFY(pc_->sidePanelOverlay());
        QQuickItem* overlaySlot = find(QStringLiteral("sidePanelOverlaySlot"));
        QVERIFY(overlaySlot);
        QQuickItem* panel = findIn(overlaySlot, QStringLiteral("playlistSidePanel"));
        QVERIFY(panel);
        QTRY_COMPARE_WITH_TIMEOUT(panel->width(), 364.0, uiTimeoutMs);

        tap(scenePoint(panel, 0.5, 14.0 / panel->height())); // the header, beside "リスト"
        tap(scenePoint(panel, 0.5, 1.0 - 20.0 / panel->height())); // below the rows
        QVERIFY(player()->state().isPlaying());
        QCOMPARE(player()->state().currentIndex(), 0);
        QCOMPARE(pictureTaps_->count(), 0);

        QQuickItem* badge = find(QStringLiteral("practiceBadge"));
        QVERIFY(badge);
        QVERIFY(!rig_->practiceTimer->congratsRecallable());
        tap(scenePoint(badge, 0.5, 0.5));
        QVERIFY(player()->state().isPlaying());
        QVERIFY(!congrats()->isShown());
        QCOMPARE(pictureTaps_->count(), 0);

        // An area of 400: the panel keeps to 80 % of it.
        window_->resize(400, 800);
        page_->setSize(QSizeF(400, 800));
        QTRY_COMPARE_WITH_TIMEOUT(panel->width(), 320.0, uiTimeoutMs);
        pictureStillTakesATap();
    }

    // The hint chip of the hide mode: a tap on it brings the controls back
    // and leaves the video playing.
    void tapHint() {
        openPage(
            [](AppDatabase& db, qint64) {
                putSetting(db, QStringLiteral("auto_hide_mode"), QStringLiteral("hide"));
                putSetting(db, QStringLiteral("auto_hide_seconds"), QStringLiteral("1"));
            },
            1280);
        if (QTest::currentTestFailed()) return;
        watchPictureTaps();
        QQuickItem* area = find(QStringLiteral("videoArea"));
        QTest::mouseMove(window_.get(), scenePoint(area, 0.5, 0.5));
        QQuickItem* hint = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((hint = find(QStringLiteral("tapHint"))) != nullptr, uiTimeoutMs);
        // A finger: a pointer would bring the controls back (and take the
        // hint away) on its way to the chip.
        fingerTap(scenePoint(hint, 0.5, 0.5));
        QVERIFY(player()->state().isPlaying());
        QCOMPARE(pictureTaps_->count(), 0);
        // The press still counts as activity: the controls come back.
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::full, uiTimeoutMs);
    }
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPageTaps test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_taps.moc"
