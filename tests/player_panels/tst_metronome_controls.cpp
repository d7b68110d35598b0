// The metronome's controls over the real player controller and database (the
// playback engine scripted): the looks of the button and the visual, the
// dialog's tempo steps and offset row, the drawn icon's geometry and the
// tap-sync sheet's flow.

#include "player_test_support.h"
#include "scripted_engine.h"

#include "features/player/metronome_ui/metronome_icon.h"
#include "features/player/metronome_ui/metronome_looks.h"
#include "features/player/metronome_ui/tap_sync_sheet_controller.h"
#include "features/settings/providers/ui_settings.h"

#include <QtTest>

using namespace playertest;
using paneltest::ScriptedEngine;
using tavlo::player::MetronomeIconGeometry;
using tavlo::player::MetronomeLooks;
using tavlo::player::TapSyncSheetController;
using tavlo::settings::MetronomeVisualMode;

namespace {

// Opaque amber, expected on the button while the metronome is on; the icon test reuses it as a
// colour that differs from the icon's starting white.
const QColor amber(0xFF, 0xC1, 0x07);

// Loads one video into a real controller and attaches the looks to it. `looks` is given the
// addresses of `ui` and of the controller, so it is declared last: members are destroyed in
// reverse order, and it goes before both of them.
struct MetronomeRig {
    // One-minute ticks keep the rest and countdown timers from firing within a test, so a
    // countdown that has begun is still there, unchanged, when it is checked.
    explicit MetronomeRig(std::optional<qint64> storedBpm = std::nullopt)
        : rig(tavlo::player::PlayerTimings{.restTick = std::chrono::minutes(1), .abCountdownTick = std::chrono::minutes(1)}) {
        const QString clip = paneltest::touchFile(rig.db.dir.filePath(QStringLiteral("clip.mp4")));
        videoId = addLocalVideo(*rig.db, QStringLiteral("レッスン"), clip);
        // A stored tempo goes into the database before `load`, so the controller meets it as a
        // saved value and not through `setMetronomeBpm`. Without the argument no row is written
        // and the video starts with no saved state.
        if (storedBpm) {
            tavlo::db::VideoStatesCompanion row;
            row.videoId = videoId;
            row.metronomeBpm = *storedBpm;
            putVideoState(*rig.db, row);
        }
        // The pointer is kept because tests move the playback position by calling `reach` on the
        // engine itself, past the controller.
        engine = new ScriptedEngine(10000);
        rig.make(engine);
        rig.load(std::nullopt, videoId);
        looks.setUiSettings(&ui);
        looks.setController(&rig.c());
    }
    PlayerController& c() { return rig.c(); }

    Rig rig;
    ScriptedEngine* engine = nullptr;
    qint64 videoId = 0;
    tavlo::settings::UiSettings ui;
    MetronomeLooks looks;
};

} // namespace

// Each test that needs a controller builds its own rig, so no tempo, offset or database row
// carries over from one test to the next.
class TestMetronomeControls : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in `_data` first, then runs the slot of the plain name once
    // for each row it added.
    void looks_data();
    void looks();
    void visualByMode_data();
    void visualByMode();
    void tempoSteps();
    void storedTempoBelowRangeShowsSliderAtLowerEnd();
    void offsetRow();
    void iconGeometry_data();
    void iconGeometry();
    void iconRedrawsOnlyOnChange();
    void tapMarkers_data();
    void tapMarkers();
    void tenTapsTeachTempoAndStart();
    void confirmOfferedFromTwoTaps();
    void oneTapConfirmClosesWithoutChange();
    void tapOnResultFaceIgnored();
    void closingFromResultKeepsTempo();
    void closingFromTappingFaceCancels();
    void againStartsAnotherAttempt();
    void againKeepsThePadReady();
};

// No row sets a visual mode, so the expected visuals hold for the mode `UiSettings` starts with; a
// change of that default shows up in the "on" row.
void TestMetronomeControls::looks_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("countdown");
    QTest::addColumn<QColor>("fabColor");
    QTest::addColumn<bool>("beating");
    QTest::addColumn<int>("visual");

    QTest::newRow("off: dark, no number, no pulse, no visual")
        << false << false << QColor::fromRgbF(0, 0, 0, 0.54f) << false << int(MetronomeLooks::NoVisual);
    QTest::newRow("on: amber, pulsing, pulse visual") << true << false << amber << true << int(MetronomeLooks::Pulse);
    QTest::newRow("A-B countdown: amber with number, upright, no visual")
        << true << true << amber << false << int(MetronomeLooks::NoVisual);
}

