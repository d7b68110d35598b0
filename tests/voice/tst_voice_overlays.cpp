// The voice overlays' and the help dialog's decisions: the wake overlay's
// phases on a clock the test moves, its animation curves and painted
// geometry, the listening dot's condition, the level figures, and the help
// dialog's test mode, hints, match pill and hint switches over a real
// recogniser with a scripted keyword backend and a real settings table.

#include "recognizer_rig.h"

#include "../player_page/manual_timer_source.h"

#include "features/settings/providers/ui_settings.h"
#include "features/voice/ui/voice_help_controller.h"
#include "features/voice/ui/voice_status.h"
#include "features/voice/ui/voice_ui_tables.h"
#include "features/voice/ui/wake_overlay_controller.h"
#include "features/voice/ui/wake_overlay_items.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace tavlo;
using namespace tavlo::voice;
using tavlo::voice::test::Rig;
using Phase = WakeOverlayController::Phase;

namespace {

// Drives the voice interface's controllers through their calls and checks what they show: phases,
// texts, signal counts and timers still due. The wake overlay tests run on a clock moved by hand,
// so a deadline can be checked to the millisecond, and the test itself reports the end of the
// close animation. The curve, star and level tests feed fixed input to functions and compare
// figures. The status and help dialog tests chain a scripted backend to the recogniser, the status
// and the controller, so the backend's answers must be set before the rig starts it.
constexpr int stopId = 1;
constexpr int playId = 0;

/// An overlay controller on a clock the test moves.
struct Overlay {
    // Members are destroyed in reverse order, so the clock has to stay first: the controller is
    // given its address and still cancels timers on it while being destroyed.
    pagetest::ManualTimerSource clock;
    std::unique_ptr<WakeOverlayController> c = std::make_unique<WakeOverlayController>();
    // The spies take the controller's address when they are built, so they must be declared after
    // c. They count from construction on, which includes the signals of the first wake.
    QSignalSpy appear{c.get(), &WakeOverlayController::appearStarted};
    QSignalSpy closing{c.get(), &WakeOverlayController::closeStarted};
    QSignalSpy reset{c.get(), &WakeOverlayController::closeReset};
    QSignalSpy burst{c.get(), &WakeOverlayController::burstStarted};
    // The clock has to be in place before the first wake, since timers started on another source
    // would not move with advance() or show up in pending().
    Overlay() { c->setTimerSource(&clock); }
    /// The view's close animation ran to its end.
    void closeAnimationEnds() { c->closeAnimationFinished(); }
};

// The tolerance is absolute and inclusive. A relative comparison is of no use for the rows that
// expect 0, where any rounding error would be infinitely large. A NaN on either side gives false.
bool near(double a, double b, double tolerance = 1e-9) {
    return std::abs(a - b) <= tolerance;
}

} // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data fills the
// table for the slot with the same name without that ending, so the two must be renamed together.
class TestVoiceOverlays : public QObject {
    Q_OBJECT
private slots:
    void commandWhileIdleOpensNothing();
    void wakeWithoutCommandClosesFiveSecondsAfterTheLastWake();
    void commandShowsItsBubbleAndClosesAfter700ms();
    void wakeDuringTheCloseShowsTheBubbleAgain();
    void secondCommandShowsTheNewOneAndSchedulesASecondClose();
    void wakeWithin700msAfterACommandStillClosesThen();
    void aLateCloseBringsNoBubbleBack();
    void destroyingTheOverlayCancelsItsTimers();
    void bubbleLooks_data();
    void bubbleLooks();
    void curves_data();
    void curves();
    void backdropFollowsThePhase();
    void starBurstGeometry_data();
    void starBurstGeometry();
    void starAndOutlineShapes();
    void starBurstPlacesEachStar();

    void listeningDotCondition_data();
    void listeningDotCondition();
    void listeningDotStaysWhileListeningKeepsRestarting();
    void levelFigures_data();
    void levelFigures();

    void testModeNeedsVoiceOnAndEndsWhenSwitchedOff();
    void unavailableWhenOnButNotStartable();
    void wakeBannerFollowsTheWakeRule();
    void testPanelHints();
    void wakeAfterACommandShowsWakeAboveTheLastMatch();
    void hintSwitchesStoreThenMirror();
    void commandGridTable();
};

// --- wake overlay phases ------------------------------------------------------

void TestVoiceOverlays::commandWhileIdleOpensNothing() {
    Overlay o;
    // Only a wake opens the overlay. Resolving a command in Idle must leave no trace: no phase
    // change, no burst, no timer, and the command id stays at -1, which stands for no command.
    o.c->resolve(stopId);
    QCOMPARE(o.c->phase(), Phase::Idle);
    QCOMPARE(o.c->commandId(), -1);
    QCOMPARE(o.burst.count(), 0);
    QCOMPARE(o.clock.pending(), 0);
}

