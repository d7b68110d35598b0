// The practice stopwatch over a real database file with a clock the test
// moves: pauses and their timeout, rests, midnight and the week, the goal's
// one signal a day, gaps and clocks set back, the carried fractions of
// jittered ticks, ticks that come while a day change is written, failed
// writes, the push of each stored day and the last play time.

#include "practice_rig.h"

#include "features/practice_timer/tick_counter.h"
#include "features/settings/providers/settings_repository.h"

#include <QRandomGenerator>
#include <QSignalSpy>

using namespace practicetest;
using tavlo::practice::TickCounter;

class TstPracticeTimerController : public QObject {
    Q_OBJECT

private slots:
    void tickCounter_data();
    void tickCounter();
    void pauses_data();
    void pauses();
    void playWithinTimeoutGoesOn();
    void restingCounts();
    void onlyLaterStatesCount();
    void acrossMidnight_data();
    void acrossMidnight();
    void startedLateFirstPlayedAfterMidnight();
    void weekTotalAtLoad();
    void goalSignalledOnceADay();
    void loadedAtGoalGivesNone();
    void gapsAndClockChanges_data();
    void gapsAndClockChanges();
    void jitteredHourCountsInFull();
    void ticksWaitForTheDayChange();
    void failedWritesKeepTotals();
    void failedDayChangeWrittenAtNextStop();
    void storesPushForActiveProfile();
    void anotherDevicesTimeInTheRowIsAddedTo();
    void settingsFallBack_data();
    void settingsFallBack();
    void lastPlayedAtWritten();
    void stopBeforeLoadKeepsStoredTotal();
    void disposeStores();
    void finishEndsOnceTheDayIsWritten();
    void goalChangedWhileRunning_data();
    void goalChangedWhileRunning();
    void goalOfZeroIsNeverCongratulated();
    void clockSetBackOverMidnightKeepsTheStoredDay();
};

// --- counting one tick -------------------------------------------------------------------------

void TstPracticeTimerController::tickCounter_data() {
    QTest::addColumn<QList<qint64>>("elapsedMs");
    QTest::addColumn<QList<qint64>>("counted");
    QTest::addColumn<bool>("carry");
    QTest::newRow("whole seconds") << QList<qint64>{1000, 1000, 2000} << QList<qint64>{1, 1, 2} << true;
    QTest::newRow("an early tick carries its fraction")
        << QList<qint64>{998, 1002, 999, 1001} << QList<qint64>{0, 2, 0, 2} << true;
    QTest::newRow("as written, an early tick loses it")
        << QList<qint64>{998, 1002, 999, 1001} << QList<qint64>{0, 1, 0, 1} << false;
    QTest::newRow("7 s count 5, the rest is not carried") << QList<qint64>{7000, 999} << QList<qint64>{5, 0} << true;
    QTest::newRow("5.5 s carry the half") << QList<qint64>{5500, 600} << QList<qint64>{5, 1} << true;
    QTest::newRow("a gap over 30 minutes counts nothing")
        << QList<qint64>{900, 1'800'001, 1000} << QList<qint64>{0, 0, 1} << true;
    QTest::newRow("exactly 30 minutes still counts 5") << QList<qint64>{1'800'000} << QList<qint64>{5} << true;
    QTest::newRow("a clock set back counts nothing") << QList<qint64>{900, -3'600'000, 1000} << QList<qint64>{0, 0, 1} << true;
}

void TstPracticeTimerController::tickCounter() {
    QFETCH(QList<qint64>, elapsedMs);
    QFETCH(QList<qint64>, counted);
    QFETCH(bool, carry);
    TickCounter c(carry ? TickCounter::Mode::carryFraction : TickCounter::Mode::dropFraction);
    QList<qint64> got;
    for (qint64 ms : elapsedMs)
        got.append(c.count(ms * 1000));
    QCOMPARE(got, counted);
}

// --- pauses, rests ---------------------------------------------------------------------------------

