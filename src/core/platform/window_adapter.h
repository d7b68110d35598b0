#pragma once

// The program's window as the rest of the code sees it: a small seam over the
// desktop window, so that features which change the window (kiosk mode) can
// be tested with a recording stand-in.

#include <QFuture>

namespace tavlo::platform {

class WindowAdapter {
public:
    virtual ~WindowAdapter() = default;

    /// Enters or leaves full screen; the future finishes once the window has
    /// been asked to change (or fails with the window system's error).
    virtual QFuture<void> setFullScreen(bool fullScreen) = 0;
    virtual bool isFullScreen() const = 0;
};

} // namespace tavlo::platform
