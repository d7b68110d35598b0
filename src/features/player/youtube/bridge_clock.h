#pragma once

// The time source and one-shot timers of the YouTube bridge. The real clock
// runs on the event loop; tests drive a manual one.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>

namespace tavlo::player::youtube {

class BridgeClock {
public:
    virtual ~BridgeClock() = default;
    /// Monotonic milliseconds.
    virtual qint64 nowMs() const = 0;
    /// Runs `callback` once after `ms`; answers a handle for cancel().
    virtual int schedule(int ms, std::function<void()> callback) = 0;
    /// Nothing for an unknown or spent handle.
    virtual void cancel(int handle) = 0;
};

/// QTimer and QElapsedTimer; callbacks run on the clock's thread.
class EventLoopClock final : public QObject, public BridgeClock {
public:
    explicit EventLoopClock(QObject* parent = nullptr) : QObject(parent) { elapsed_.start(); }
    qint64 nowMs() const override { return elapsed_.elapsed(); }
    int schedule(int ms, std::function<void()> callback) override {
        const int handle = ++last_;
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, handle, callback = std::move(callback)] {
            if (QTimer* t = timers_.take(handle)) t->deleteLater();
            callback();
        });
        timers_.insert(handle, timer);
        timer->start(ms);
        return handle;
    }
    void cancel(int handle) override {
        if (QTimer* t = timers_.take(handle)) {
            t->stop();
            t->deleteLater();
        }
    }

private:
    QElapsedTimer elapsed_;
    QHash<int, QTimer*> timers_;
    int last_ = 0;
};

} // namespace tavlo::player::youtube