// The second wake replaces the first time-out instead of adding to it. The wakes come at 0 and
// 3000, so the old deadline of 5000 passes unnoticed inside the 4999 step, which ends at 7999, and
// the close comes at 8000.
void TestVoiceOverlays::wakeWithoutCommandClosesFiveSecondsAfterTheLastWake() {
    Overlay o;
    o.c->wake();
    QCOMPARE(o.c->phase(), Phase::Listening);
    QCOMPARE(o.c->label(), QStringLiteral("なあに？"));
    QCOMPARE(o.c->symbol(), QStringLiteral("👂"));
    QCOMPARE(o.c->bubbleColor(), QColor(0xFF, 0xD9, 0x3D));
    QCOMPARE(o.appear.count(), 1);

    o.clock.advance(3000);
    o.c->wake(); // a second wake: a fresh appear and a fresh 5 s
    QCOMPARE(o.appear.count(), 2);
    o.clock.advance(4999);
    QCOMPARE(o.c->phase(), Phase::Listening);
    QCOMPARE(o.closing.count(), 0);
    o.clock.advance(1);
    QCOMPARE(o.c->phase(), Phase::Closing);
    QCOMPARE(o.closing.count(), 1);
    // The controller does not time the shrinking itself. It stays in Closing until the view
    // reports the end of its animation, and only that report leads back to Idle.
    o.closeAnimationEnds();
    QCOMPARE(o.c->phase(), Phase::Idle);
    QCOMPARE(o.clock.pending(), 0);
}

// The wake at 0 would time out at 5000. The command at 1200 cancels that and sets its own close
// for 1900, so the phase is still Resolved at 1899 and Closing one millisecond later.
void TestVoiceOverlays::commandShowsItsBubbleAndClosesAfter700ms() {
    Overlay o;
    o.c->wake();
    o.clock.advance(1200);
    o.c->resolve(stopId);
    QCOMPARE(o.c->phase(), Phase::Resolved);
    QCOMPARE(o.c->label(), QStringLiteral("ストップ"));
    QCOMPARE(o.c->symbol(), QStringLiteral("⏸️"));
    QCOMPARE(o.c->bubbleColor(), QColor(0xFF, 0xA9, 0x4D));
    QVERIFY(o.c->showsCommand());
    QCOMPARE(o.burst.count(), 1);
    o.clock.advance(699);
    QCOMPARE(o.c->phase(), Phase::Resolved);
    o.clock.advance(1);
    QCOMPARE(o.c->phase(), Phase::Closing);
    QCOMPARE(o.c->label(), QStringLiteral("ストップ")); // the command shrinks away, not the listening bubble
    // The listening time-out was cancelled by the command: nothing else is due.
    o.closeAnimationEnds();
    QCOMPARE(o.c->phase(), Phase::Idle);
    QCOMPARE(o.c->commandId(), -1);
    QCOMPARE(o.clock.pending(), 0);
    // Moves the clock from 1900 to 11900, well past the wake's old deadline of 5000. A time-out
    // that had survived the command would raise the close count to 2.
    o.clock.advance(10000);
    QCOMPARE(o.closing.count(), 1);
}

// A wake takes the overlay out of Closing at once. The view is told to undo its half-run shrink
// through closeReset, and appear runs a second time.
void TestVoiceOverlays::wakeDuringTheCloseShowsTheBubbleAgain() {
    Overlay o;
    o.c->wake();
    o.clock.advance(5000);
    QCOMPARE(o.c->phase(), Phase::Closing);
    // Only the difference is checked later, because the first wake may have sent closeReset as
    // well.
    const int resets = o.reset.count();
    o.c->wake();
    QCOMPARE(o.c->phase(), Phase::Listening);
    QCOMPARE(o.reset.count(), resets + 1); // the close is put back to 0
    QCOMPARE(o.appear.count(), 2);
    // The abandoned close reports nothing useful: the bubble stays.
    o.closeAnimationEnds();
    QCOMPARE(o.c->phase(), Phase::Listening);
    o.clock.advance(5000);
    QCOMPARE(o.c->phase(), Phase::Closing);
}

