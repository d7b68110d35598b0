#pragma once

// A command tip's hide timer that the test runs by hand.

#include "features/voice/tips/voice_tip_controller.h"

#include <chrono>
#include <functional>

class ManualTipTimer final : public tavlo::voice::TipTimer {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
        remaining_ = interval;
        fire_ = std::move(fire);
        active_ = true;
        ++starts;
    }
    void cancel() override { active_ = false; }
    bool isActive() const override { return active_; }
    /// Lets `ms` pass; fires once the interval since the last start is over.
    void elapse(std::chrono::milliseconds ms) {
        if (!active_) return;
        remaining_ -= ms;
        if (remaining_.count() <= 0) {
            active_ = false;
            fire_();
        }
    }
    int starts = 0;

private:
    std::chrono::milliseconds remaining_{0};
    std::function<void()> fire_;
    bool active_ = false;
};
