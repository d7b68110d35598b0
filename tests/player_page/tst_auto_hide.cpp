// The auto-hide of the player's controls with a clock the test moves.

#include "features/player/page/auto_hide.h"
#include "features/player/page/player_page_rules.h"
#include "manual_timer_source.h"

#include <QSignalSpy>
#include <QTest>

using tavlo::player::AutoHide;
using tavlo::settings::AutoHideMode;

class TestAutoHide : public QObject {
    Q_OBJECT
private slots:
    void noHideBeforeFirstActivity_data() {
        QTest::addColumn<AutoHideMode>("mode");
        QTest::newRow("minimize") << AutoHideMode::minimize;
        QTest::newRow("hide") << AutoHideMode::hide;
    }
    void noHideBeforeFirstActivity() {
        QFETCH(AutoHideMode, mode);
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(mode, 3);
        clock.advance(60000);
        QVERIFY(hide.controlsVisible());
        QCOMPARE(clock.pending(), 0);

        hide.userActivity();
        clock.advance(2999);
        QVERIFY(hide.controlsVisible());
        clock.advance(1);
        QVERIFY(!hide.controlsVisible());
    }

    void activityRestartsCountdownAndShows() {
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::minimize, 2);
        QSignalSpy changed(&hide, &AutoHide::controlsVisibleChanged);
        hide.userActivity();
        clock.advance(1500);
        hide.userActivity(); // a fresh countdown
        clock.advance(1500);
        QVERIFY(hide.controlsVisible());
        clock.advance(500);
        QVERIFY(!hide.controlsVisible());
        hide.userActivity();
        QVERIFY(hide.controlsVisible());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(clock.pending(), 1);
    }

    // A menu opened on the controls, the pointer then over the menu (off the
    // bar) and activity under it: nothing hides until the menu has gone.
    void anOpenMenuHolds() {
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::hide, 2);
        hide.pointerEnteredControls();
        hide.setHeld(true);
        hide.pointerLeftControls(); // onto the menu, which lies outside the bar
        hide.userActivity();
        clock.advance(10000);
        QVERIFY(hide.controlsVisible());
        hide.setHeld(false);
        clock.advance(1999);
        QVERIFY(hide.controlsVisible());
        clock.advance(1);
        QVERIFY(!hide.controlsVisible());
    }

    void aHoldShowsHiddenControls() {
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::minimize, 1);
        hide.userActivity();
        clock.advance(1000);
        QVERIFY(!hide.controlsVisible());
        hide.setHeld(true); // a menu opened by a key or a voice command
        QVERIFY(hide.controlsVisible());
        QCOMPARE(clock.pending(), 0);
    }

    void pointerOnControlsHolds() {
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::hide, 3);
        hide.userActivity();
        clock.advance(1000);
        hide.pointerEnteredControls();
        QVERIFY(hide.pointerOnControls());
        QCOMPARE(clock.pending(), 0);
        clock.advance(30000);
        QVERIFY(hide.controlsVisible());
        // Activity while on the bar (moves over it) does not hide it either.
        hide.userActivity();
        clock.advance(30000);
        QVERIFY(hide.controlsVisible());

        hide.pointerEnteredControls();
        hide.pointerLeftControls(); // starts a fresh countdown
        QVERIFY(!hide.pointerOnControls());
        clock.advance(2999);
        QVERIFY(hide.controlsVisible());
        clock.advance(1);
        QVERIFY(!hide.controlsVisible());
    }

    void modeOffNeverHides() {
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::off, 1);
        QSignalSpy changed(&hide, &AutoHide::controlsVisibleChanged);
        for (int i = 0; i < 5; ++i) {
            hide.userActivity();
            hide.pointerLeftControls();
            clock.advance(10000);
        }
        QVERIFY(hide.controlsVisible());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(clock.pending(), 0);
    }

    // A stored delay of 0 or less does not hide at every turn of the event
    // loop (which would make the bar flicker on every pointer move): the
    // default delay applies.
    void nonPositiveDelayDoesNotFlicker_data() {
        QTest::addColumn<int>("stored");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -3;
    }
    void nonPositiveDelayDoesNotFlicker() {
        QFETCH(int, stored);
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::minimize, stored);
        QSignalSpy changed(&hide, &AutoHide::controlsVisibleChanged);
        for (int i = 0; i < 20; ++i) {
            hide.userActivity(); // pointer moves, 50 ms apart
            clock.advance(50);
        }
        QCOMPARE(changed.count(), 0);
        QVERIFY(hide.controlsVisible());
        clock.advance(tavlo::player::defaultAutoHideSeconds * 1000);
        QVERIFY(!hide.controlsVisible());
    }

    // The same with the real timer source: nothing hides at the next turn.
    void nonPositiveDelayRealTimers() {
        tavlo::SystemTimerSource timers;
        AutoHide hide(&timers);
        hide.configure(AutoHideMode::minimize, 0);
        hide.userActivity();
        QTest::qWait(50);
        QVERIFY(hide.controlsVisible());
    }

    void stopCancelsForGood() {
        pagetest::ManualTimerSource clock;
        AutoHide hide(&clock);
        hide.configure(AutoHideMode::minimize, 1);
        hide.userActivity();
        hide.stop();
        clock.advance(5000);
        QVERIFY(hide.controlsVisible());
        hide.userActivity();
        QCOMPARE(clock.pending(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAutoHide)
#include "tst_auto_hide.moc"