void TstPracticeTimerController::pauses_data() {
    QTest::addColumn<int>("pauseMinutes");
    QTest::addColumn<int>("pauseSeconds");
    QTest::addColumn<bool>("activeAfter");
    QTest::addColumn<qint64>("today");
    QTest::addColumn<bool>("stored");
    // 60 s of play, then the pause.
    QTest::newRow("4 minutes with a 5-minute timeout go on") << 5 << 240 << true << qint64(300) << false;
    QTest::newRow("a longer pause stops at exactly the timeout") << 5 << 600 << false << qint64(360) << true;
    QTest::newRow("timeout 0 stops at once") << 0 << 30 << false << qint64(60) << true;
    QTest::newRow("a negative timeout stops at once") << -2 << 30 << false << qint64(60) << true;
}

void TstPracticeTimerController::pauses() {
    QFETCH(int, pauseMinutes);
    QFETCH(int, pauseSeconds);
    QFETCH(bool, activeAfter);
    QFETCH(qint64, today);
    QFETCH(bool, stored);
    Rig r;
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QString::number(pauseMinutes));
    r.makeTimer();
    QCOMPARE(r.timer->pauseMinutes(), pauseMinutes);
    r.play();
    QVERIFY(r.timer->active());
    r.clock.advanceSeconds(60);
    r.pause();
    r.clock.advanceSeconds(pauseSeconds);
    QCOMPARE(r.timer->active(), activeAfter);
    QCOMPARE(r.timer->todaySeconds(), today);
    QCOMPARE(r.timer->weekSeconds(), today);
    const QDate day = r.clock.now().date();
    if (stored) {
        QTRY_COMPARE(r.days(), (QList<StoredDay>{{day, today, false}}));
    } else {
        QTest::qWait(20);
        QCOMPARE(r.days(), QList<StoredDay>{});
    }
    // Nothing counts once stopped; the timers are gone.
    if (!activeAfter) {
        r.clock.advanceSeconds(60);
        QCOMPARE(r.timer->todaySeconds(), today);
        QCOMPARE(r.clock.pending(), 0);
    }
}

void TstPracticeTimerController::playWithinTimeoutGoesOn() {
    Rig r;
    r.makeTimer();
    r.play();
    r.clock.advanceSeconds(10);
    r.pause();
    QVERIFY(r.timer->pauseTimerArmed());
    r.clock.advanceSeconds(200);
    r.play();
    QVERIFY(!r.timer->pauseTimerArmed());
    // A later pause starts a fresh timeout: 200 s + 200 s of pause never reach 5 minutes each.
    r.clock.advanceSeconds(10);
    r.pause();
    r.clock.advanceSeconds(299);
    QVERIFY(r.timer->active());
    QCOMPARE(r.timer->todaySeconds(), 10 + 200 + 10 + 299);
    r.clock.advanceSeconds(1);
    QVERIFY(!r.timer->active());
    QCOMPARE(r.timer->todaySeconds(), 10 + 200 + 10 + 300);
}

void TstPracticeTimerController::restingCounts() {
    Rig r;
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    r.makeTimer();
    r.rest();
    QVERIFY(r.timer->active());
    r.clock.advanceSeconds(8);
    r.play();
    r.clock.advanceSeconds(4);
    r.rest();
    r.clock.advanceSeconds(3);
    QVERIFY(r.timer->active());
    QCOMPARE(r.timer->todaySeconds(), 15);
    r.pause();
    QVERIFY(!r.timer->active());
}

void TstPracticeTimerController::onlyLaterStatesCount() {
    Rig r;
    r.makeTimer(false);
    r.play(); // not attached yet
    QVERIFY(!r.timer->active());
    r.timer->attachPlayer();
    r.timer->attachPlayer(); // once only
    r.play();
    QVERIFY(r.timer->active());
    r.clock.advanceSeconds(5);
    r.timer->detachPlayer();
    QVERIFY(!r.timer->active());
    QVERIFY(!r.timer->isAttached());
    r.play();
    QVERIFY(!r.timer->active());
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{r.clock.now().date(), 5, false}}));
}

