// Three hours of simulated play through the real practice timer (a clock
// moved by hand, no database): every firing of its 1-second timer
// lands up to 5 % (50 ms) off its second, early as often as late, and every
// 10 minutes the player pauses for 2 minutes (shorter than the 5-minute
// timeout, so the stopwatch runs throughout). Prints the seconds counted
// against the wall-clock time the ticks covered, as the timer counts them
// (fractions carried) and as the same firings count tick by tick with each
// fraction dropped.

#include "manual_practice_clock.h"

#include "features/player/controller/player_state.h"
#include "features/practice_timer/player_state_feed.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/practice_timer/tick_counter.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>

using tavlo::practice::TickCounter;

namespace {

/// Writes down when each firing of a repeating timer happens.
class RecordingClock : public practicetest::ManualPracticeClock {
public:
    using ManualPracticeClock::ManualPracticeClock;
    std::unique_ptr<tavlo::practice::ClockTimer> startRepeating(int intervalMs, std::function<void()> fire) override {
        return ManualPracticeClock::startRepeating(intervalMs, [this, fire] {
            firings.append(nowUs());
            fire();
        });
    }
    QList<qint64> firings;
};

QString load() {
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Run {
    double wallSeconds = 0;
    qint64 counted = 0;
    qint64 droppedCount = 0;
};

Run simulate(quint32 seed, qint64 hours) {
    RecordingClock clock(QDateTime(QDate(2026, 3, 4), QTime(8, 0), Qt::LocalTime));
    QRandomGenerator random(seed);
    clock.setJitter([&random] { return qint64(random.bounded(-50'000, 50'001)); });
    tavlo::practice::PlayerStateFeed player;
    // No database: what is measured is the counting; the writes would
    // only slow the simulation down.
    tavlo::practice::PracticeTimerController::Deps deps;
    deps.clock = &clock;
    deps.player = &player;
    tavlo::practice::PracticeTimerController timer(deps);
    timer.attachPlayer();
    const auto send = [&](bool playing) {
        emit player.stateChanged(tavlo::player::PlayerState().copyWith({.isPlaying = playing}));
    };
    const qint64 startUs = clock.nowUs();
    send(true);
    for (qint64 minute = 0; minute < hours * 60; ++minute) {
        if (minute % 10 == 8) send(false);
        if (minute % 10 == 0 && minute > 0) send(true);
        clock.advanceSeconds(60);
    }
    Run run;
    run.counted = timer.todaySeconds();
    run.wallSeconds = clock.firings.isEmpty() ? 0 : double(clock.firings.last() - startUs) / 1e6;
    TickCounter dropped(TickCounter::Mode::dropFraction);
    qint64 previous = startUs;
    for (qint64 at : std::as_const(clock.firings)) {
        run.droppedCount += dropped.count(at - previous);
        previous = at;
    }
    timer.dispose();
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr qint64 hours = 3;
    std::printf("practice timer accuracy: %lld h of play, firings +-50 ms off their second, 2-minute pauses every 10 minutes\n",
                static_cast<long long>(hours));
    std::printf("load average at start: %s\n", qPrintable(load()));
    double worstCarry = 0;
    double worstDropped = 0;
    for (quint32 seed : {1u, 2u, 3u}) {
        const Run r = simulate(seed, hours);
        const double carryOff = (double(r.counted) - r.wallSeconds) / double(hours);
        const double droppedOff = (double(r.droppedCount) - r.wallSeconds) / double(hours);
        worstCarry = std::max(worstCarry, std::abs(carryOff));
        worstDropped = std::max(worstDropped, std::abs(droppedOff));
        std::printf("seed %u: wall %.3f s | counted (fraction carried) %lld s, %+.3f s per hour | "
                    "fraction dropped per tick %lld s, %+.1f s per hour\n",
                    seed, r.wallSeconds, static_cast<long long>(r.counted), carryOff, static_cast<long long>(r.droppedCount),
                    droppedOff);
    }
    std::printf("worst: fraction carried %.3f s per hour (goal: at most 1), fraction dropped %.1f s per hour\n", worstCarry,
                worstDropped);
    std::printf("load average at end: %s\n", qPrintable(load()));
    return worstCarry <= 1.0 ? 0 : 1;
}
