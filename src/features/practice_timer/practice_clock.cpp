/*
 * Supplies the wall clock from system_clock and wraps each QTimer in a handle whose life is the
 * timer's: making it starts the timer, destroying it stops the calls.
 */
#include "practice_clock.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

namespace tavlo::practice {

namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(qint64 intervalMs, bool repeating, std::function<void()> fire) : timer_(new QTimer) {
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->setSingleShot(!repeating);
        // QTimer takes an int of milliseconds: a negative delay becomes 0, and one beyond about
        // 24.8 days is cut to that.
        timer_->setInterval(int(std::clamp<qint64>(intervalMs, 0, std::numeric_limits<int>::max())));
        QObject::connect(timer_, &QTimer::timeout, timer_, [fire = std::move(fire)] {
            // A copy runs, so `fire` may destroy this timer.
            auto call = fire;
            if (call) call();
        });
        timer_->start();
    }
    // The QTimer goes later: this may be destroyed from its own timeout.
    ~QtClockTimer() override {
        timer_->stop();
        // No timeout can reach `fire` after this, even while the QTimer still waits for the event
        // loop to delete it.
        QObject::disconnect(timer_, nullptr, nullptr, nullptr);
        timer_->deleteLater();
    }

private:
    QTimer* timer_;
};

} // namespace

qint64 SystemPracticeClock::nowUs() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<ClockTimer> SystemPracticeClock::startRepeating(int intervalMs, std::function<void()> fire) {
    return std::make_unique<QtClockTimer>(intervalMs, true, std::move(fire));
}

std::unique_ptr<ClockTimer> SystemPracticeClock::startOneShot(qint64 delayMs, std::function<void()> fire) {
    return std::make_unique<QtClockTimer>(delayMs, false, std::move(fire));
}

} // namespace tavlo::practice