// Closes set by commands are not replaced by later commands. With commands at 0 and 300 the closes
// are due at 700 and 1000; the first one takes the overlay away, so the second bubble is seen for
// 400 ms only.
void TestVoiceOverlays::secondCommandShowsTheNewOneAndSchedulesASecondClose() {
    Overlay o;
    o.c->wake();
    o.c->resolve(stopId);
    o.clock.advance(300);
    o.c->resolve(playId);
    QCOMPARE(o.c->phase(), Phase::Resolved);
    QCOMPARE(o.c->label(), QStringLiteral("さいせい!"));
    QCOMPARE(o.burst.count(), 2);
    QCOMPARE(o.clock.pending(), 2); // both closes stand
    o.clock.advance(400);           // the first command's 700 ms
    QCOMPARE(o.c->phase(), Phase::Closing);
    QCOMPARE(o.closing.count(), 1);
    o.clock.advance(300); // the second's, while its bubble is already closing
    // The close due at 1000 arrives while the phase is already Closing and must not send
    // closeStarted again, as that would restart the view's shrink.
    QCOMPARE(o.closing.count(), 1);
    QCOMPARE(o.clock.pending(), 0);
}

// A wake renews its own 5 s time-out but leaves a command's pending close alone. The command at 0
// closes at 700, although the wake at 500 has brought back the listening bubble and set a time-out
// for 5500.
void TestVoiceOverlays::wakeWithin700msAfterACommandStillClosesThen() {
    Overlay o;
    o.c->wake();
    o.c->resolve(stopId);
    o.clock.advance(500);
    o.c->wake();
    QCOMPARE(o.c->phase(), Phase::Listening);
    QCOMPARE(o.c->label(), QStringLiteral("なあに？"));
    o.clock.advance(199);
    QCOMPARE(o.c->phase(), Phase::Listening);
    o.clock.advance(1);
    QCOMPARE(o.c->phase(), Phase::Closing);
    o.closeAnimationEnds();
    QCOMPARE(o.c->phase(), Phase::Idle);
    // The wake's own time-out finds nothing left to close.
    o.clock.advance(5000);
    QCOMPARE(o.c->phase(), Phase::Idle);
    QCOMPARE(o.closing.count(), 1);
}

// The close left over from the second command falls due at 1350, when the overlay has been Idle
// since 700. It has to be ignored there; entering Closing from Idle would draw the old bubble once
// more at full size.
void TestVoiceOverlays::aLateCloseBringsNoBubbleBack() {
    Overlay o;
    o.c->wake();
    o.c->resolve(stopId);
    o.clock.advance(650);
    o.c->resolve(playId); // its close is due at 1350
    o.clock.advance(50);  // the first close at 700
    o.closeAnimationEnds();
    QCOMPARE(o.c->phase(), Phase::Idle);
    o.clock.advance(1000);
    QCOMPARE(o.c->phase(), Phase::Idle);
    QCOMPARE(o.closing.count(), 1);
}

// The second wake is needed to have both kinds of timer due: the first wake's time-out is
// cancelled by the command, the command's close survives the second wake, and that wake adds a new
// time-out.
void TestVoiceOverlays::destroyingTheOverlayCancelsItsTimers() {
    Overlay o;
    o.c->wake();
    o.c->resolve(stopId);
    o.c->wake();
    QCOMPARE(o.clock.pending(), 2);
    o.c.reset();
    // The clock outlives the controller here, so the controller has to withdraw its timers itself.
    // A callback left behind would run on freed memory.
    QCOMPARE(o.clock.pending(), 0);
    o.clock.advance(10000); // nothing fires into the destroyed overlay
}

// Commands are given by number, as they reach resolve(), and colours as 0xAARRGGBB, so the leading
// FF is full opacity. The rows are samples across the command range, not the whole table.
void TestVoiceOverlays::bubbleLooks_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<uint>("color");
    QTest::newRow("play") << 0 << "さいせい!"
                          << "▶️" << 0xFF8AE05Eu;
    QTest::newRow("slower") << 4 << "おそく"
                            << "🐢" << 0xFFFF8FA3u;
    QTest::newRow("clearAb") << 7 << "リピートかいじょ"
                             << "🧹" << 0xFFFFD93Du;
    QTest::newRow("restart") << 10 << "さいしょから"
                             << "⏮️" << 0xFFB39CFFu;
    QTest::newRow("mirror") << 11 << "みぎひだり"
                            << "🪞" << 0xFF8CE99Au;
    QTest::newRow("seekBack20") << 14 << "20びょう もどす"
                                << "↩️" << 0xFF74C0FCu;
    QTest::newRow("loopNone") << 17 << "くりかえし なし"
                              << "➡️" << 0xFFB39CFFu;
    QTest::newRow("cameraStop") << 22 << "ろくが おわり"
                                << "⏹️" << 0xFFFF8FA3u;
}

