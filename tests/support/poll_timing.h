#pragma once

// For the voice benchmarks: an application object that times each delivery
// of a timer event to the capture's 10 ms poll timer (the read, the level and
// the push it runs), and percentiles of the figures.

#include "features/voice/native_kws_backend.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tavlo::benchsupport {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

/// The p-th percentile (0 ... 100) of the figures; 0 for none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

template <class App> class PollTimingApp : public App {
public:
    using App::App;
    std::vector<double> pollMs;
    bool notify(QObject* receiver, QEvent* event) override {
        auto* timer = event->type() == QEvent::Timer ? qobject_cast<QTimer*>(receiver) : nullptr;
        if (!timer || timer->interval() != voice::WasapiCapture::pollIntervalMs) return App::notify(receiver, event);
        const auto begin = Clock::now();
        const bool handled = App::notify(receiver, event);
        pollMs.push_back(ms(Clock::now() - begin));
        return handled;
    }
};

} // namespace tavlo::benchsupport
