#pragma once

// A clock for the bridge that moves only when the test says so.

#include "features/player/youtube/bridge_clock.h"

#include <QMap>
#include <utility>

namespace tavlo::tests {

class ManualClock final : public tavlo::player::youtube::BridgeClock {
public:
    qint64 nowMs() const override { return now_; }
    int schedule(int ms, std::function<void()> callback) override {
        const int handle = ++last_;
        timers_.insert(handle, {now_ + ms, std::move(callback)});
        return handle;
    }
    void cancel(int handle) override { timers_.remove(handle); }
    int pending() const { return int(timers_.size()); }

    /// Moves time on, firing each due timer at its own time, in order.
    void advance(qint64 ms) {
        const qint64 target = now_ + ms;
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->first <= target && (next == timers_.end() || it->first < next->first)) next = it;
            if (next == timers_.end()) break;
            now_ = next->first;
            auto callback = std::move(next->second);
            timers_.erase(next);
            callback();
        }
        now_ = target;
    }

private:
    qint64 now_ = 0;
    int last_ = 0;
    QMap<int, std::pair<qint64, std::function<void()>>> timers_;
};

} // namespace tavlo::tests