void TestVoiceOverlays::bubbleLooks() {
    QFETCH(int, command);
    Overlay o;
    // The wake comes first because a command in Idle opens nothing, and label, symbol and colour
    // would then not belong to the command.
    o.c->wake();
    o.c->resolve(command);
    QTEST(o.c->label(), "label");
    QTEST(o.c->symbol(), "symbol");
    QFETCH(uint, color);
    QCOMPARE(o.c->bubbleColor().rgba(), color);
}

void TestVoiceOverlays::curves_data() {
    QTest::addColumn<QString>("curve");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("value");
    // Appear: 0 -> 1.12 over 60 % (ease-out cubic), 1.12 -> 1.0 (ease-in-out).
    QTest::newRow("appear start") << "appear" << 0.0 << 0.0;
    // At 0.3 the first segment is half done, 0.3 / 0.6. Ease-out cubic gives 1 - 0.5^3 = 0.875, so
    // the scale is 1.12 * 0.875 = 0.98.
    QTest::newRow("appear half of first segment") << "appear" << 0.3 << 1.12 * 0.875;
    QTest::newRow("appear overshoot") << "appear" << 0.6 << 1.12;
    // At 0.8 the second segment is half done, 0.2 / 0.4. A symmetric ease-in-out is at 0.5 there,
    // half way between 1.12 and 1.0.
    QTest::newRow("appear half of second segment") << "appear" << 0.8 << 1.06;
    QTest::newRow("appear end") << "appear" << 1.0 << 1.0;
    QTest::newRow("appear clamped") << "appear" << 1.5 << 1.0;
    // Close: 1.0 -> 1.1 over 35 % (ease-out), 1.1 -> 0 (ease-in cubic).
    QTest::newRow("close start") << "close" << 0.0 << 1.0;
    // Half way through the first 35 % the scale has made 0.75 of its rise of 0.1. That is 1 -
    // 0.5^2, a quadratic ease-out, not the cubic one of the appear curve.
    QTest::newRow("close half of first segment") << "close" << 0.175 << 1.075;
    QTest::newRow("close peak") << "close" << 0.35 << 1.1;
    // (0.675 - 0.35) / 0.65 is 0.5, and ease-in cubic turns that into 0.125. The scale has
    // therefore lost an eighth of 1.1 and stands at 0.9625.
    QTest::newRow("close half of second segment") << "close" << 0.675 << 1.1 * (1 - 0.125);
    QTest::newRow("close end") << "close" << 1.0 << 0.0;
}

void TestVoiceOverlays::curves() {
    QFETCH(QString, curve);
    QFETCH(double, t);
    QFETCH(double, value);
    const double got =
        curve == QLatin1String("appear") ? WakeOverlayController::appearScale(t) : WakeOverlayController::closeScale(t);
    QVERIFY2(near(got, value, 1e-9), qPrintable(QStringLiteral("%1 at %2: %3, not %4").arg(curve).arg(t).arg(got).arg(value)));
}

// The arguments are the phase, the appear progress and the close progress. The backdrop peaks at
// 0.32 and follows one of the two: 0.5 of the appearing gives 0.16 even with a close progress of
// 0.9, and a quarter of the closing leaves 0.32 * 0.75 = 0.24.
void TestVoiceOverlays::backdropFollowsThePhase() {
    QCOMPARE(WakeOverlayController::backdropOpacity(Phase::Idle, 1, 0), 0.0);
    QVERIFY(near(WakeOverlayController::backdropOpacity(Phase::Listening, 0.5, 0.9), 0.16));
    QVERIFY(near(WakeOverlayController::backdropOpacity(Phase::Resolved, 1, 0), 0.32));
    QVERIFY(near(WakeOverlayController::backdropOpacity(Phase::Closing, 1, 0.25), 0.24));
    QCOMPARE(WakeOverlayController::bubbleScale(Phase::Closing, 1, 1), 0.0);
    // A close progress of 1 left over from an earlier close must not shrink a listening bubble.
    QCOMPARE(WakeOverlayController::bubbleScale(Phase::Listening, 1, 1), 1.0);
}

