// The controls bars in a Qt Quick window (offscreen) on the real player
// controller (real libmpv without picture or sound, a real database file):
// marking A and B with the pick button, seeking by tap and by drag, every
// control's effect on the controller, the speed slider's steps and bounds,
// loop and rest choices, the YouTube-greyed pills, the minimal bar, and the
// command tips on hover and long press.

#include "../player_controller/player_test_support.h"
#include "manual_tip_timer.h"

#include "core/theme/theme_setup.h"
#include "core/widgets/ui_plugins.h"
#include "features/player/controls/ab_pick_controller.h"
#include "features/player/controls/controls_logic.h"
#include "features/voice/tips/voice_tip_controller.h"

#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <cmath>
#include <memory>

Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Voice_TipsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControlsPlugin)

using namespace playertest;
using tavlo::player::AbPickController;
using tavlo::player::AbPickStage;
using tavlo::player::LoopMode;
using tavlo::voice::VoiceTipController;

namespace {

void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>* out) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == name) out->append(child);
        collect(child, name, out);
    }
}

QQuickItem* find(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    collect(root, name, &out);
    return out.isEmpty() ? nullptr : out.first();
}

QPoint at(QQuickItem* item, double fx = 0.5, double fy = 0.5) {
    return item->mapToScene(QPointF(item->width() * fx, item->height() * fy)).toPoint();
}

/// The scene point of a slider's position (0 ... 1): the thumb's centre
/// travels the available width less the thumb's own.
QPoint sliderPoint(QQuickItem* slider, double position) {
    const double left = slider->property("leftPadding").toDouble();
    const double available = slider->property("availableWidth").toDouble();
    const auto* handle = slider->property("handle").value<QQuickItem*>();
    const double hw = handle ? handle->width() : 0;
    return slider->mapToScene(QPointF(left + hw / 2 + (available - hw) * position, slider->height() / 2)).toPoint();
}

bool near(double actual, double expected, double tolerance) {
    return std::abs(actual - expected) <= tolerance;
}

/// A loaded clip, the picker and the host page in a window.
struct Fixture {
    explicit Fixture(bool youtube = false) {
        const qint64 id = youtube ? addYoutubeVideo(*rig.db, QStringLiteral("yt"), 30'000)
                                  : addLocalVideo(*rig.db, QStringLiteral("clip"), videoFile);
        videoId = id;
        rig.make();
        picker.setController(&rig.c());
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&rig.c())},
                                   {QStringLiteral("picker"), QVariant::fromValue(&picker)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(900, 700);
        view.setSource(QUrl::fromLocalFile(QStringLiteral(TAVLO_CONTROLS_TEST_DIR "/ControlsHost.qml")));
        view.show();
        if (!youtube) {
            started = rig.loadStarted(std::nullopt, id);
        } else {
            rig.load(std::nullopt, id);
            started = true;
        }
    }
    QQuickItem* root() const { return view.rootObject(); }
    QQuickItem* bar() const { return find(root(), QStringLiteral("fullBar")); }
    QQuickItem* item(const QString& name) const { return find(bar(), name); }
    PlayerController& c() const { return rig.c(); }