void TestMetronomeControls::looks() {
    QFETCH(bool, enabled);
    QFETCH(bool, countdown);
    MetronomeRig m;
    wait(m.c().setMetronomeEnabled(enabled));
    // The countdown is reached the way a user gets there: a rest length, mark A at 1,000 ms, mark
    // B at 2,000 ms, then playback crossing B.
    if (countdown) {
        // Marks at 1 s and 2 s with a rest: reaching B shows the countdown.
        wait(m.c().setRestSeconds(3));
        m.engine->reach(1000);
        wait(m.c().markAbStart());
        m.engine->reach(2000);
        wait(m.c().markAbEnd());
        // Playback goes on before B, then reaches it.
        m.engine->reach(1900);
        // The step from 1,900 to 2,100 jumps over B without landing on it, so the controller has
        // to notice the crossing and not an exact match with 2,000.
        m.engine->reach(2100);
        QTRY_VERIFY(m.c().state().abCountdown().has_value());
    }
    QCOMPARE(m.looks.on(), enabled);
    QTEST(m.looks.fabColor(), "fabColor");
    // The icon colour follows the on/off switch alone: it stays white during a countdown, though
    // the beating has stopped, and is white at 70 % when off.
    QCOMPARE(m.looks.iconColor(), enabled ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.70f));
    // "beating" is what pulses the button and lets its icon swing.
    QTEST(m.looks.beating(), "beating");
    // The cast is needed because the column holds `int`, and QTEST compares only values of the
    // column's own type.
    QTEST(int(m.looks.visual()), "visual");
}

void TestMetronomeControls::visualByMode_data() {
    QTest::addColumn<bool>("beating");
    QTest::addColumn<MetronomeVisualMode>("mode");
    QTest::addColumn<int>("visual");
    QTest::newRow("analog") << true << MetronomeVisualMode::analog << int(MetronomeLooks::Pendulum);
    QTest::newRow("digital") << true << MetronomeVisualMode::digital << int(MetronomeLooks::Pulse);
    QTest::newRow("hidden while beating") << true << MetronomeVisualMode::hidden << int(MetronomeLooks::NoVisual);
    QTest::newRow("analog, not beating") << false << MetronomeVisualMode::analog << int(MetronomeLooks::NoVisual);
}

void TestMetronomeControls::visualByMode() {
    QFETCH(bool, beating);
    QFETCH(MetronomeVisualMode, mode);
    MetronomeRig m;
    // With no countdown running, switched on and beating are the same thing, so the "beating"
    // column can drive the switch directly.
    wait(m.c().setMetronomeEnabled(beating));
    QSignalSpy changed(&m.looks, &MetronomeLooks::visualChanged);
    m.ui.setMetronomeVisualMode(mode);
    QTEST(int(m.looks.visual()), "visual");
    // The static rule and the live property must give the same answer for the same inputs; for
    // "analog, not beating" both are `NoVisual`.
    QCOMPARE(MetronomeLooks::visualFor(beating, mode), m.looks.visual());
}

void TestMetronomeControls::tempoSteps() {
    MetronomeRig m;
    // Off: the steps do nothing.
    wait(m.c().setMetronomeBpm(100));
    // The argument is a direction and not an amount in BPM: further down, -1 takes 42 to 40 and +1
    // takes 238 to 240.
    m.looks.stepBpm(+1);
    QCOMPARE(m.c().metronomeBpm(), 100);

    wait(m.c().setMetronomeEnabled(true));
    wait(m.c().setMetronomeBpm(42));
    m.looks.stepBpm(-1);
    // Read straight after the step with no waiting, so the controller has to take over the new
    // tempo at once and not when the database write is done.
    QCOMPARE(m.c().metronomeBpm(), 40);
    QCOMPARE(m.looks.bpm(), 40);
    wait(m.c().setMetronomeBpm(238));
    m.looks.stepBpm(+1);
    QCOMPARE(m.c().metronomeBpm(), 240);
    // The slider delivers fractions, which are rounded to the nearest whole BPM: 99.6 gives 100,
    // where cutting off would give 99.
    m.looks.setSliderBpm(99.6);
    QCOMPARE(m.c().metronomeBpm(), 100);

    // The steps and the slider move were not waited for, so pending writes must settle before the
    // row is read; otherwise it could still hold an older tempo.
    settle(*m.rig.db);
    const auto row = videoState(*m.rig.db, m.videoId);
    QVERIFY(row);
    QCOMPARE(row->metronomeBpm, 100);
    QVERIFY(row->metronomeEnabled);
}