// Neighbouring stars lie 30 degrees apart, and the hue equals the angle, so index 3 gives 90 and
// index 6 gives 180. Angles run clockwise on screen because y grows downwards. Over the progress
// the opacity falls from 1 to 0 and the outer radius from 14 to 8.
void TestVoiceOverlays::starBurstGeometry_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("p");
    QTest::addColumn<QPointF>("centre");
    QTest::addColumn<int>("hue");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<double>("outer");
    // A 420 x 420 canvas: the centre is (210, 210), the full distance 176.4.
    QTest::newRow("start, all at the centre") << 0 << 0.0 << QPointF(210, 210) << 0 << 1.0 << 14.0;
    QTest::newRow("first to the right") << 0 << 1.0 << QPointF(386.4, 210) << 0 << 0.0 << 8.0;
    QTest::newRow("fourth straight down") << 3 << 1.0 << QPointF(210, 386.4) << 90 << 0.0 << 8.0;
    // At half progress the distance is eased to 1 - 0.5^3 = 0.875 of 176.4, which is 154.35, so
    // the star is at x = 55.65. Opacity and radius run evenly instead: 0.5 and 14 - 6 * 0.5 = 11.
    QTest::newRow("seventh to the left, half way") << 6 << 0.5 << QPointF(210 - 176.4 * 0.875, 210) << 180 << 0.5 << 11.0;
}

void TestVoiceOverlays::starBurstGeometry() {
    QFETCH(int, index);
    QFETCH(double, p);
    QFETCH(QPointF, centre);
    QFETCH(int, hue);
    QFETCH(double, alpha);
    QFETCH(double, outer);
    const StarBurst::Star s = StarBurst::star(index, p, 420, 420);
    QVERIFY2(near(s.centre.x(), centre.x(), 1e-6) && near(s.centre.y(), centre.y(), 1e-6),
             qPrintable(QStringLiteral("(%1, %2)").arg(s.centre.x()).arg(s.centre.y())));
    QCOMPARE(s.color.hslHue(), hue);
    // QColor stores its components as integers, so fractions come back slightly rounded and need
    // the wider tolerance. Hue and saturation can still be read where the opacity is 0.
    QVERIFY(near(s.color.hslSaturationF(), 0.85, 0.01));
    QVERIFY(near(s.color.lightnessF(), 0.65, 0.01));
    QVERIFY(near(s.color.alphaF(), alpha, 0.01));
    QVERIFY(near(s.outerRadius, outer));
    QVERIFY(near(s.innerRadius, outer * 0.45));
}

// Each star is its own item: as the burst goes on, every one is moved and
// sized so that its whole star (outline included) lies inside it.
void TestVoiceOverlays::starBurstPlacesEachStar() {
    StarBurst burst;
    burst.setSize(QSizeF(420, 420));
    // Children are matched to stars by position in this list, so the items must be created in star
    // order.
    const QList<QQuickItem*> stars = burst.childItems();
    QCOMPARE(stars.size(), StarBurst::starCount);
    for (const double p : {0.0, 0.3, 1.0}) {
        burst.setProgress(p);
        for (int i = 0; i < StarBurst::starCount; ++i) {
            const StarBurst::Star s = StarBurst::star(i, p, 420, 420);
            const QRectF box(stars[i]->position(), stars[i]->size());
            // Half of the outline's width and some smoothing reach beyond the tip. At progress 0
            // that makes 14 + 1.5 = 15.5 and a needed box of 31 x 31; at progress 1 it is 9.5 and
            // 19 x 19.
            const double reach = s.outerRadius + 1.5;
            const QRectF needed(s.centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach));
            QVERIFY2(box.contains(needed), qPrintable(QStringLiteral("star %1 at %2").arg(i).arg(p)));
            // The upper bound makes sure the item shrinks along with its star. A box kept at the
            // starting size of 31 would be too large at progress 1, where at most 22 is allowed.
            QVERIFY2(box.width() <= needed.width() + 3 && box.height() <= needed.height() + 3,
                     qPrintable(QStringLiteral("star %1 at %2 is in a box of %3").arg(i).arg(p).arg(box.width())));
        }
    }
    // A larger burst spreads the same stars further.
    burst.setSize(QSizeF(840, 840));
    // The progress is still 1.0 from the last pass of the loop. The resize alone has to move the
    // items, with no new setProgress to trigger it.
    QVERIFY(QRectF(stars[0]->position(), stars[0]->size()).contains(StarBurst::star(0, 1.0, 840, 840).centre));
}

void TestVoiceOverlays::starAndOutlineShapes() {
    const QPainterPath star = fivePointedStar(QPointF(100, 100), 5, 2.25);
    QCOMPARE(star.elementCount(), 11);                                        // ten points and the closing line
    QVERIFY(near(star.elementAt(0).x, 100) && near(star.elementAt(0).y, 95)); // straight up
    // Element 1 is the first inner corner, 36 degrees on from the tip. With an inner radius of
    // 2.25 its y is 100 - 2.25 * 0.809, about 98.18.
    QVERIFY(near(star.elementAt(1).y, 100 - 2.25 * std::cos(36 * M_PI / 180), 1e-6));
    QVERIFY(star.contains(QPointF(100, 100)));

    const QPainterPath outline = wakeBubbleOutline(320, 220);
    QVERIFY(outline.contains(QPointF(160, 100)));       // the body
    QVERIFY(outline.contains(QPointF(160 - 16, 205)));  // the tail, below the body
    QVERIFY(!outline.contains(QPointF(160 + 40, 205))); // beside the tail
    QVERIFY(!outline.contains(QPointF(6, 6)));          // cut off by the rounded corner
    // The tail's tip ends 2 above the lower edge of the 220 high box, so an outline drawn along
    // the path is not cut off there.
    QVERIFY(near(outline.boundingRect().bottom(), 218, 0.5));
}

