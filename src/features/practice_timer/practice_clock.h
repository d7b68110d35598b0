#pragma once

// PracticeClock: the wall clock and the timers of the practice timer and the
// congratulation overlay. The program uses SystemPracticeClock (the system's
// wall clock and precise QTimers on the UI thread); a test gives a clock it
// moves by hand.
//
// Days follow the machine's time zone: the wall clock is UTC microseconds,
// and practice_calendar.h turns it into local days and weeks.

#include <QtGlobal>

#include <functional>
#include <memory>

namespace tavlo::practice {

/// A started timer. Destroying it cancels it.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

class PracticeClock {
public:
    virtual ~PracticeClock() = default;
    /// Wall-clock time in microseconds since 1970-01-01 00:00 UTC. It may jump
    /// (the user sets the clock), backwards too.
    virtual qint64 nowUs() const = 0;
    /// Calls `fire` on the event loop every `intervalMs` until the timer is
    /// destroyed.
    virtual std::unique_ptr<ClockTimer> startRepeating(int intervalMs, std::function<void()> fire) = 0;
    /// Calls `fire` once after `delayMs` unless the timer is destroyed first.
    virtual std::unique_ptr<ClockTimer> startOneShot(qint64 delayMs, std::function<void()> fire) = 0;
};

class SystemPracticeClock : public PracticeClock {
public:
    qint64 nowUs() const override;
    /// A precise timer: firings keep to the millisecond instead of the 5 %
    /// slack a coarse timer is allowed.
    std::unique_ptr<ClockTimer> startRepeating(int intervalMs, std::function<void()> fire) override;
    std::unique_ptr<ClockTimer> startOneShot(qint64 delayMs, std::function<void()> fire) override;
};

} // namespace tavlo::practice
