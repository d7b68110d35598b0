#pragma once

// A practice clock that moves only when the test moves it. Timers keep to
// their own schedule (as the system's monotonic timers do): shifting the
// wall clock (the user sets the clock) moves every pending firing with it.
// A repeating timer fires on a grid of its interval from its start; a jitter
// function may move each firing off that grid (the grid itself stays).

#include "features/practice_timer/practice_clock.h"

#include <QDateTime>
#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace practicetest {

class ManualPracticeClock : public tavlo::practice::PracticeClock {
public:
    explicit ManualPracticeClock(const QDateTime& start = QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::LocalTime))
        : nowUs_(start.toMSecsSinceEpoch() * 1000) {}

    qint64 nowUs() const override { return nowUs_; }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowUs_ / 1000, Qt::LocalTime); }

    std::unique_ptr<tavlo::practice::ClockTimer> startRepeating(int intervalMs, std::function<void()> fire) override {
        return add(qint64(intervalMs) * 1000, true, std::move(fire));
    }
    std::unique_ptr<tavlo::practice::ClockTimer> startOneShot(qint64 delayMs, std::function<void()> fire) override {
        return add(delayMs * 1000, false, std::move(fire));
    }

    /// Offset in microseconds of each firing of a repeating timer from its grid.
    void setJitter(std::function<qint64()> jitter) { jitter_ = std::move(jitter); }

    /// Moves the clock by `us`, firing every timer that falls due on the way
    /// in the order of their firing times.
    void advanceUs(qint64 us) {
        const qint64 target = nowUs_ + us;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : std::as_const(entries_))
                if (!e->cancelled && e->fireAt <= target &&
                    (!next || e->fireAt < next->fireAt || (e->fireAt == next->fireAt && e->seq < next->seq)))
                    next = e;
            if (!next) break;
            nowUs_ = std::max(nowUs_, next->fireAt);
            auto fire = next->fire; // the call may cancel the timer
            if (next->repeating) {
                next->nominal += next->intervalUs;
                next->fireAt = next->nominal + (jitter_ ? jitter_() : 0);
            } else {
                next->cancelled = true;
            }
            if (fire) fire();
        }
        nowUs_ = target;
        entries_.removeIf([](const std::shared_ptr<Entry>& e) { return e->cancelled; });
    }
    void advanceMs(qint64 ms) { advanceUs(ms * 1000); }
    void advanceSeconds(qint64 s) { advanceUs(s * 1'000'000); }

    /// The wall clock jumps by `us` (set forward or back); timers keep their
    /// distance to now.
    void shiftWallClock(qint64 us) {
        nowUs_ += us;
        for (const auto& e : std::as_const(entries_)) {
            e->nominal += us;
            e->fireAt += us;
        }
    }
    /// The wall clock is set to `to` (see shiftWallClock).
    void setWallClock(const QDateTime& to) { shiftWallClock(to.toMSecsSinceEpoch() * 1000 - nowUs_); }

    /// Timers started and neither fired (one-shot) nor cancelled.
    int pending() const {
        return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled; }));
    }

private:
    struct Entry {
        qint64 nominal = 0;
        qint64 fireAt = 0;
        qint64 intervalUs = 0;
        bool repeating = false;
        quint64 seq = 0;
        std::function<void()> fire;
        bool cancelled = false;
    };
    class Handle : public tavlo::practice::ClockTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
        ~Handle() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    std::unique_ptr<tavlo::practice::ClockTimer> add(qint64 delayUs, bool repeating, std::function<void()> fire) {
        auto e = std::make_shared<Entry>();
        e->nominal = nowUs_ + std::max<qint64>(0, delayUs);
        e->intervalUs = std::max<qint64>(1, delayUs);
        e->repeating = repeating;
        e->fireAt = e->nominal + (repeating && jitter_ ? jitter_() : 0);
        e->seq = seq_++;
        e->fire = std::move(fire);
        entries_.append(e);
        return std::make_unique<Handle>(e);
    }

    qint64 nowUs_;
    quint64 seq_ = 0;
    std::function<qint64()> jitter_;
    QList<std::shared_ptr<Entry>> entries_;
};

} // namespace practicetest