// --- the listening dot and the level --------------------------------------------

void TestVoiceOverlays::listeningDotCondition_data() {
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("startable");
    QTest::addColumn<bool>("shown");
    QTest::newRow("all three") << true << true << true << true;
    QTest::newRow("setting off") << false << true << true << false;
    QTest::newRow("voice off") << true << false << true << false;
    QTest::newRow("not available") << true << true << false << false;
}

void TestVoiceOverlays::listeningDotCondition() {
    QFETCH(bool, setting);
    QFETCH(bool, enabled);
    QFETCH(bool, startable);
    Rig rig;
    settings::UiSettings ui;
    ui.setVoiceFeedbackOverlayEnabled(setting);
    // Start-up reads this answer when it loads the engine, so it has to be set before rig.start().
    // It decides whether the recogniser becomes available.
    rig.backend->initializeResult = startable;
    VoiceStatus status;
    status.setUiSettings(&ui);
    status.setRecognizer(rig.recognizer.get());
    QCOMPARE(status.dotShown(), false);
    rig.start({{QStringLiteral("voice_enabled"), enabled ? QStringLiteral("true") : QStringLiteral("false")}});
    QTEST(status.dotShown(), "shown");
    // The setting follows at once, both ways.
    QSignalSpy changed(&status, &VoiceStatus::dotShownChanged);
    ui.setVoiceFeedbackOverlayEnabled(!setting);
    // Turning the setting over shows that it is one of three conditions. The row with the setting
    // off now shows the dot, while the rows without voice or without an engine stay dark either
    // way.
    QCOMPARE(status.dotShown(), !setting && enabled && startable);
}

// The dot depends on voice being on and available, not on a running capture. Otherwise it would
// flicker with every lost session.
void TestVoiceOverlays::listeningDotStaysWhileListeningKeepsRestarting() {
    Rig rig;
    settings::UiSettings ui;
    VoiceStatus status;
    status.setUiSettings(&ui);
    status.setRecognizer(rig.recognizer.get());
    rig.startListening();
    QVERIFY(status.dotShown());
    QSignalSpy changed(&status, &VoiceStatus::dotShownChanged);
    rig.backend->refusedStarts = 2;
    rig.backend->streamError(QStringLiteral("device gone"));
    QVERIFY(!status.listening());
    // Two refused restarts 500 ms apart, then one that takes.
    QTRY_VERIFY_WITH_TIMEOUT(rig.backend->hasSession(), 10000);
    // One start from startListening, two refused ones and the one that takes make at least four.
    QVERIFY(rig.backend->startCount >= 4);
    QVERIFY(status.dotShown());
    QCOMPARE(changed.count(), 0);
}

// The bar's fraction is (level + 2) / 12, held between 0 and 1, so 4 gives 6 / 12 and 12 would
// give 14 / 12 but stays at 1. Levels up to and including -1.5 count as quiet and get dashes. The
// text is not limited and still says 12.0.
void TestVoiceOverlays::levelFigures_data() {
    QTest::addColumn<double>("level");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("fraction");
    QTest::newRow("-2 silence") << -2.0 << true << "-- dB" << 0.0;
    QTest::newRow("-1.5 still quiet") << -1.5 << true << "-- dB" << 0.5 / 12;
    QTest::newRow("-1.4 heard") << -1.4 << false << "-1.4 dB" << 0.6 / 12;
    QTest::newRow("4 half") << 4.0 << false << "4.0 dB" << 0.5;
    QTest::newRow("10 full") << 10.0 << false << "10.0 dB" << 1.0;
    QTest::newRow("12 full") << 12.0 << false << "12.0 dB" << 1.0;
}

void TestVoiceOverlays::levelFigures() {
    QFETCH(double, level);
    QFETCH(double, fraction);
    QTEST(VoiceStatus::isQuiet(level), "quiet");
    QTEST(VoiceStatus::levelTextFor(level), "text");
    QVERIFY(near(VoiceStatus::levelFractionFor(level), fraction));
}