// --- days and weeks ------------------------------------------------------------------------------

void TstPracticeTimerController::acrossMidnight_data() {
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<qint64>("weekAfter");
    // 100 s stored for the start day, 40 s on the week's Monday.
    // Wednesday to Thursday: the week goes on (140, 1 s on the old day, 3 on the new).
    QTest::newRow("within the week") << local(2026, 3, 4, 23, 59, 58) << qint64(144);
    // Sunday to Monday: the week starts again from the tick's second.
    QTest::newRow("Sunday to Monday") << local(2026, 3, 8, 23, 59, 58) << qint64(3);
}

void TstPracticeTimerController::acrossMidnight() {
    QFETCH(QDateTime, start);
    QFETCH(qint64, weekAfter);
    Rig r(start);
    const QDate day = start.date();
    const QDate monday = tavlo::practice::weekMonday(day);
    r.storeDay(day, 100);
    if (monday != day) r.storeDay(monday, 40);
    r.makeTimer();
    QCOMPARE(r.timer->todaySeconds(), 100);
    const qint64 weekBefore = monday != day ? 140 : 100;
    QCOMPARE(r.timer->weekSeconds(), weekBefore);
    r.play();
    // Ticks at 23:59:59, 00:00:00 (the new day's first second) and two more.
    r.clock.advanceSeconds(2);
    QCOMPARE(r.timer->todaySeconds(), 101);
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(day.addDays(1)));
    QCOMPARE(r.timer->todaySeconds(), 1);
    r.clock.advanceSeconds(2);
    QCOMPARE(r.timer->todaySeconds(), 3);
    QCOMPARE(r.timer->weekSeconds(), weekAfter);
    // The finished day went under its own date with its own total.
    QTRY_VERIFY(r.dayRow(day).has_value());
    QCOMPARE(r.dayRow(day)->totalSeconds, 101);
    QVERIFY(!r.dayRow(day.addDays(1)).has_value());
    r.pause();
    r.timer->detachPlayer();
    QTRY_VERIFY(r.dayRow(day.addDays(1)).has_value());
    QCOMPARE(r.dayRow(day.addDays(1))->totalSeconds, 3);
    QCOMPARE(r.dayRow(day)->totalSeconds, 101);
}

void TstPracticeTimerController::startedLateFirstPlayedAfterMidnight() {
    Rig r(local(2026, 3, 4, 23, 50));
    r.storeDay(QDate(2026, 3, 4), 500);
    r.makeTimer();
    QCOMPARE(r.timer->todaySeconds(), 500);
    r.clock.setWallClock(local(2026, 3, 5, 0, 10));
    r.play();
    r.clock.advanceSeconds(1);
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 5)));
    r.clock.advanceSeconds(6);
    QCOMPARE(r.timer->todaySeconds(), 7);
    QCOMPARE(r.timer->weekSeconds(), 507);
    r.timer->detachPlayer();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{QDate(2026, 3, 4), 500, false}, {QDate(2026, 3, 5), 7, false}}));
}

void TstPracticeTimerController::weekTotalAtLoad() {
    // Wednesday 4 March 2026; its week runs from Monday the 2nd.
    Rig r(local(2026, 3, 4, 12, 0));
    r.storeDay(QDate(2026, 3, 1), 1);     // Sunday before: out
    r.storeDay(QDate(2026, 3, 2), 10);    // Monday 00:00: in
    r.storeDay(QDate(2026, 3, 4), 100);   // today: in
    r.storeDay(QDate(2026, 3, 8), 1000);  // Sunday: in
    r.storeDay(QDate(2026, 3, 9), 10000); // the next Monday 00:00: in, both ends count
    r.storeDay(QDate(2026, 3, 10), 7);    // out
    r.makeTimer();
    QCOMPARE(r.timer->todaySeconds(), 100);
    QCOMPARE(r.timer->weekSeconds(), 11110);
}

