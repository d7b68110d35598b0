#pragma once

// For window tests: waits until the window has drawn a frame after now, so
// that what was just built has been laid out (positioners and layouts place
// their children in the polish step before a frame) before a test reads
// where an item is or clicks on it.

#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace tavlo::testing {

/// False when no frame came within `timeoutMs`.
inline bool waitForNextFrame(QQuickWindow* window, int timeoutMs = 10000) {
    auto swapped = std::make_shared<bool>(false);
    QObject context;
    // frameSwapped comes from the render thread; the flag is set on this one.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &context, [swapped] { *swapped = true; }, Qt::QueuedConnection);
    window->update();
    return QTest::qWaitFor([&] { return *swapped; }, timeoutMs);
}

} // namespace tavlo::testing