// --- the help dialog's decisions ------------------------------------------------

namespace {

/// A recogniser, its status and the dialog's controller over one database.
struct Help {
    // The rig comes first so that it is destroyed last, because the status holds its recogniser
    // and the controller its database.
    Rig rig;
    settings::UiSettings ui;
    VoiceStatus status;
    VoiceHelpController help;
    Help() {
        status.setUiSettings(&ui);
        status.setRecognizer(rig.recognizer.get());
        help.setStatus(&status);
        help.setDatabase(rig.database.get());
    }
};

} // namespace

void TestVoiceOverlays::testModeNeedsVoiceOnAndEndsWhenSwitchedOff() {
    Help h;
    h.rig.start({});
    h.help.enterTest();
    QVERIFY(!h.help.testMode()); // "テスト" does nothing while voice control is off
    db::await(h.rig.recognizer->setEnabled(true));
    h.help.enterTest();
    QVERIFY(h.help.testMode());
    // Created after test mode is on, so the one signal counted is the one for leaving it.
    QSignalSpy left(&h.help, &VoiceHelpController::testModeChanged);
    db::await(h.rig.recognizer->setEnabled(false));
    QVERIFY(!h.help.testMode());
    QCOMPARE(left.count(), 1);
    // Opening again starts in normal mode.
    db::await(h.rig.recognizer->setEnabled(true));
    h.help.enterTest();
    h.help.opened();
    QVERIFY(!h.help.testMode());
}

void TestVoiceOverlays::unavailableWhenOnButNotStartable() {
    Help h;
    h.rig.backend->initializeResult = false;
    h.rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});
    QVERIFY(h.help.unavailable());
    QCOMPARE(h.status.lastError(), QString()); // the reason is only in the initialisation log
    db::await(h.rig.recognizer->setEnabled(false));
    QVERIFY(!h.help.unavailable());
}

// The banner needs both a required wake word and a word to show. Each of the two updates breaks
// just one of these conditions.
void TestVoiceOverlays::wakeBannerFollowsTheWakeRule() {
    Help h;
    h.rig.start({});
    QVERIFY(h.help.wakePhraseShown());
    QCOMPARE(h.status.wakeWord(), QStringLiteral("タブロ"));
    h.rig.recognizer->updateWakeWord(QStringLiteral("タブロ"), false);
    QVERIFY(!h.help.wakePhraseShown());
    h.rig.recognizer->updateWakeWord(QString(), true);
    QVERIFY(!h.help.wakePhraseShown());
}

// Walks the hint through its cases in one session: off, no data, too quiet, none, error. Each step
// changes only what the next hint depends on.
void TestVoiceOverlays::testPanelHints() {
    Help h;
    h.rig.start({});
    QCOMPARE(h.help.hintKind(), QStringLiteral("off"));
    QCOMPARE(h.help.hintText(), QStringLiteral("音声操作がOFFです"));

    db::await(h.rig.recognizer->setEnabled(true));
    QVERIFY(h.status.listening());
    // Listening, nothing arrived yet.
    QCOMPARE(h.help.hintKind(), QStringLiteral("noData"));
    QCOMPARE(h.help.hintText(), QStringLiteral("マイクからデータが届いていません（設定でデバイスを確認してください）"));
    // Audio arrives, below the threshold: the hint follows the level alone.
    QSignalSpy view(&h.help, &VoiceHelpController::viewChanged);
    h.rig.backend->level(-1.8);
    // The first level also marks the audio as arriving, which changes the recogniser's state. The
    // second changes nothing but the level, and both lie below the -1.5 limit.
    h.rig.backend->level(-1.9);
    QVERIFY(view.count() >= 1);
    QCOMPARE(h.help.hintKind(), QStringLiteral("lowVolume"));
    QCOMPARE(h.help.hintText(), QStringLiteral("マイクの音量が小さすぎます（Windowsの音量設定を確認してください）"));
    QCOMPARE(h.status.levelText(), QStringLiteral("-- dB"));
    // Loud enough: no hint.
    QSignalSpy levelChanged(&h.status, &VoiceStatus::soundLevelChanged);
    h.rig.backend->level(3.25);
    QCOMPARE(h.help.hintKind(), QString());
    // 3.25 is an exact tie in binary. The text rounds it up; rounding to the even digit would give
    // 3.2.
    QCOMPARE(h.status.levelText(), QStringLiteral("3.3 dB"));
    QVERIFY(levelChanged.count() >= 1);
    // The capture fails: its error, marked.
    h.rig.backend->refusedStarts = -1;
    h.rig.backend->streamError(QStringLiteral("<b>device</b> gone"));
    QCOMPARE(h.help.hintKind(), QStringLiteral("error"));
    // The tags must come through as plain characters: the message is device text, not markup.
    QCOMPARE(h.help.hintText(), QStringLiteral("⚠ <b>device</b> gone"));
    db::await(h.rig.recognizer->setEnabled(false));
}

