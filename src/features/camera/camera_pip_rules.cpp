/*
 * Derives from plain values what the camera box shows, the delete question's text, and a take
 * strip's place and content. The functions keep no state, so equal inputs give equal answers.
 */
#include "camera_pip_rules.h"

#include <algorithm>
#include <cmath>

namespace tavlo::camera {

PipLook pipLook(const PipInputs& in) {
    const bool recording = in.status == CameraStatus::recording;
    const bool live = recording || in.countdownRunning || !in.hasTake;
    PipLook look;
    if (!live) {
        look.view = PipView::playback;
    } else if (in.status == CameraStatus::error) {
        // Tested before the spinner, so a camera that failed to open shows its error instead of
        // spinning.
        look.view = PipView::error;
    } else if (!in.cameraOpen || in.status == CameraStatus::initializing || in.status == CameraStatus::uninitialized) {
        look.view = PipView::spinner;
    } else if (recording) {
        look.view = PipView::recording;
    } else if (in.countdownRunning) {
        look.view = PipView::countdown;
    } else {
        look.view = PipView::standby;
    }
    look.showDelete = !live && !in.lessonPlaying;
    look.showRecord = live || look.showDelete;
    look.recordActive = recording || in.countdownRunning;
    look.showSwitch = in.cameraCount > 1 && !recording && !in.countdownRunning;
    look.showRecBadge = recording;
    return look;
}

QString deleteTakeMessage(qint64 durationMs) {
    // 12499 ms gives 12, 12500 ms gives 13.
    const qint64 seconds = std::llround(double(durationMs) / 1000.0);
    return QStringLiteral("いま見ている区間の録画クリップ（%1秒）を削除します。\nもとにもどせません。").arg(seconds);
}

StripGeometry stripGeometry(qint64 videoStartMs, qint64 durationMs, qint64 lessonMs, double rowWidth) {
    const double b = std::max(0.0, rowWidth);
    const double t = double(std::max<qint64>(1, lessonMs));
    StripGeometry g;
    g.left = std::clamp(double(videoStartMs) / t * b, 0.0, b);
    // The inner min keeps the lower bound from passing the upper one, which std::clamp requires. A
    // 6000 ms take in a 600000 ms lesson and a 300 wide row computes to 3 and becomes 8.
    g.width = std::clamp(double(durationMs) / t * b, std::min(stripMinWidth, b), b);
    return g;
}

StripContent stripContent(double stripWidth, bool hasThumbnail) {
    // Without a thumbnail even a wide strip falls through to the icon.
    if (hasThumbnail && stripWidth >= stripThumbnailWidth) return StripContent::thumbnail;
    if (stripWidth >= stripIconWidth) return StripContent::icon;
    return StripContent::none;
}

} // namespace tavlo::camera
