/*
 * Fans live frames out to the attached sinks, and picks the capture implementation.
 */
#include "camera_capture.h"

#include "qt_camera_capture.h"
#include "test_camera_capture.h"

#include <QVideoSink>

namespace tavlo::camera {

void CaptureController::attachPreview(QVideoSink* sink) {
    if (!sink) return;
    for (const auto& s : std::as_const(sinks_))
        if (s == sink) return;
    sinks_.append(sink);
    // Without this, a sink attached between frames would show nothing until the next one.
    if (lastFrame_.isValid()) sink->setVideoFrame(lastFrame_);
}

void CaptureController::detachPreview(QVideoSink* sink) {
    sinks_.removeIf([sink](const QPointer<QVideoSink>& s) { return !s || s == sink; });
}

void CaptureController::deliverFrame(const QVideoFrame& frame) {
    if (!frame.isValid()) return;
    lastFrame_ = frame;
    const QSize size = frame.size();
    if (previewSize_ != size) {
        // Stored before the signal, so a slot that reads previewSize() gets the new size.
        previewSize_ = size;
        emit previewSizeChanged();
    }
    // Destroyed sinks leave null pointers here, and the loop below dereferences without a check.
    sinks_.removeIf([](const QPointer<QVideoSink>& s) { return !s; });
    for (const auto& s : std::as_const(sinks_))
        s->setVideoFrame(frame);
}

std::unique_ptr<CameraCapture> makeCameraCapture() {
    if (auto test = TestCameraCapture::fromEnvironment()) return test;
    return std::make_unique<QtCameraCapture>();
}

} // namespace tavlo::camera
