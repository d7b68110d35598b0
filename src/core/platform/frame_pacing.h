#pragma once

// How the program's windows ask for frames.
//
// Qt's threaded render loop synchronises a window's scene with its items on
// the window's own (UI) thread, which waits meanwhile; and the render
// thread takes that request only once it has drawn and swapped the frame
// before. So an update asked for while a heavy frame is drawn (a new page's
// first frame compiles its shaders; on a software rasteriser that takes
// tens of milliseconds) holds the UI thread for the rest of that frame:
// timers, input and network replies wait with it. FrameGate keeps such a
// request back until the frame being drawn is swapped, and lets it through
// then, so the scene is taken at the same moment as before while the UI
// thread stays free.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>

class QQuickWindow;

namespace tavlo::platform {

/// Before the application object: update requests are delivered on the
/// event loop's next turn instead of 5 ms later (Qt's default on X11, meant
/// to gather updates that the event loop's turn gathers anyway), so a new
/// video frame or a changed item reaches the screen one wait sooner. The
/// environment's own QT_QPA_UPDATE_IDLE_TIME, when set, is kept.
void prepareFramePacing();

/// Holds back `window`'s update requests while its render thread draws a
/// frame, up to `maxHoldMs` (a frame whose swap is never told, as when the
/// window is hidden meanwhile, does not stop the window's updates). Lives
/// as the window's child.
class FrameGate : public QObject {
    Q_OBJECT
public:
    explicit FrameGate(QQuickWindow* window, int maxHoldMs = 500);

    /// How many update requests were held back so far.
    int heldRequests() const { return held_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void release(bool pastMaxHold);

    QQuickWindow* window_;
    std::atomic<bool> drawing_{false};
    bool holding_ = false;
    bool letThrough_ = false;
    bool heldAgain_ = false; // the request waited for one more frame's swap
    int held_ = 0;
    QTimer maxHold_;
};

/// How long a change made on the UI thread now takes to reach the screen of
/// the window it watches: while frames follow one another, on average half
/// the interval between them (the wait for the next scene to be taken) plus
/// the time from taking a scene to its swap; when the window is idle, the
/// latter alone. Both are smoothed over the last frames. Something that
/// must show at a given moment (a metronome's visual beat) changes that
/// much early. Safe to ask from any thread.
class DisplayLatency : public QObject {
    Q_OBJECT
public:
    explicit DisplayLatency(QObject* parent = nullptr);

    /// Watches `window` from now on (one window at a time).
    void attach(QQuickWindow* window);

    /// The expected delay in microseconds; 0 until a frame was swapped.
    qint64 expectedUs() const;

    /// Frames closer together than this count as following one another.
    static constexpr qint64 flowingGapUs = 50'000;

private:
    void synchronizing();
    void swapped();

    QElapsedTimer clock_;
    QMetaObject::Connection syncing_, swapping_;
    // written on the window's render thread
    qint64 syncStartUs_ = -1;
    std::atomic<qint64> lastSwapUs_{-1};
    std::atomic<qint64> intervalUs_{0};
    std::atomic<qint64> syncToSwapUs_{0};
};

} // namespace tavlo::platform