void TestMetronomeControls::storedTempoBelowRangeShowsSliderAtLowerEnd() {
    // A stored 30 is kept and shown as 30; only the slider's value is held to its lower end, 40.
    // Loading therefore does not alter a tempo outside the range.
    MetronomeRig m(30);
    QCOMPARE(m.looks.bpm(), 30);
    QCOMPARE(m.looks.sliderValue(), 40);
}

void TestMetronomeControls::offsetRow() {
    MetronomeRig m;
    QVERIFY(!m.looks.offsetRowShown());
    // The row depends on the offset being other than 0, and the text is in seconds with two
    // decimals: 1500 ms reads "1.50".
    wait(m.c().setMetronomeOffsetMs(1500));
    QVERIFY(m.looks.offsetRowShown());
    QCOMPARE(m.looks.offsetSeconds(), QStringLiteral("1.50"));
    // "リセット".
    wait(m.c().setMetronomeOffsetMs(0));
    QVERIFY(!m.looks.offsetRowShown());
}

void TestMetronomeControls::iconGeometry_data() {
    QTest::addColumn<double>("swing");
    QTest::addColumn<QPointF>("tip");
    // The arm is 0.73 h = 73 long in a 100 x 100 square, turned about (50, 78).
    const double len = 73.0;
    // A full swing is 20 degrees. With y growing downwards the tip sits at about (74.97, 9.40) on
    // the right: 50 + 73 × 0.342 and 78 - 73 × 0.940. Upright it is 78 - 73 = 5.
    const double rad = 20.0 * M_PI / 180.0;
    QTest::newRow("upright") << 0.0 << QPointF(50, 5);
    QTest::newRow("full right swing: clockwise") << 1.0 << QPointF(50 + len * std::sin(rad), 78 - len * std::cos(rad));
    QTest::newRow("full left swing") << -1.0 << QPointF(50 - len * std::sin(rad), 78 - len * std::cos(rad));
}

void TestMetronomeControls::iconGeometry() {
    QFETCH(double, swing);
    QFETCH(QPointF, tip);
    // In a square of side 100 each expected number reads as a percentage of the side, so the
    // stroke is 8 % of it and the pivot's radius 4.8 %.
    const auto g = MetronomeIconGeometry::compute(100, 100, swing);
    QCOMPARE(g.arm.p1(), QPointF(50, 78));
    // The tip comes out of sines and cosines, so it is compared by distance with a small tolerance
    // and not for equality.
    QVERIFY2(QLineF(g.arm.p2(), tip).length() < 1e-6,
             qPrintable(QStringLiteral("tip %1,%2").arg(g.arm.p2().x()).arg(g.arm.p2().y())));
    QCOMPARE(g.stroke, 8.0);
    QCOMPARE(g.pivotRadius, 4.8);
    QCOMPARE(g.body.size(), 4);
    QCOMPARE(g.body.at(2), QPointF(88, 92));
    QCOMPARE(g.base, QLineF(6, 92, 94, 92));
    // The weight is centred on the arm at 0.2 h, turned with it.
    const QPointF centre = g.weight.boundingRect().center();
    const double along = QLineF(g.pivot, centre).length();
    // The pivot is at 78 and the weight at 20 when upright, which leaves 78 - 20 = 58 along the
    // arm at every swing.
    QVERIFY(std::abs(along - 58.0) < 1e-6);
    // `angleTo` answers from 0 up to 360, so a tiny deviation to the other side appears as almost
    // 360 and has to be accepted as well.
    QVERIFY(std::abs(QLineF(g.pivot, centre).angleTo(g.arm)) < 1e-6 ||
            std::abs(QLineF(g.pivot, centre).angleTo(g.arm) - 360.0) < 1e-6);
}

void TestMetronomeControls::iconRedrawsOnlyOnChange() {
    tavlo::player::MetronomeIconItem icon;
    QSignalSpy swing(&icon, &tavlo::player::MetronomeIconItem::swingChanged);
    QSignalSpy color(&icon, &tavlo::player::MetronomeIconItem::colorChanged);
    icon.setSwing(0.5);
    icon.setSwing(0.5);
    icon.setColor(Qt::white); // the colour it has
    icon.setColor(amber);
    icon.setColor(amber);
    QCOMPARE(swing.count(), 1);
    QCOMPARE(color.count(), 1);
}