// --- the goal --------------------------------------------------------------------------------------

void TstPracticeTimerController::goalSignalledOnceADay() {
    Rig r(local(2026, 3, 4, 23, 0));
    r.setting(QStringLiteral("daily_goal_seconds"), QStringLiteral("10"));
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    r.makeTimer();
    QCOMPARE(r.timer->dailyGoalSeconds(), 10);
    QList<PracticeTimerState> states;
    connect(r.timer.get(), &PracticeTimerController::stateChanged, this, [&] { states.append(r.timer->state()); });
    const auto signals_ = [&] {
        return std::count_if(states.cbegin(), states.cend(), [](const PracticeTimerState& s) { return s.justReachedGoal(); });
    };
    r.play();
    r.clock.advanceSeconds(9);
    QCOMPARE(signals_(), 0);
    QVERIFY(!r.timer->state().goalReached());
    r.clock.advanceSeconds(1);
    QCOMPARE(signals_(), 1);
    QVERIFY(r.timer->state().justReachedGoal());
    QVERIFY(r.timer->congratsRecallable());
    r.clock.advanceSeconds(1);
    QVERIFY(!r.timer->state().justReachedGoal()); // the next tick clears it
    QVERIFY(r.timer->state().goalReached());
    // Stopped and started again the same day: no second signal.
    r.pause();
    r.play();
    r.clock.advanceSeconds(20);
    QCOMPARE(signals_(), 1);
    // The next day may signal again.
    // (The tick after the clock jump counts nothing; the next one starts the day.)
    r.clock.setWallClock(local(2026, 3, 5, 9, 0));
    r.clock.advanceSeconds(2);
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 5)));
    QCOMPARE(r.timer->todaySeconds(), 1);
    QVERIFY(!r.timer->congratsRecallable());
    r.clock.advanceSeconds(9);
    QCOMPARE(signals_(), 2);
    QVERIFY(r.timer->state().justReachedGoal());
    r.timer->acknowledgeCongrats();
    QVERIFY(!r.timer->state().justReachedGoal());
    QVERIFY(r.timer->state().goalReached());
    r.pause();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{QDate(2026, 3, 4), 31, true}, {QDate(2026, 3, 5), 10, true}}));
}

void TstPracticeTimerController::loadedAtGoalGivesNone() {
    Rig r;
    r.setting(QStringLiteral("daily_goal_seconds"), QStringLiteral("10"));
    r.storeDay(r.clock.now().date(), 10, true);
    r.makeTimer();
    QVERIFY(r.timer->state().goalReached());
    QVERIFY(r.timer->congratsRecallable());
    QSignalSpy changes(r.timer.get(), &PracticeTimerController::stateChanged);
    bool signalled = false;
    connect(r.timer.get(), &PracticeTimerController::stateChanged, this,
            [&] { signalled |= r.timer->state().justReachedGoal(); });
    r.play();
    r.clock.advanceSeconds(30);
    QVERIFY(changes.count() > 0);
    QVERIFY(!signalled);
    QCOMPARE(r.timer->todaySeconds(), 40);
}

// --- gaps, clock changes, jitter --------------------------------------------------------------------------

