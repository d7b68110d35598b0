#pragma once

// Pieces the benchmarks share: a percentile of a list of figures, a wait
// for a condition on the event loop, a counter of a signal's emissions
// while a measurement runs, the machine's load average, an item found by
// its name, and a watch on the event loop's longest stall. List this header among a benchmark's sources so that moc
// sees the counter.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QMetaMethod>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace tavlo::benchfig {

/// The nearest-rank percentile `p` (0 to 100) of `v`; 0 for an empty list.
inline double percentile(QList<double> v, double p) {
    if (v.isEmpty()) return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<qsizetype>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
    return v[std::clamp<qsizetype>(rank, 0, v.size() - 1)];
}

/// The three load averages of /proc/loadavg and the rest of its line.
inline QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

/// The first item named `name` in the visual tree below `root` (itself included).
inline QQuickItem* findNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem* i = todo.takeLast();
        if (i->objectName() == name) return i;
        todo << i->childItems();
    }
    return nullptr;
}

/// Runs the event loop until `condition` holds (true) or `ms` have passed (false).
inline bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

/// Counts the emissions of a signal while `*measuring`; connected by the
/// signal's signature, so any QML item's notify signal serves.
class Counter : public QObject {
    Q_OBJECT
public:
    Counter(const bool* measuring, QObject* parent) : QObject(parent), measuring_(measuring) {}
    bool follow(QObject* sender, const char* signature) {
        if (!sender) return false;
        const int index = sender->metaObject()->indexOfSignal(signature);
        return index >= 0 && connect(sender, sender->metaObject()->method(index), this,
                                     metaObject()->method(metaObject()->indexOfSlot("hit()")));
    }
    int count = 0;

public slots:
    void hit() { count += *measuring_ ? 1 : 0; }

private:
    const bool* measuring_;
};

/// How many of `v` exceed `budgetMs`.
inline long long countOver(const QList<double>& v, double budgetMs) {
    return std::count_if(v.begin(), v.end(), [budgetMs](double ms) { return ms > budgetMs; });
}

/// Frames of `window` drawn back to back: each swap asks for the next frame
/// at once. While `*measuring`, the time from one swap to the next is kept
/// in `frameMs` and `onSwap(nowNs)` runs (times on `clock`). Works with the
/// render loop the program runs: with the threaded one the swap is reported
/// on the render thread, so its time is taken there and the rest is handed
/// to the window's own thread, where the page's state lives.
class BackToBackFrames {
public:
    BackToBackFrames(QQuickWindow& window, const QElapsedTimer& clock, const bool* measuring,
                     std::function<void(qint64 nowNs)> onSwap = {})
        : onSwap_(std::move(onSwap)) {
        // The scene is synchronised while the window's thread waits, so a
        // change made there before this time is in the frame being drawn.
        syncConnection_ = QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window,
            [this, &clock] { syncNs_.store(clock.nsecsElapsed(), std::memory_order_relaxed); }, Qt::DirectConnection);
        connection_ = QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [this, &window, &clock, measuring] {
                const qint64 now = clock.nsecsElapsed();
                const qint64 synced = syncNs_.load(std::memory_order_relaxed);
                QMetaObject::invokeMethod(
                    &receiver_,
                    [this, &window, measuring, now, synced] {
                        if (*measuring) {
                            if (lastSwapNs_ >= 0) frameMs << (now - lastSwapNs_) / 1e6;
                            swappedSyncNs_ = synced;
                            if (onSwap_) onSwap_(now);
                        }
                        lastSwapNs_ = now;
                        window.update();
                    },
                    Qt::QueuedConnection);
            },
            Qt::DirectConnection);
    }
    /// Stops counting: one made for a while only leaves the window alone.
    ~BackToBackFrames() {
        QObject::disconnect(connection_);
        QObject::disconnect(syncConnection_);
    }
    BackToBackFrames(const BackToBackFrames&) = delete;
    BackToBackFrames& operator=(const BackToBackFrames&) = delete;

    /// Within `onSwap`: when the swapped frame's scene was synchronised.
    qint64 swappedSyncNs() const { return swappedSyncNs_; }

    QList<double> frameMs;

private:
    std::function<void(qint64 nowNs)> onSwap_;
    QObject receiver_; // on the window's thread; swaps handed over die with it
    QMetaObject::Connection connection_;
    QMetaObject::Connection syncConnection_;
    std::atomic<qint64> syncNs_{-1};
    qint64 swappedSyncNs_ = -1;
    qint64 lastSwapNs_ = -1;
};

/// The event loop's longest stall while it runs: the largest gap beyond its
/// period between turns of a 1 ms timer. `onTurn(nowNs)` runs at each turn
/// (times since `start()`).
class GapWatch {
public:
    explicit GapWatch(std::function<void(qint64 nowNs)> onTurn = {}) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this, onTurn = std::move(onTurn)] {
            const qint64 now = clock_.nsecsElapsed();
            maxGapNs_ = std::max(maxGapNs_, now - last_ - 1'000'000);
            last_ = now;
            if (onTurn) onTurn(now);
        });
    }
    GapWatch(const GapWatch&) = delete;
    GapWatch& operator=(const GapWatch&) = delete;

    void start() {
        maxGapNs_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    /// Stops watching; the longest stall in milliseconds.
    double stop() {
        timer_.stop();
        return maxStallMs();
    }
    double maxStallMs() const { return double(maxGapNs_) / 1e6; }
    double seconds() const { return double(clock_.nsecsElapsed()) / 1e9; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 maxGapNs_ = 0;
};

} // namespace tavlo::benchfig
