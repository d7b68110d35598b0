#include "frame_pacing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>

namespace tavlo::platform {

void prepareFramePacing() {
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME")) qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
}

FrameGate::FrameGate(QQuickWindow* window, int maxHoldMs) : QObject(window), window_(window) {
    maxHold_.setSingleShot(true);
    maxHold_.setInterval(maxHoldMs);
    connect(&maxHold_, &QTimer::timeout, this, [this] { release(true); });
    // Told on the thread that draws: from the start of drawing to the swap.
    // A scene taken without changes is not drawn and starts nothing here.
    connect(
        window, &QQuickWindow::beforeRendering, this, [this] { drawing_.store(true, std::memory_order_release); },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            drawing_.store(false, std::memory_order_release);
            QMetaObject::invokeMethod(this, [this] { release(false); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // The window's own thread may not be this object's (a window that
    // renders on the UI thread tells both on it, and holds nothing back).
    window->installEventFilter(this);
}

bool FrameGate::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    if (letThrough_ || !drawing_.load(std::memory_order_acquire)) {
        letThrough_ = false;
        holding_ = false;
        maxHold_.stop();
        return false;
    }
    if (!holding_) {
        holding_ = true;
        heldAgain_ = false;
        ++held_;
        maxHold_.start();
    }
    return true;
}

void FrameGate::release(bool pastMaxHold) {
    if (!holding_) return;
    const bool drawing = drawing_.load(std::memory_order_acquire);
    // The render thread began another frame before this turn of the event
    // loop came (the UI thread was busy, or the render thread repaints on
    // its own): the request waits for that frame's swap too, once.
    if (drawing && !pastMaxHold && !heldAgain_) {
        heldAgain_ = true;
        return;
    }
    holding_ = false;
    maxHold_.stop();
    // Past the longest hold, or held once more already, the request goes
    // through even while drawing.
    letThrough_ = drawing;
    // Delivered here and now, as the window's own update timer would: the
    // render thread waits for this scene, and a new request would add a
    // turn of the event loop.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window_, &request);
}

DisplayLatency::DisplayLatency(QObject* parent) : QObject(parent) {
    clock_.start();
}

void DisplayLatency::attach(QQuickWindow* window) {
    disconnect(syncing_);
    disconnect(swapping_);
    syncing_ = connect(window, &QQuickWindow::beforeSynchronizing, this, [this] { synchronizing(); }, Qt::DirectConnection);
    swapping_ = connect(window, &QQuickWindow::frameSwapped, this, [this] { swapped(); }, Qt::DirectConnection);
}

namespace {
/// A smoothed figure: each new sample weighs an eighth.
void smooth(std::atomic<qint64>& figure, qint64 sample) {
    const qint64 old = figure.load(std::memory_order_relaxed);
    figure.store(old == 0 ? sample : old + (sample - old) / 8, std::memory_order_relaxed);
}
} // namespace

void DisplayLatency::synchronizing() {
    syncStartUs_ = clock_.nsecsElapsed() / 1000;
}

void DisplayLatency::swapped() {
    const qint64 now = clock_.nsecsElapsed() / 1000;
    // A swap without a scene taken before it (a frame drawn again) has no
    // sync time of its own.
    if (syncStartUs_ >= 0) smooth(syncToSwapUs_, now - syncStartUs_);
    syncStartUs_ = -1;
    const qint64 lastSwap = lastSwapUs_.exchange(now, std::memory_order_acq_rel);
    if (lastSwap >= 0 && now - lastSwap < flowingGapUs) smooth(intervalUs_, now - lastSwap);
}

qint64 DisplayLatency::expectedUs() const {
    const qint64 lastSwap = lastSwapUs_.load(std::memory_order_acquire);
    if (lastSwap < 0) return 0;
    const qint64 drawing = syncToSwapUs_.load(std::memory_order_relaxed);
    const bool flowing = clock_.nsecsElapsed() / 1000 - lastSwap < flowingGapUs;
    return drawing + (flowing ? intervalUs_.load(std::memory_order_relaxed) / 2 : 0);
}

} // namespace tavlo::platform