void TstPracticeTimerController::gapsAndClockChanges_data() {
    QTest::addColumn<qint64>("shiftMs");
    QTest::addColumn<qint64>("counted");
    // The clock jumps just before a tick; the tick then measures the jump plus 1 s.
    QTest::newRow("a gap over 30 minutes") << qint64(31 * 60'000) << qint64(0);
    QTest::newRow("a clock set back") << qint64(-3'600'000) << qint64(0);
    QTest::newRow("7 s elapsed count 5") << qint64(6000) << qint64(5);
    QTest::newRow("29 minutes count 5") << qint64(29 * 60'000) << qint64(5);
}

void TstPracticeTimerController::gapsAndClockChanges() {
    QFETCH(qint64, shiftMs);
    QFETCH(qint64, counted);
    Rig r;
    r.makeTimer();
    r.play();
    r.clock.advanceSeconds(3);
    QCOMPARE(r.timer->todaySeconds(), 3);
    r.clock.shiftWallClock(shiftMs * 1000);
    r.clock.advanceSeconds(1);
    QTRY_COMPARE(r.timer->todaySeconds(), 3 + counted);
    // The next tick counts as usual.
    r.clock.advanceSeconds(1);
    QTRY_COMPARE(r.timer->todaySeconds(), 4 + counted);
}

void TstPracticeTimerController::jitteredHourCountsInFull() {
    Rig r;
    QRandomGenerator random(20260304);
    // Each firing up to 50 ms off its second, early as often as late.
    r.clock.setJitter([&random] { return qint64(random.bounded(-50'000, 50'001)); });
    // Counting only: without a database no tick writes the last play time.
    PracticeTimerController::Deps deps;
    deps.clock = &r.clock;
    deps.player = &r.player;
    r.timer = std::make_unique<PracticeTimerController>(deps);
    QVERIFY(r.timer->isLoaded());
    r.timer->attachPlayer();
    r.play();
    const qint64 startUs = r.clock.nowUs();
    r.clock.advanceSeconds(3600);
    const double wall = double(r.clock.nowUs() - startUs) / 1e6;
    QVERIFY2(std::abs(double(r.timer->todaySeconds()) - wall) <= 1.0,
             qPrintable(QStringLiteral("%1 s counted in %2 s").arg(r.timer->todaySeconds()).arg(wall)));
}

// --- serialised ticks, failures -----------------------------------------------------------------------

void TstPracticeTimerController::ticksWaitForTheDayChange() {
    Rig r(local(2026, 3, 4, 23, 59, 57));
    r.storeDay(QDate(2026, 3, 4), 50);
    r.makeTimer();
    QSignalSpy stored(r.timer.get(), &PracticeTimerController::dayStored);
    r.active.setId(r.addProfile(QStringLiteral("あおい")));
    r.play();
    r.clock.advanceSeconds(2); // 23:59:59
    QCOMPARE(r.timer->todaySeconds(), 52);
    // The database is held up, so the day change's write waits while four more ticks fire.
    DatabaseHold hold(r.db.get());
    QVERIFY(hold.held());
    r.clock.advanceSeconds(5);
    QCOMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 4)));
    QCOMPARE(r.timer->todaySeconds(), 52);
    hold.release();
    QTRY_COMPARE(r.timer->todaySeconds(), 5);
    QCOMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 5)));
    QCOMPARE(r.timer->weekSeconds(), 57);
    QTest::qWait(20);
    QCOMPARE(stored.count(), 1); // the finished day, once
    QCOMPARE(stored.first().at(0).toDate(), QDate(2026, 3, 4));
    QCOMPARE(r.push.days.size(), 1);
    QCOMPARE(r.push.days.first().totalSeconds, 52);
    r.clock.advanceSeconds(1);
    QCOMPARE(r.timer->todaySeconds(), 6);
}