    void click(QQuickItem* target, double fx = 0.5, double fy = 0.5) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, at(target, fx, fy));
    }
    /// Plays and waits until the engine reports it: the controller's pause
    /// and play act on what the engine last reported.
    bool playing() {
        wait(c().play());
        return QTest::qWaitFor([&] { return c().isPlaying(); }, timeoutMs);
    }
    /// Seeks and waits until the controller reports the target.
    bool seekAndSettle(qint64 ms) {
        wait(c().seekTo(ms));
        return QTest::qWaitFor([&] { return std::abs(c().position() - ms) < 5; }, timeoutMs);
    }
    /// Stops the playing clip and stands it at `ms`.
    bool pauseAt(qint64 ms) {
        if (!QTest::qWaitFor([&] { return c().isPlaying(); }, timeoutMs)) return false;
        wait(c().pause());
        return QTest::qWaitFor([&] { return !c().isPlaying(); }, timeoutMs) && seekAndSettle(ms);
    }
    /// Taps the seek bar at `fraction` of its travel and waits until the
    /// controller reports a position near `expectedMs`.
    bool tapSeekBar(double fraction, qint64 expectedMs) {
        QTest::mouseClick(&view, Qt::LeftButton, {}, sliderPoint(item(QStringLiteral("seekSlider")), fraction));
        return QTest::qWaitFor([&] { return std::abs(c().position() - expectedMs) <= 60; }, timeoutMs);
    }
    /// From now on, notes each restart of the engine after the picker's
    /// settling pause has ended, with the ms gone by since it ended.
    void watchRestartsAfterSettling() {
        restartsAfterSettling.clear();
        settledAt.invalidate();
        auto stage = std::make_shared<AbPickStage>(picker.stage());
        QObject::connect(&picker, &AbPickController::stageChanged, &view, [this, stage] {
            if (*stage == AbPickStage::settling && picker.stage() != AbPickStage::settling) settledAt.start();
            *stage = picker.stage();
        });
        QObject::connect(c().engine(), &tavlo::player::PlaybackEngine::playbackRestarted, &view, [this](qint64 ms) {
            if (settledAt.isValid()) restartsAfterSettling.append({ms, settledAt.elapsed()});
        });
    }
    /// Whether playback restarted at `a` after the settling pause. The seek
    /// there and the play go out together, so playback runs on while the
    /// restart's position is read: by no more than the time since the pause
    /// ended (a loaded machine reads it late), never before A.
    bool restartedAtAfterSettling(qint64 a) const {
        for (const auto& [ms, sinceSettled] : restartsAfterSettling)
            if (ms >= a - 60 && ms <= a + 60 + sinceSettled) return true;
        return false;
    }
    QString pickLabel() const { return item(QStringLiteral("abPickLabel"))->property("text").toString(); }
    VoiceTipController* tipLogic(const QString& tipName) const {
        return qobject_cast<VoiceTipController*>(item(tipName)->property("logic").value<QObject*>());
    }
    QQuickItem* bubbleOf(const QString& tipName) const {
        // The bubble lives in the window's overlay, not under the tip.
        QQuickItem* tip = item(tipName);
        for (QQuickItem* child : tip->childItems())
            if (child->objectName() == QLatin1String("voiceTipBubble")) return child;
        QList<QQuickItem*> bubbles;
        collect(view.contentItem()->parentItem() ? view.contentItem()->parentItem() : view.contentItem(),
                QStringLiteral("voiceTipBubble"), &bubbles);
        for (QQuickItem* b : bubbles)
            if (b->property("lines").toStringList() == tipLogic(tipName)->lines()) return b;
        return nullptr;
    }

    Rig rig;
    AbPickController picker;
    QQuickView view;
    QElapsedTimer settledAt;
    QList<std::pair<qint64, qint64>> restartsAfterSettling; // position, ms since the settling pause ended
    qint64 videoId = 0;
    bool started = false;
};

} // namespace

/// Whether a step chip's pulse animation runs (a running animation keeps
/// the window drawing frames, seen or not).
bool pulseRunning(const QQuickItem* chip) {
    for (QObject* o : chip->findChildren<QObject*>())
        if (o->inherits("QQuickAbstractAnimation") && o->property("running").toBool()) return true;
    return false;
}

