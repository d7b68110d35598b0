#pragma once

// A stand-in for the program's window that records what it was asked to do.

#include "core/platform/window_adapter.h"

#include <QFuture>
#include <QList>

#include <stdexcept>

namespace tavlo::settings::test {

class RecordingWindowAdapter : public platform::WindowAdapter {
public:
    QFuture<void> setFullScreen(bool fullScreen) override {
        calls.append(fullScreen);
        if (failNext) {
            failNext = false;
            return QtFuture::makeExceptionalFuture(std::make_exception_ptr(std::runtime_error("window refused")));
        }
        fullScreen_ = fullScreen;
        return QtFuture::makeReadyFuture();
    }
    bool isFullScreen() const override { return fullScreen_; }

    QList<bool> calls;
    bool failNext = false;

private:
    bool fullScreen_ = false;
};

} // namespace tavlo::settings::test