void TstPracticeTimerController::failedWritesKeepTotals() {
    Rig r;
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    r.makeTimer();
    wait(r.db->run([](SqlConnection& c) {
        c.execute(QStringLiteral(
            "CREATE TRIGGER refuse_days BEFORE INSERT ON practice_days BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }));
    QSignalSpy stored(r.timer.get(), &PracticeTimerController::dayStored);
    r.play();
    r.clock.advanceSeconds(12);
    r.pause();
    QTRY_COMPARE(stored.count(), 1);
    QCOMPARE(stored.first().at(1).toBool(), false);
    QCOMPARE(r.timer->todaySeconds(), 12); // still in memory
    QCOMPARE(r.days(), QList<StoredDay>{});
    wait(r.db->run([](SqlConnection& c) { c.execute(QStringLiteral("DROP TRIGGER refuse_days")); }));
    r.play();
    r.clock.advanceSeconds(3);
    r.pause();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{r.clock.now().date(), 15, false}}));
}

void TstPracticeTimerController::failedDayChangeWrittenAtNextStop() {
    Rig r(local(2026, 3, 4, 23, 59, 55));
    r.makeTimer();
    wait(r.db->run([](SqlConnection& c) {
        c.execute(QStringLiteral(
            "CREATE TRIGGER refuse_days BEFORE INSERT ON practice_days BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }));
    r.play();
    r.clock.advanceSeconds(7); // 4 s on the 4th, then the day changes
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 5)));
    QCOMPARE(r.timer->todaySeconds(), 3);
    wait(r.db->run([](SqlConnection& c) { c.execute(QStringLiteral("DROP TRIGGER refuse_days")); }));
    r.timer->detachPlayer();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{QDate(2026, 3, 4), 4, false}, {QDate(2026, 3, 5), 3, false}}));
}

void TstPracticeTimerController::storesPushForActiveProfile() {
    Rig r;
    r.setting(QStringLiteral("daily_goal_seconds"), QStringLiteral("5"));
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    r.makeTimer();
    const QDate today = r.clock.now().date();
    // No profile: the row is written, nothing is pushed.
    r.play();
    r.clock.advanceSeconds(3);
    r.pause();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{today, 3, false}}));
    QTest::qWait(20);
    QCOMPARE(r.push.days.size(), 0);
    const qint64 profile = r.addProfile(QStringLiteral("あおい"));
    r.active.setId(profile);
    r.play();
    r.clock.advanceSeconds(4);
    r.pause();
    QTRY_COMPARE(r.push.days.size(), 1);
    QCOMPARE(r.push.days.first(), (RecordingPush::Day{profile, today, 7, true}));
    QCOMPARE(r.days(), (QList<StoredDay>{{today, 7, true}}));
}

void TstPracticeTimerController::anotherDevicesTimeInTheRowIsAddedTo() {
    Rig r;
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    r.setting(QStringLiteral("daily_goal_seconds"), QStringLiteral("100"));
    r.makeTimer();
    const QDate today = r.clock.now().date();
    const qint64 profile = r.addProfile(QStringLiteral("あおい"));
    r.active.setId(profile);
    r.play();
    r.clock.advanceSeconds(10);
    r.pause();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{today, 10, false}}));
    // A snapshot brought another device's time of the day into the row.
    r.storeDay(today, 95);
    r.play();
    r.clock.advanceSeconds(7);
    r.pause();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{today, 102, true}}));
    QTRY_COMPARE(r.timer->todaySeconds(), 102);
    QVERIFY(r.timer->state().goalReached());
    QCOMPARE(r.push.days.last(), (RecordingPush::Day{profile, today, 102, true}));
}

void TstPracticeTimerController::settingsFallBack_data() {
    QTest::addColumn<QString>("goal");
    QTest::addColumn<QString>("minutes");
    QTest::addColumn<qint64>("goalSeconds");
    QTest::addColumn<int>("pauseMinutes");
    QTest::newRow("missing") << QString() << QString() << qint64(1800) << 5;
    QTest::newRow("not integers") << QStringLiteral("half an hour") << QStringLiteral("5.5") << qint64(1800) << 5;
    QTest::newRow("given") << QStringLiteral("600") << QStringLiteral("2") << qint64(600) << 2;
}

void TstPracticeTimerController::settingsFallBack() {
    QFETCH(QString, goal);
    QFETCH(QString, minutes);
    QFETCH(qint64, goalSeconds);
    QFETCH(int, pauseMinutes);
    Rig r;
    wait(r.db->run([](SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM app_settings WHERE key IN ('daily_goal_seconds', 'stopwatch_pause_minutes')"));
    }));
    if (!goal.isNull()) r.setting(QStringLiteral("daily_goal_seconds"), goal);
    if (!minutes.isNull()) r.setting(QStringLiteral("stopwatch_pause_minutes"), minutes);
    r.makeTimer();
    QCOMPARE(r.timer->dailyGoalSeconds(), goalSeconds);
    QCOMPARE(r.timer->pauseMinutes(), pauseMinutes);
}

