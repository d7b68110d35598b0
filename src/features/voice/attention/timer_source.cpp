/*
 * Runs delayed callbacks on QTimer and reads a monotonic clock; the caller owns each timer, and
 * destroying it cancels the callback.
 */
#include "timer_source.h"

#include <QTimer>

namespace tavlo {

namespace {

class QtOneShot : public OneShotTimer {
public:
    QtOneShot(int delayMs, std::function<void()> fire) : fire_(std::move(fire)) {
        timer_.setSingleShot(true);
        // Capturing this is sound because the connection ends with timer_, a member of this
        // object.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The callback may destroy this timer: take the function first.
            auto fire = std::move(fire_);
            if (fire) fire();
        });
        timer_.start(std::max(0, delayMs));
    }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

} // namespace

// The clock must be started before nowMs() reads it; readings count from here.
SystemTimerSource::SystemTimerSource() {
    clock_.start();
}

qint64 SystemTimerSource::nowMs() const {
    return clock_.elapsed();
}

std::unique_ptr<OneShotTimer> SystemTimerSource::startOneShot(int delayMs, std::function<void()> fire) {
    return std::make_unique<QtOneShot>(delayMs, std::move(fire));
}

} // namespace tavlo