class TstControlsBar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        tavlo::theme::applyApplicationTheme();
    }

    // --- A-B marking --------------------------------------------------------------

    // The clip is stood at a place by a tap on the seek bar, marked with the
    // pick button, then B likewise while it plays.
    void pickButtonMarksAThenBThenClears() {
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* guide = find(f.root(), QStringLiteral("abPickerGuide"));
        QQuickItem* badge = find(f.root(), QStringLiteral("abLoopingBadge"));
        QQuickItem* stepStart = find(guide, QStringLiteral("abStepStart"));
        QQuickItem* stepEnd = find(guide, QStringLiteral("abStepEnd"));
        QQuickItem* band = f.item(QStringLiteral("seekBand"));
        QCOMPARE(f.pickLabel(), QStringLiteral("ここから"));
        QVERIFY(!guide->isVisible());
        QVERIFY(!badge->isVisible());
        // The hidden card's first step is the pulsing one, yet nothing runs.
        QVERIFY(stepStart->property("pulsing").toBool());
        QVERIFY(!pulseRunning(stepStart));

        QVERIFY(f.pauseAt(0));
        QVERIFY(f.tapSeekBar(0.2, 600));
        f.click(f.item(QStringLiteral("abPickButton")));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().abRange().hasA(), timeoutMs);
        QVERIFY(near(*f.c().abRange().a(), 600, 60));
        QCOMPARE(f.pickLabel(), QStringLiteral("ここまで"));
        QTRY_VERIFY(guide->isVisible());
        // Step 1 done and pulsing; step 2 still awaited.
        QVERIFY(stepStart->property("done").toBool());
        QVERIFY(stepStart->property("pulsing").toBool());
        QVERIFY(!stepEnd->property("done").toBool());
        QVERIFY(!stepEnd->property("pulsing").toBool());
        QVERIFY(pulseRunning(stepStart));
        QVERIFY(!pulseRunning(stepEnd));
        QVERIFY(!band->isVisible());

        QVERIFY(f.tapSeekBar(0.6, 1800));
        QVERIFY(f.playing());
        f.watchRestartsAfterSettling();
        f.click(f.item(QStringLiteral("abPickButton")));
        QCOMPARE(f.pickLabel(), QStringLiteral("やめる"));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().abRange().hasB(), timeoutMs);
        const qint64 a = *f.c().abRange().a();
        const qint64 b = *f.c().abRange().b();
        QVERIFY2(b >= 1800 && b < 2800, qPrintable(QString::number(b)));
        // The settling pause: stopped, step 2 done and pulsing.
        QVERIFY(stepEnd->property("done").toBool());
        QVERIFY(stepEnd->property("pulsing").toBool());
        QVERIFY(!stepStart->property("pulsing").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!f.c().isPlaying(), timeoutMs);
        QTRY_VERIFY(band->isVisible());
        const QQuickItem* base = f.item(QStringLiteral("seekBase"));
        QVERIFY(near(band->x() - base->x(), base->width() * a / 3000.0, 3));

        // Then it plays from A, the badge shows and the card goes.
        QTRY_VERIFY_WITH_TIMEOUT(f.c().isPlaying(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(f.restartedAtAfterSettling(a), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(badge->isVisible() && badge->opacity() == 1.0, timeoutMs);
        QTRY_VERIFY(!guide->isVisible());
        QVERIFY(!pulseRunning(stepStart));
        QVERIFY(!pulseRunning(stepEnd));
        QCOMPARE(f.pickLabel(), QStringLiteral("やめる"));

        f.click(f.item(QStringLiteral("abPickButton")));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().abRange().isEmpty(), timeoutMs);
        QCOMPARE(f.pickLabel(), QStringLiteral("ここから"));
        QVERIFY(!band->isVisible());
        QTRY_VERIFY(!badge->isVisible());
    }

    void endUnder500msIsRefused() {
        Fixture f;
        QVERIFY(f.started);
        QVERIFY(f.pauseAt(0));
        QVERIFY(f.tapSeekBar(1000 / 3000.0, 1000));
        f.click(f.item(QStringLiteral("abPickButton")));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().abRange().hasA(), timeoutMs);
        const qint64 a = *f.c().abRange().a();
        QVERIFY(f.tapSeekBar(1300 / 3000.0, 1300));
        f.watchRestartsAfterSettling();
        f.click(f.item(QStringLiteral("abPickButton")));
        QCOMPARE(f.pickLabel(), QStringLiteral("やめる")); // the settling pause runs all the same
        // After it, B is still awaited and the clip plays on from A.
        QTRY_COMPARE_WITH_TIMEOUT(f.pickLabel(), QStringLiteral("ここまで"), timeoutMs);
        QVERIFY(!f.c().abRange().hasB());
        QCOMPARE(*f.c().abRange().a(), a);
        QTRY_VERIFY_WITH_TIMEOUT(f.c().isPlaying(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(f.restartedAtAfterSettling(a), timeoutMs);
        QQuickItem* guide = find(f.root(), QStringLiteral("abPickerGuide"));
        QVERIFY(guide->isVisible());
        QVERIFY(!find(guide, QStringLiteral("abStepEnd"))->property("done").toBool());
    }

    // Marks 750 and 1500 ms of the 3 s clip: the band is the second quarter;
    // the white bar grows inside it only.
    void bandAndTimeText() {
        Fixture f;
        QVERIFY(f.started);
        QVERIFY(f.pauseAt(0));
        QVERIFY(f.seekAndSettle(750));
        wait(f.c().markAbStart());
        QVERIFY(f.seekAndSettle(1500));
        wait(f.c().markAbEnd());
        QVERIFY(f.c().abRange().isActive());
        QVERIFY(f.seekAndSettle(400));
        QQuickItem* base = f.item(QStringLiteral("seekBase"));
        QQuickItem* band = f.item(QStringLiteral("seekBand"));
        QQuickItem* progress = f.item(QStringLiteral("seekProgress"));
        const double travel = base->width();
        // The bar lays itself out on the next polish after a seek settles:
        // wait for it rather than read a frame early.
        QTRY_VERIFY_WITH_TIMEOUT(band->isVisible(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(near(band->x() - base->x(), travel * 0.25, 3), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(near(band->width(), travel * 0.25, 3), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), timeoutMs); // before A: no white
        QVERIFY(f.seekAndSettle(1125));
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(near(progress->x(), band->x(), 1), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(near(progress->width(), band->width() / 2, 8), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.item(QStringLiteral("seekTimeText"))->property("text").toString(),
                                  QStringLiteral("00:01 / 00:03"), timeoutMs);
    }

    // --- seeking ------------------------------------------------------------------

    void tapOnTheSeekBarSeeks_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("middle") << 0.5 << qint64(1500);
        QTest::newRow("a quarter") << 0.25 << qint64(750);
        QTest::newRow("left of the track: start") << -0.02 << qint64(0);
    }
    void tapOnTheSeekBarSeeks() {
        QFETCH(double, position);
        QFETCH(qint64, expected);
        Fixture f;
        QVERIFY(f.started);
        QVERIFY(f.pauseAt(2500));
        QQuickItem* slider = f.item(QStringLiteral("seekSlider"));
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, sliderPoint(slider, position));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().position(), expected, 60), timeoutMs);
    }

    void dragOnTheSeekBarFollowsTheFinger() {
        Fixture f;
        QVERIFY(f.started);
        QVERIFY(f.pauseAt(300));
        QQuickItem* slider = f.item(QStringLiteral("seekSlider"));
        // Grab the thumb where it stands and drag it in steps.
        QTest::mousePress(&f.view, Qt::LeftButton, {}, sliderPoint(slider, 0.1));
        QList<qint64> seen;
        for (double p : {0.2, 0.35, 0.5, 0.7}) {
            QTest::mouseMove(&f.view, sliderPoint(slider, p));
            QTRY_VERIFY_WITH_TIMEOUT(near(f.c().position(), 3000 * p, 60), timeoutMs);
            seen << f.c().position();
        }
        QTest::mouseRelease(&f.view, Qt::LeftButton, {}, sliderPoint(slider, 0.7));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().position(), 2100, 60), timeoutMs);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    }

    // --- playback row ---------------------------------------------------------------

    void navigationButtons_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("最初から") << "startButton" << qint64(2000) << qint64(0);
        QTest::newRow("10秒戻る held at the start") << "back10Button" << qint64(2500) << qint64(0);
        QTest::newRow("10秒進む held at the end") << "forward10Button" << qint64(200) << qint64(3000);
    }
    void navigationButtons() {
        QFETCH(QString, button);
        QFETCH(qint64, from);
        QFETCH(qint64, expected);
        Fixture f;
        QVERIFY(f.started);
        QVERIFY(f.pauseAt(from));
        f.click(f.item(button));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().position(), expected, 100), timeoutMs);
    }

    void playPauseToggles() {
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* icon = f.item(QStringLiteral("playPauseIcon"));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().isPlaying(), timeoutMs);
        QCOMPARE(icon->property("name").toString(), QStringLiteral("pause"));
        f.click(f.item(QStringLiteral("playPauseButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!f.c().isPlaying(), timeoutMs);
        QCOMPARE(icon->property("name").toString(), QStringLiteral("play_arrow"));
        f.click(f.item(QStringLiteral("playPauseButton")));
        QTRY_VERIFY_WITH_TIMEOUT(f.c().isPlaying(), timeoutMs);
    }

    void speedSliderStepsAndBounds_data() {
        QTest::addColumn<double>("position");
        QTest::addColumn<double>("speed");
        QTest::newRow("left end") << -0.04 << 0.2;
        QTest::newRow("70 %: normal") << 0.7 << 1.0;
        QTest::newRow("right end") << 1.04 << 2.0;
        QTest::newRow("0.5 rounds to 0.75") << 0.5 << 0.75;
        QTest::newRow("0.85: 1.5") << 0.85 << 1.5;
    }
    void speedSliderStepsAndBounds() {
        QFETCH(double, position);
        QFETCH(double, speed);
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* slider = f.item(QStringLiteral("speedSlider"));
        wait(f.c().setSpeed(position < 0.6 ? 1.5 : 0.5)); // start away from the target
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, sliderPoint(slider, position));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().speed(), speed, 1e-6), timeoutMs);
        // The thumb shows the stored speed.
        QTRY_VERIFY(near(slider->property("value").toDouble(), tavlo::player::controls::speedToTrack(speed), 1e-6));
    }

    void speedResetIsInertAtNormalSpeed() {
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* reset = f.item(QStringLiteral("speedResetBig"));
        QVERIFY(reset->isVisible());
        QCOMPARE(f.item(QStringLiteral("speedCaption"))->property("text").toString(), QStringLiteral("1.0ばい"));
        QVERIFY(!reset->isEnabled());
        wait(f.c().setSpeed(1.05));
        QTRY_VERIFY(reset->isEnabled());
        QCOMPARE(f.item(QStringLiteral("speedCaption"))->property("text").toString(), QStringLiteral("1.1ばい"));
        f.click(reset);
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().speed(), 1.0, 1e-9), timeoutMs);
        QTRY_VERIFY(!reset->isEnabled());
    }

    void volumeMovesInStepsOfFive() {
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* slider = f.item(QStringLiteral("volumeSlider"));
        QVERIFY(f.item(QStringLiteral("volumeCaption"))->isVisible()); // 900 wide: side box 180
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, sliderPoint(slider, 0.51));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().volume(), 50, 1e-9), timeoutMs);
        QCOMPARE(f.item(QStringLiteral("volumeCaptionText"))->property("text").toString(), QStringLiteral("おと：50%"));
    }

    // --- practice row -----------------------------------------------------------------

    void loopPillsCycleTheMode() {
        Fixture f;
        QVERIFY(f.started);
        const struct {
            const char* pill;
            LoopMode mode;
        } steps[] = {
            {"loopPill_loopNone", LoopMode::none}, {"loopPill_loopOne", LoopMode::one}, {"loopPill_loopAll", LoopMode::all}};
        for (const auto& step : steps) {
            QQuickItem* pill = f.item(QString::fromLatin1(step.pill));
            f.click(pill);
            QTRY_COMPARE_WITH_TIMEOUT(f.c().loopMode(), step.mode, timeoutMs);
            QTRY_VERIFY(pill->property("selected").toBool());
        }
        QVERIFY(!f.item(QStringLiteral("loopPill_loopNone"))->property("selected").toBool());
    }

    void restDropdownChoosesSeconds() {
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* box = f.item(QStringLiteral("restDropdown"));
        wait(f.c().setRestSeconds(7)); // not a choice: shown as なし
        QTRY_COMPARE(box->property("currentIndex").toInt(), 0);
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("なし"));
        QCOMPARE(f.c().restSeconds(), 7);
        box->forceActiveFocus();
        QTest::keyClick(&f.view, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(f.c().restSeconds(), 3, timeoutMs);
        QTest::keyClick(&f.view, Qt::Key_Down);
        QTRY_COMPARE_WITH_TIMEOUT(f.c().restSeconds(), 5, timeoutMs);
        QCOMPARE(box->property("displayText").toString(), QStringLiteral("5 びょう"));
    }

    void mirrorAndRotate() {
        Fixture f;
        QVERIFY(f.started);
        QQuickItem* mirror = f.item(QStringLiteral("mirrorToggle"));
        QQuickItem* rotate = f.item(QStringLiteral("rotateButton"));
        QCOMPARE(mirror->property("text").toString(), QStringLiteral("左右反転"));
        f.click(mirror);
        QTRY_VERIFY_WITH_TIMEOUT(f.c().mirrored(), timeoutMs);
        QTRY_VERIFY(mirror->property("selected").toBool());
        QVERIFY(!rotate->property("selected").toBool());
        for (int expected : {1, 2, 3, 0}) { // quarter turns
            f.click(rotate);
            QTRY_COMPARE_WITH_TIMEOUT(f.c().rotation(), expected, timeoutMs);
            QTRY_COMPARE(rotate->property("selected").toBool(), expected != 0);
        }
        QVERIFY(f.tipLogic(QStringLiteral("mirrorTip"))->isActive());
        // The captions follow the ruby mode.
        f.root()->setProperty("rubyMode", 2);
        QCOMPARE(mirror->property("text").toString(), QStringLiteral("さゆうをかえる"));
    }

    void youtubeGreysMirrorAndRotate() {
        Fixture f(true);
        QVERIFY(f.started);
        QTRY_VERIFY_WITH_TIMEOUT(f.c().isYoutube(), timeoutMs);
        QQuickItem* mirror = f.item(QStringLiteral("mirrorToggle"));
        QQuickItem* rotate = f.item(QStringLiteral("rotateButton"));
        QTRY_VERIFY(!mirror->property("available").toBool());
        QVERIFY(!rotate->property("available").toBool());
        QVERIFY(!f.tipLogic(QStringLiteral("mirrorTip"))->isActive()); // no tip for YouTube
        f.click(mirror);
        QTRY_COMPARE(f.root()->property("lastReason").toString(), QStringLiteral("YouTube 動画では「左右反転」は使えません"));
        f.click(rotate);
        QTRY_COMPARE(f.root()->property("lastReason").toString(), QStringLiteral("YouTube 動画では「回転」は使えません"));
        QVERIFY(!f.c().mirrored());
        QCOMPARE(f.c().rotation(), 0);
    }

    void minimalBarHasNoPracticeRow() {
        Fixture f;
        QVERIFY(f.started);
        f.root()->setProperty("minimal", true);
        QQuickItem* minimal = find(f.root(), QStringLiteral("minimalBar"));
        QTRY_VERIFY(minimal->isVisible());
        QVERIFY(!find(minimal, QStringLiteral("practiceRow")));
        QVERIFY(find(minimal, QStringLiteral("speedResetMini"))->isVisible());
        QVERIFY(!find(minimal, QStringLiteral("speedResetBig"))->isVisible());
        QVERIFY(!find(minimal, QStringLiteral("volumeCaption"))->isVisible());
        // Its seek row seeks the same controller.
        QVERIFY(f.pauseAt(2500));
        QTest::mouseClick(&f.view, Qt::LeftButton, {}, sliderPoint(find(minimal, QStringLiteral("seekSlider")), 0.5));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().position(), 1500, 60), timeoutMs);
    }

    // --- command tips -----------------------------------------------------------------

    void tipShowsOnHoverAndHidesOnLeave() {
        Fixture f;
        QVERIFY(f.started);
        VoiceTipController* logic = f.tipLogic(QStringLiteral("playPauseTip"));
        QVERIFY(logic->isActive());
        QQuickItem* bubble = f.bubbleOf(QStringLiteral("playPauseTip"));
        QVERIFY(bubble);
        QCOMPARE(bubble->property("lines").toStringList(),
                 (QStringList{QStringLiteral("「タブロ、さいせい」"), QStringLiteral("「タブロ、とめて」")}));

        QTest::mouseMove(&f.view, at(f.item(QStringLiteral("playPauseButton"))));
        QTRY_VERIFY(logic->isShown());
        QTRY_VERIFY(bubble->isVisible());
        // Above the control, centred on it.
        const QPointF top =
            f.item(QStringLiteral("playPauseTip"))->mapToScene(QPointF(f.item(QStringLiteral("playPauseTip"))->width() / 2, 0));
        QVERIFY(bubble->y() + bubble->height() <= top.y() - 9);
        QVERIFY(near(bubble->x() + bubble->width() / 2, top.x(), 1));

        QTest::mouseMove(&f.view, QPoint(5, 5));
        QTRY_VERIFY(!logic->isShown());
        QTRY_VERIFY(!bubble->isVisible()); // after the shrink
    }

    // The loop tip's longest line does not fit in the bubble: it breaks
    // after the wake word, never inside a phrase.
    void tipLinesBreakOnlyBetweenPhrases() {
        Fixture f;
        QVERIFY(f.started);
        QTest::mouseMove(&f.view, at(f.item(QStringLiteral("loopTip"))));
        QTRY_VERIFY(f.tipLogic(QStringLiteral("loopTip"))->isShown());
        QQuickItem* bubble = f.bubbleOf(QStringLiteral("loopTip"));
        QVERIFY(bubble);
        QTRY_VERIFY(bubble->isVisible());
        QList<QQuickItem*> lines;
        QTRY_VERIFY((lines.clear(), collect(bubble, QStringLiteral("voiceTipLine"), &lines), lines.size() == 3));
        QStringList texts;
        bool anyBroken = false;
        for (QQuickItem* line : lines) {
            QList<QQuickItem*> parts;
            collect(line, QStringLiteral("voiceTipPart"), &parts);
            QCOMPARE(parts.size(), 2);
            QString text;
            for (QQuickItem* part : parts) {
                QCOMPARE(part->property("lineCount").toInt(), 1);
                QVERIFY(part->x() + part->width() <= line->width() + 0.5);
                text += part->property("text").toString();
            }
            texts << text;
            anyBroken = anyBroken || parts.at(1)->y() > parts.at(0)->y();
        }
        QCOMPARE(texts, f.tipLogic(QStringLiteral("loopTip"))->lines());
        QVERIFY(anyBroken); // the long line did break, between its phrases
    }

    void tipGoesFiveSecondsAfterALongPress() {
        Fixture f;
        QVERIFY(f.started);
        VoiceTipController* logic = f.tipLogic(QStringLiteral("abPickTip"));
        auto owned = std::make_unique<ManualTipTimer>();
        ManualTipTimer* timer = owned.get();
        logic->setTimer(std::move(owned));
        QQuickItem* button = f.item(QStringLiteral("abPickButton"));
        const QPoint p = at(button);
        QTest::mouseMove(&f.view, p);
        QTRY_VERIFY(logic->isShown());
        QTest::mouseMove(&f.view, QPoint(5, 5));
        QTRY_VERIFY(!logic->isShown());

        // A long press without hovering first (as on a touch screen).
        QTest::mousePress(&f.view, Qt::LeftButton, {}, p);
        QTRY_VERIFY_WITH_TIMEOUT(logic->isShown(), 5000);
        QCOMPARE(f.bubbleOf(QStringLiteral("abPickTip"))->property("lines").toStringList().size(), 3);
        timer->elapse(std::chrono::milliseconds(4999));
        QVERIFY(logic->isShown());
        timer->elapse(std::chrono::milliseconds(1));
        QVERIFY(!logic->isShown());
        QTest::mouseRelease(&f.view, Qt::LeftButton, {}, p);
    }

    void tapsStillReachTheControl() {
        Fixture f;
        QVERIFY(f.started);
        QTRY_VERIFY_WITH_TIMEOUT(f.c().isPlaying(), timeoutMs);
        QQuickItem* button = f.item(QStringLiteral("playPauseButton"));
        QTest::mouseMove(&f.view, at(button));
        QTRY_VERIFY(f.tipLogic(QStringLiteral("playPauseTip"))->isShown());
        f.click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!f.c().isPlaying(), timeoutMs);
        // A drag through a tipped control: the speed slider still moves.
        QQuickItem* slider = f.item(QStringLiteral("speedSlider"));
        QTest::mousePress(&f.view, Qt::LeftButton, {}, sliderPoint(slider, 0.7));
        QTest::mouseMove(&f.view, sliderPoint(slider, 0.8));
        QTest::mouseMove(&f.view, sliderPoint(slider, 0.85));
        QTest::mouseRelease(&f.view, Qt::LeftButton, {}, sliderPoint(slider, 0.85));
        QTRY_VERIFY_WITH_TIMEOUT(near(f.c().speed(), 1.5, 1e-6), timeoutMs);
    }

    void noTipsWithTheSettingOff() {
        Fixture f;
        QVERIFY(f.started);
        f.root()->setProperty("tipsEnabled", false);
        QQuickItem* tip = f.item(QStringLiteral("playPauseTip"));
        VoiceTipController* logic = f.tipLogic(QStringLiteral("playPauseTip"));
        QVERIFY(!logic->isActive());
        // No hover or long-press handling at all.
        QVERIFY(!tip->findChild<QObject*>(QStringLiteral("voiceTipHover"))->property("enabled").toBool());
        QVERIFY(!tip->findChild<QObject*>(QStringLiteral("voiceTipLongPress"))->property("enabled").toBool());
        QQuickItem* button = f.item(QStringLiteral("playPauseButton"));
        QSignalSpy held(button, SIGNAL(pressAndHold()));
        QTest::mouseMove(&f.view, at(button));
        QTest::mousePress(&f.view, Qt::LeftButton, {}, at(button));
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), timeoutMs); // the long-press time has passed
        QTest::qWait(300);                                    // and a little more: nothing may show meanwhile
        QTest::mouseRelease(&f.view, Qt::LeftButton, {}, at(button));
        QVERIFY(!logic->isShown());
        QVERIFY(!f.bubbleOf(QStringLiteral("playPauseTip"))->isVisible());
        // Switched back on without rebuilding the bar.
        f.root()->setProperty("tipsEnabled", true);
        QVERIFY(logic->isActive());
        QTest::mouseMove(&f.view, QPoint(5, 5));
        QTest::mouseMove(&f.view, at(button));
        QTRY_VERIFY(logic->isShown());
    }
};

QTEST_MAIN(TstControlsBar)
#include "tst_controls_bar.moc"