// The expected left edge is the share of the 400 px track minus half the mark: 5000 / 10000 × 400
// - 1 = 199. The mark is centred on its time, so at the start it sticks out to the left, as in -6.
void TestMetronomeControls::tapMarkers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("markWidth");
    QTest::addColumn<double>("left");
    QTest::newRow("playhead at the middle") << 5000.0 << 10000.0 << 2.0 << 199.0;
    QTest::newRow("tap mark at the start") << 0.0 << 10000.0 << 12.0 << -6.0;
    QTest::newRow("past the end: clamped") << 12000.0 << 10000.0 << 12.0 << 394.0;
    // With no known duration there is no share to work out: a position of 0 stays at the left and
    // one above 0 lands at the right end, 400 - 6 = 394.
    QTest::newRow("duration 0: a tap at the right end") << 1500.0 << 0.0 << 12.0 << 394.0;
    QTest::newRow("duration 0: playhead at the right end") << 1.0 << 0.0 << 2.0 << 399.0;
    QTest::newRow("duration 0: position 0 at the left") << 0.0 << 0.0 << 2.0 << -1.0;
}

void TestMetronomeControls::tapMarkers() {
    QFETCH(double, value);
    QFETCH(double, duration);
    QFETCH(double, markWidth);
    QTEST(TapSyncSheetController::markLeft(value, duration, 400, markWidth), "left");
}

void TestMetronomeControls::tenTapsTeachTempoAndStart() {
    MetronomeRig m;
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    QCOMPARE(sheet.padText(), QStringLiteral("準備中..."));
    // Playback is moved away from 0 first, so that the rewind done by `begin` can be seen.
    m.engine->reach(4000);
    sheet.begin();
    QTRY_VERIFY(sheet.started());
    QCOMPARE(m.c().position(), 0); // rewound
    QVERIFY(m.c().isPlaying());
    QCOMPARE(sheet.padText(), QStringLiteral("タップ！  (0 / 10)"));
    QSignalSpy closed(&sheet, &TapSyncSheetController::closeRequested);
    for (int i = 0; i < 10; ++i) {
        // Taps fall at 2000, 2500 and so on up to 6500 ms. The spacing of 500 ms gives 60000 / 500
        // = 120 BPM, and the first tap gives the start, 2.00 s.
        m.engine->reach(2000 + 500 * i);
        sheet.tap();
        // The tenth tap is left out of this check because it ends the attempt and brings up the
        // result.
        if (i < 9) QCOMPARE(sheet.taps().size(), i + 1);
    }
    // The tenth tap confirmed by itself.
    QVERIFY(sheet.hasResult());
    QCOMPARE(sheet.resultBpmText(), QStringLiteral("120 BPM"));
    QCOMPARE(sheet.resultStartText(), QStringLiteral("開始 2.00 秒"));
    QCOMPARE(m.c().metronomeBpm(), 120);
    QCOMPARE(m.c().metronomeOffsetMs(), 2000);
    // Confirming only shows the result; the sheet asks to be closed once `accept` is called.
    QVERIFY(closed.isEmpty());
    sheet.accept();
    QCOMPARE(closed.count(), 1);
    settle(*m.rig.db);
    QCOMPARE(videoState(*m.rig.db, m.videoId)->metronomeOffsetMs, 2000);
}

void TestMetronomeControls::confirmOfferedFromTwoTaps() {
    MetronomeRig m;
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    m.engine->reach(1000);
    sheet.tap(); // taps count before the sheet has started the video
    QCOMPARE(sheet.tapCount(), 1);
    QVERIFY(!sheet.canConfirm());
    // Two taps 600 ms apart are the fewest that give a tempo: 60000 / 600 = 100 BPM, starting at
    // the first tap.
    m.engine->reach(1600);
    sheet.tap();
    QVERIFY(sheet.canConfirm());
    // `begin` was never called, so the pad still shows its preparing text although taps are
    // already being counted.
    QCOMPARE(sheet.padText(), QStringLiteral("準備中..."));
    sheet.confirm();
    QVERIFY(sheet.hasResult());
    QVERIFY(!sheet.canConfirm());
    QCOMPARE(m.c().metronomeBpm(), 100);
    QCOMPARE(m.c().metronomeOffsetMs(), 1000);
}

void TestMetronomeControls::oneTapConfirmClosesWithoutChange() {
    MetronomeRig m;
    wait(m.c().setMetronomeBpm(90));
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    QSignalSpy closed(&sheet, &TapSyncSheetController::closeRequested);
    m.engine->reach(1000);
    sheet.tap();
    // One tap has no interval to measure, so confirming asks to close without a result, and the 90
    // BPM set before must survive.
    sheet.confirm();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!sheet.hasResult());
    QCOMPARE(m.c().metronomeBpm(), 90);
    QCOMPARE(m.c().metronomeOffsetMs(), 0);
}