void TestVoiceOverlays::wakeAfterACommandShowsWakeAboveTheLastMatch() {
    Help h;
    h.rig.startListening();
    QCOMPARE(h.help.matchIcon(), QString());
    h.rig.backend->keyword(23);
    h.rig.backend->keyword(21); // cameraStart
    QCOMPARE(h.status.lastRawText(), QStringLiteral("cameraStart"));
    QCOMPARE(h.help.matchIcon(), QStringLiteral("fiber_manual_record"));
    QCOMPARE(h.help.matchLabel(), QStringLiteral("録画スタート"));
    // A wake replaces the raw text but not the last match, so the panel can show both at once.
    h.rig.backend->keyword(23);
    QCOMPARE(h.status.lastRawText(), QStringLiteral("(wake)"));
    QCOMPARE(h.status.lastMatchedCommand(), 21);
    QCOMPARE(h.help.matchLabel(), QStringLiteral("録画スタート"));
    // Every command has its pill.
    for (VoiceCommand c : allVoiceCommands) {
        QVERIFY2(!matchLook(c).icon.isEmpty() && !matchLook(c).label.isEmpty(), qPrintable(voiceCommandName(c)));
        QVERIFY2(!wakeBubbleLook(c).label.isEmpty(), qPrintable(voiceCommandName(c)));
    }
}

// The controller writes to the database first and changes the shared setting afterwards. That is
// why the stored value can be read without a further wait once the signal has come.
void TestVoiceOverlays::hintSwitchesStoreThenMirror() {
    Help h;
    h.rig.start({});
    QSignalSpy overlay(&h.ui, &settings::UiSettings::voiceFeedbackOverlayEnabledChanged);
    QSignalSpy tips(&h.ui, &settings::UiSettings::voiceCommandTipsEnabledChanged);
    h.help.setFeedbackOverlayEnabled(false);
    QTRY_COMPARE(overlay.count(), 1);
    QCOMPARE(h.ui.voiceFeedbackOverlayEnabled(), false);
    QCOMPARE(h.rig.stored(QStringLiteral("voice_feedback_overlay_enabled")), std::optional<QString>(QStringLiteral("false")));
    h.help.setCommandTipsEnabled(false);
    QTRY_COMPARE(tips.count(), 1);
    QCOMPARE(h.ui.voiceCommandTipsEnabled(), false);
    QCOMPARE(h.rig.stored(QStringLiteral("voice_command_tips_enabled")), std::optional<QString>(QStringLiteral("false")));
    h.help.setCommandTipsEnabled(true);
    QTRY_COMPARE(h.ui.voiceCommandTipsEnabled(), true);
    QCOMPARE(h.rig.stored(QStringLiteral("voice_command_tips_enabled")), std::optional<QString>(QStringLiteral("true")));
}

void TestVoiceOverlays::commandGridTable() {
    const auto& groups = helpCommandGroups();
    QStringList titles;
    QList<VoiceCommand> order;
    for (const auto& g : groups) {
        titles << g.title;
        for (const auto& c : g.cards)
            order << c.command;
    }
    // A failed QCOMPARE leaves the function, so reaching the end proves six groups and makes
    // groups[5] valid.
    QCOMPARE(titles, (QStringList{"さいせい", "つぎ・まえ・はやさ", "すすむ・もどす", "くりかえし", "くかん・はんてん",
                                  "カメラ・ろくが"}));
    using C = VoiceCommand;
    // The cards are joined across the groups, which pins their sequence. The list holds 23
    // different commands, the same number as the ids 0 to 22.
    QCOMPARE(order, (QList<C>{C::play,          C::stop,     C::again,      C::restart,     C::next,       C::previous,
                              C::faster,        C::slower,   C::speedReset, C::seekBack10,  C::seekBack20, C::seekBack30,
                              C::seekForward10, C::loopNone, C::loopOne,    C::loopAll,     C::clearAb,    C::fromHere,
                              C::toHere,        C::mirror,   C::cameraOpen, C::cameraStart, C::cameraStop}));
    QCOMPARE(groups[5].cards[2].aliases.size(), 3);
}

// Creates a QCoreApplication only, so tests added here must not need a window. The event loop it
// brings is what the waiting tests run on.
QTEST_GUILESS_MAIN(TestVoiceOverlays)
#include "tst_voice_overlays.moc"
