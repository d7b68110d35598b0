#pragma once

// A timer source whose clock moves only when the test advances it; due
// timers fire in order of their due time during advance().

#include "features/voice/attention/timer_source.h"

#include <QList>

#include <algorithm>
#include <functional>
#include <memory>

namespace pagetest {

class ManualTimerSource : public tavlo::TimerSource {
public:
    qint64 nowMs() const override { return now_; }

    std::unique_ptr<tavlo::OneShotTimer> startOneShot(int delayMs, std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(Entry{now_ + std::max(0, delayMs), seq_++, std::move(fire)});
        entries_.append(entry);
        return std::make_unique<Handle>(entry);
    }

    /// Moves the clock by `ms`, firing every timer that falls due on the way.
    void advance(qint64 ms) {
        const qint64 target = now_ + ms;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : std::as_const(entries_))
                if (!e->cancelled && e->due <= target && (!next || e->due < next->due || (e->due == next->due && e->seq < next->seq)))
                    next = e;
            if (!next) break;
            now_ = std::max(now_, next->due);
            next->cancelled = true;
            auto fire = std::move(next->fire);
            if (fire) fire();
        }
        now_ = target;
        entries_.removeIf([](const std::shared_ptr<Entry>& e) { return e->cancelled; });
    }

    /// Timers started and neither fired nor cancelled.
    int pending() const {
        return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled; }));
    }

private:
    struct Entry {
        qint64 due;
        quint64 seq;
        std::function<void()> fire;
        bool cancelled = false;
    };
    class Handle : public tavlo::OneShotTimer {
    public:
        explicit Handle(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
        ~Handle() override { entry_->cancelled = true; }

    private:
        std::shared_ptr<Entry> entry_;
    };

    qint64 now_ = 1000000;
    quint64 seq_ = 0;
    QList<std::shared_ptr<Entry>> entries_;
};

} // namespace pagetest