void TestMetronomeControls::tapOnResultFaceIgnored() {
    MetronomeRig m;
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    m.engine->reach(1000);
    sheet.tap();
    m.engine->reach(2000);
    sheet.tap();
    sheet.confirm();
    QVERIFY(sheet.hasResult());
    m.engine->reach(2500);
    sheet.tap();
    // Confirming has emptied the record, so a tap wrongly taken on the result face would show here
    // as a count of 1.
    QCOMPARE(sheet.tapCount(), 0);
    QVERIFY(m.c().tapSyncRecord().isEmpty());
    QVERIFY(sheet.hasResult());
}

void TestMetronomeControls::closingFromResultKeepsTempo() {
    MetronomeRig m;
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    m.engine->reach(1000);
    sheet.tap();
    m.engine->reach(1250);
    sheet.tap();
    sheet.confirm();
    QCOMPARE(m.c().metronomeBpm(), 240);
    // The tempo was applied on confirming, 60000 / 250 = 240 BPM, and closing from the result does
    // not take it back.
    sheet.close();
    QCOMPARE(m.c().metronomeBpm(), 240);
    QCOMPARE(m.c().metronomeOffsetMs(), 1000);
}

void TestMetronomeControls::closingFromTappingFaceCancels() {
    MetronomeRig m;
    wait(m.c().setMetronomeBpm(90));
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    QSignalSpy closed(&sheet, &TapSyncSheetController::closeRequested);
    // These taps would give 120 BPM from 1,000 ms if they were confirmed, so the old 90 BPM and
    // offset 0 below prove that closing dropped them.
    for (qint64 at : {1000, 1500, 2000}) {
        m.engine->reach(at);
        sheet.tap();
    }
    sheet.close();
    QCOMPARE(closed.count(), 1);
    QVERIFY(m.c().tapSyncRecord().isEmpty());
    QCOMPARE(m.c().metronomeBpm(), 90);
    QCOMPARE(m.c().metronomeOffsetMs(), 0);
    // Nothing counts once closed.
    sheet.tap();
    QVERIFY(m.c().tapSyncRecord().isEmpty());
}

void TestMetronomeControls::againStartsAnotherAttempt() {
    MetronomeRig m;
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    m.engine->reach(1000);
    sheet.tap();
    m.engine->reach(1500);
    sheet.tap();
    sheet.confirm();
    QCOMPARE(m.c().metronomeBpm(), 120);
    m.engine->reach(5000);
    sheet.again();
    QVERIFY(!sheet.hasResult());
    QCOMPARE(sheet.tapCount(), 0);
    // This sheet was never begun, so it is `again` that starts the video here, and the started
    // state has to be waited for.
    QTRY_VERIFY(sheet.started());
    QCOMPARE(m.c().position(), 0);
    // The last result stays until a new confirmation replaces it.
    QCOMPARE(m.c().metronomeBpm(), 120);
}

void TestMetronomeControls::againKeepsThePadReady() {
    MetronomeRig m;
    TapSyncSheetController sheet;
    sheet.setController(&m.c());
    sheet.begin();
    QTRY_VERIFY(sheet.started());
    m.engine->reach(1000);
    sheet.tap();
    m.engine->reach(1500);
    sheet.tap();
    sheet.confirm();
    QVERIFY(sheet.hasResult());
    QList<QString> pads;
    // Every text the pad passes through is collected, because a brief return to the preparing text
    // would be gone by the time the final state is read.
    connect(&sheet, &TapSyncSheetController::padTextChanged, this, [&] { pads << sheet.padText(); });
    sheet.again();
    // The tapping face comes back ready for taps, never "準備中..." again.
    QVERIFY(sheet.started());
    QCOMPARE(sheet.padText(), QStringLiteral("タップ！  (0 / 10)"));
    // The rewind finishes later than `again` returns. It is waited for so that the tap at 700 ms
    // belongs to the new attempt.
    QTRY_COMPARE(m.c().position(), 0);
    QVERIFY2(!pads.contains(QStringLiteral("準備中...")), qPrintable(pads.join(QLatin1Char('|'))));
    QVERIFY(sheet.started());
    m.engine->reach(700);
    sheet.tap();
    QCOMPARE(sheet.tapCount(), 1);
}

QTEST_MAIN(TestMetronomeControls)
#include "tst_metronome_controls.moc"
