#pragma once

// TimerSource: the clock and the one-shot timers of the objects that time
// user-facing behaviour (wake attention, the player page's auto-hide). The
// program uses SystemTimerSource (a monotonic clock and QTimer on the UI
// thread); a test gives a source it advances by hand.

#include <QElapsedTimer>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace tavlo {

/// A started one-shot timer. Destroying it cancels it.
class OneShotTimer {
public:
    virtual ~OneShotTimer() = default;
};

class TimerSource {
public:
    virtual ~TimerSource() = default;
    /// Milliseconds on a monotonic clock.
    virtual qint64 nowMs() const = 0;
    /// Calls `fire` once on the event loop after `delayMs` (0 or less: at the
    /// next turn of the loop), unless the returned timer is destroyed first.
    virtual std::unique_ptr<OneShotTimer> startOneShot(int delayMs, std::function<void()> fire) = 0;
};

class SystemTimerSource : public TimerSource {
public:
    SystemTimerSource();
    qint64 nowMs() const override;
    std::unique_ptr<OneShotTimer> startOneShot(int delayMs, std::function<void()> fire) override;

private:
    QElapsedTimer clock_;
};

} // namespace tavlo