void TstPracticeTimerController::lastPlayedAtWritten() {
    Rig r(local(2026, 3, 2, 19, 5, 7, 250));
    r.clock.advanceUs(125); // 19:05:07.250125
    r.makeTimer();
    r.play();
    QTRY_COMPARE(wait(r.db->getSetting(QStringLiteral("last_played_at"))),
                 std::optional<QString>(QStringLiteral("2026-03-02T19:05:07.250125")));
    r.clock.advanceSeconds(1); // the first tick
    QTRY_COMPARE(wait(r.db->getSetting(QStringLiteral("last_played_at"))),
                 std::optional<QString>(QStringLiteral("2026-03-02T19:05:08.250125")));
}

void TstPracticeTimerController::stopBeforeLoadKeepsStoredTotal() {
    Rig r;
    r.storeDay(r.clock.now().date(), 200);
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    PracticeTimerController::Deps deps;
    deps.database = r.db.get();
    deps.clock = &r.clock;
    deps.player = &r.player;
    // The database is held up, so the totals cannot load yet.
    DatabaseHold hold(r.db.get());
    QVERIFY(hold.held());
    r.timer = std::make_unique<PracticeTimerController>(deps);
    // Attached and played before the totals have loaded: the ticks wait for them.
    r.timer->attachPlayer();
    r.play();
    r.clock.advanceSeconds(2);
    QVERIFY(!r.timer->isLoaded());
    r.timer->detachPlayer();
    hold.release();
    QTRY_VERIFY(r.timer->isLoaded());
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{r.clock.now().date(), 202, false}}));
}

void TstPracticeTimerController::disposeStores() {
    Rig r;
    r.makeTimer();
    r.play();
    r.clock.advanceSeconds(9);
    r.timer->dispose();
    QCOMPARE(r.clock.pending(), 0);
    r.play();
    r.clock.advanceSeconds(5);
    QCOMPARE(r.timer->todaySeconds(), 9);
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{r.clock.now().date(), 9, false}}));
}

void TstPracticeTimerController::finishEndsOnceTheDayIsWritten() {
    Rig r;
    r.makeTimer();
    QSignalSpy stored(r.timer.get(), &PracticeTimerController::dayStored);
    r.play();
    r.clock.advanceSeconds(9);
    QVERIFY(r.timer->active());
    QFuture<void> finished = r.timer->finish();
    QVERIFY(!r.timer->active());
    QCOMPARE(r.clock.pending(), 0);
    wait(finished);
    // Written by the time it ends, not later: the program closes the database next.
    QCOMPARE(stored.count(), 1);
    QCOMPARE(r.days(), (QList<StoredDay>{{r.clock.now().date(), 9, false}}));
    // Nothing more to do afterwards.
    r.timer->dispose();
    QVERIFY(r.timer->finish().isFinished());
    QCOMPARE(stored.count(), 1);
}

void TstPracticeTimerController::goalChangedWhileRunning_data() {
    QTest::addColumn<QString>("newGoal");
    QTest::addColumn<int>("signals_");
    QTest::addColumn<bool>("reached");
    // 20 s counted under the default goal of 30 minutes, then the goal changes.
    QTest::newRow("lowered below today's total") << QStringLiteral("10") << 1 << true;
    QTest::newRow("lowered, still above it") << QStringLiteral("600") << 0 << false;
    QTest::newRow("raised") << QStringLiteral("3600") << 0 << false;
    QTest::newRow("set to 0 (no goal)") << QStringLiteral("0") << 0 << true;
}

