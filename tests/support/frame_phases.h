#pragma once

// Where the time of each frame of a window goes, for the benchmarks that
// time back-to-back frames: taken on the thread that renders the scene
// (the render thread of the threaded loop), from the window's own signals.
// A frame runs from one swap to the next:
//   before sync  the render thread's work after the swap (a video frame
//                drawn between frames is drawn here) and its wait for the
//                UI thread's next request;
//   sync         the scene taken from the items (UI thread blocked);
//   render       the scene drawn (a video frame drawn inside the frame too);
//   swap         from the end of drawing to the swap's end (the software
//                rasteriser finishing its bins and the copy to the screen).
// With each frame: the render thread's own CPU time and the whole
// process's (every thread: the rasteriser's, the decoder's) over the frame.
// Wall time well above the render thread's CPU time with little process
// CPU time means its threads were waiting for a core.

#include <QList>
#include <QObject>
#include <QQuickWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <numeric>

namespace tavlo::benchfig {

class FramePhases {
public:
    struct Frame {
        double beforeSyncMs = 0;
        double syncMs = 0;
        double renderMs = 0;
        double swapMs = 0;
        double renderThreadCpuMs = 0;
        double processCpuMs = 0;
        double totalMs() const { return beforeSyncMs + syncMs + renderMs + swapMs; }
    };

    /// Starts timing `window`'s frames; `*measuring` is read on the render
    /// thread, so only frames that end while it holds are kept.
    FramePhases(QQuickWindow& window, const bool* measuring) : measuring_(measuring) {
        auto direct = Qt::DirectConnection;
        connections_ << QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window, [this] { mark(syncStart_); }, direct)
                     << QObject::connect(&window, &QQuickWindow::afterSynchronizing, &window, [this] { mark(syncEnd_); }, direct)
                     << QObject::connect(&window, &QQuickWindow::beforeRendering, &window, [this] { mark(renderStart_); }, direct)
                     << QObject::connect(&window, &QQuickWindow::afterRendering, &window, [this] { mark(renderEnd_); }, direct)
                     << QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { swapped(); }, direct);
    }
    ~FramePhases() {
        for (const auto& c : std::as_const(connections_))
            QObject::disconnect(c);
    }
    FramePhases(const FramePhases&) = delete;
    FramePhases& operator=(const FramePhases&) = delete;

    /// The frames kept so far (copied under the lock).
    QList<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

    /// Prints the mean phases of all frames and of those over `budgetMs`,
    /// and the `worst` longest frames one by one.
    void print(const char* tag, double budgetMs, int worst = 12) const {
        const QList<Frame> all = frames();
        QList<Frame> over;
        std::copy_if(all.begin(), all.end(), std::back_inserter(over), [budgetMs](const Frame& f) { return f.totalMs() > budgetMs; });
        auto line = [tag](const char* what, const QList<Frame>& fs) {
            if (fs.isEmpty()) return;
            auto mean = [&fs](double Frame::*m) {
                return std::accumulate(fs.begin(), fs.end(), 0.0, [m](double s, const Frame& f) { return s + f.*m; }) /
                       double(fs.size());
            };
            std::printf("  %s phases, %s (%lld): before sync %.2f, sync %.2f, render %.2f, swap %.2f ms; render thread CPU "
                        "%.2f ms, process CPU %.2f ms\n",
                        tag, what, static_cast<long long>(fs.size()), mean(&Frame::beforeSyncMs), mean(&Frame::syncMs),
                        mean(&Frame::renderMs), mean(&Frame::swapMs), mean(&Frame::renderThreadCpuMs),
                        mean(&Frame::processCpuMs));
        };
        line("all frames", all);
        line("frames over budget", over);
        QList<Frame> sorted = all;
        std::sort(sorted.begin(), sorted.end(), [](const Frame& a, const Frame& b) { return a.totalMs() > b.totalMs(); });
        for (int i = 0; i < worst && i < sorted.size(); ++i) {
            const Frame& f = sorted[i];
            std::printf("    %6.2f ms = before sync %5.2f + sync %5.2f + render %5.2f + swap %5.2f; render thread CPU %5.2f, "
                        "process CPU %6.2f\n",
                        f.totalMs(), f.beforeSyncMs, f.syncMs, f.renderMs, f.swapMs, f.renderThreadCpuMs, f.processCpuMs);
        }
    }

private:
    static qint64 nowNs(clockid_t clock) {
        timespec t{};
        clock_gettime(clock, &t);
        return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
    static void mark(qint64& at) { at = nowNs(CLOCK_MONOTONIC); }

    // Render thread only, like the marks.
    void swapped() {
        const qint64 now = nowNs(CLOCK_MONOTONIC);
        const qint64 threadCpu = nowNs(CLOCK_THREAD_CPUTIME_ID);
        const qint64 processCpu = nowNs(CLOCK_PROCESS_CPUTIME_ID);
        const bool complete = lastSwap_ >= 0 && syncStart_ > lastSwap_ && syncEnd_ >= syncStart_ &&
                              renderStart_ >= syncEnd_ && renderEnd_ >= renderStart_ && now >= renderEnd_;
        if (complete && *measuring_) {
            Frame f;
            f.beforeSyncMs = double(syncStart_ - lastSwap_) / 1e6;
            f.syncMs = double(renderStart_ - syncStart_) / 1e6; // sync and what the loop does before drawing
            f.renderMs = double(renderEnd_ - renderStart_) / 1e6;
            f.swapMs = double(now - renderEnd_) / 1e6;
            f.renderThreadCpuMs = double(threadCpu - lastThreadCpu_) / 1e6;
            f.processCpuMs = double(processCpu - lastProcessCpu_) / 1e6;
            std::lock_guard lock(mutex_);
            frames_ << f;
        }
        lastSwap_ = now;
        lastThreadCpu_ = threadCpu;
        lastProcessCpu_ = processCpu;
    }

    const bool* measuring_;
    QList<QMetaObject::Connection> connections_;
    qint64 syncStart_ = -1;
    qint64 syncEnd_ = -1;
    qint64 renderStart_ = -1;
    qint64 renderEnd_ = -1;
    qint64 lastSwap_ = -1;
    qint64 lastThreadCpu_ = 0;
    qint64 lastProcessCpu_ = 0;
    mutable std::mutex mutex_;
    QList<Frame> frames_;
};

} // namespace tavlo::benchfig