void TstPracticeTimerController::goalChangedWhileRunning() {
    QFETCH(QString, newGoal);
    QFETCH(int, signals_);
    QFETCH(bool, reached);
    Rig r;
    r.makeTimer();
    QCOMPARE(r.timer->dailyGoalSeconds(), 1800);
    int signalled = 0;
    connect(r.timer.get(), &PracticeTimerController::stateChanged, this, [&] { signalled += r.timer->state().justReachedGoal(); });
    r.play();
    r.clock.advanceSeconds(20);
    // As the settings page stores it.
    wait(tavlo::settings::SettingsRepository(r.db.get()).setDailyGoalSeconds(newGoal.toInt()));
    QTRY_COMPARE(r.timer->dailyGoalSeconds(), newGoal.toLongLong());
    QCOMPARE(r.timer->state().goalReached(), reached);
    r.clock.advanceSeconds(3);
    QCOMPARE(signalled, signals_);
    QCOMPARE(r.timer->state().goalReached(), reached);
    QCOMPARE(r.timer->congratsRecallable(), reached && newGoal.toInt() > 0);
    // Once a day: later ticks do not signal again.
    r.clock.advanceSeconds(5);
    QCOMPARE(signalled, signals_);
}

void TstPracticeTimerController::goalOfZeroIsNeverCongratulated() {
    // Across midnight the new day starts below every goal but 0.
    Rig r(local(2026, 3, 4, 23, 59, 57));
    r.setting(QStringLiteral("daily_goal_seconds"), QStringLiteral("0"));
    r.makeTimer();
    int signalled = 0;
    connect(r.timer.get(), &PracticeTimerController::stateChanged, this, [&] { signalled += r.timer->state().justReachedGoal(); });
    r.play();
    r.clock.advanceSeconds(3);
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 5)));
    r.clock.advanceSeconds(5);
    QCOMPARE(r.timer->todaySeconds(), 6);
    QCOMPARE(signalled, 0);
}

void TstPracticeTimerController::clockSetBackOverMidnightKeepsTheStoredDay() {
    Rig r(local(2026, 3, 5, 0, 0, 30));
    r.setting(QStringLiteral("daily_goal_seconds"), QStringLiteral("600"));
    r.storeDay(QDate(2026, 3, 4), 3000, true);
    r.makeTimer();
    int signalled = 0;
    connect(r.timer.get(), &PracticeTimerController::stateChanged, this, [&] { signalled += r.timer->state().justReachedGoal(); });
    r.play();
    r.clock.advanceSeconds(10);
    QCOMPARE(r.timer->todaySeconds(), 10);
    // The clock is set back to the evening before.
    r.clock.setWallClock(local(2026, 3, 4, 23, 59, 0));
    r.clock.advanceSeconds(2); // the jump counts nothing; the next second goes to the 4th
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 4)));
    // The 4th goes on from its stored total, already past its goal: no second congratulation.
    QCOMPARE(r.timer->todaySeconds(), 3001);
    r.clock.advanceSeconds(5);
    QCOMPARE(r.timer->todaySeconds(), 3006);
    QVERIFY(r.timer->state().goalReached());
    QCOMPARE(signalled, 0);
    r.timer->detachPlayer();
    // Neither stored day lost what it held.
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{QDate(2026, 3, 4), 3006, true}, {QDate(2026, 3, 5), 10, false}}));
    // The clock put right again: the 5th goes on from its own total.
    r.timer->attachPlayer();
    r.clock.setWallClock(local(2026, 3, 5, 0, 1, 0));
    r.play();
    r.clock.advanceSeconds(2);
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(QDate(2026, 3, 5)));
    QTRY_COMPARE(r.timer->todaySeconds(), 12);
    r.timer->detachPlayer();
    QTRY_COMPARE(r.days(), (QList<StoredDay>{{QDate(2026, 3, 4), 3006, true}, {QDate(2026, 3, 5), 12, false}}));
    QCOMPARE(signalled, 0);
}

QTEST_GUILESS_MAIN(TstPracticeTimerController)
#include "tst_practice_timer_controller.moc"
