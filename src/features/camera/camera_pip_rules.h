#pragma once

// The camera box's and the take strips' decisions, as plain functions of
// their inputs: what the box shows and which of its buttons show, the text
// of the delete question, and where each take's strip lies in its row.

#include "camera_recorder_state.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::camera::pipview {
Q_NAMESPACE
QML_NAMED_ELEMENT(PipView)

/// What fills the camera box: the live picture in one of its states, or a take.
enum class PipView { spinner, error, standby, countdown, recording, playback };
Q_ENUM_NS(PipView)

/// What a take strip shows inside.
enum class StripContent { none, icon, thumbnail };
Q_ENUM_NS(StripContent)

} // namespace tavlo::camera::pipview

namespace tavlo::camera {

using pipview::PipView;
using pipview::StripContent;

struct PipInputs {
    CameraStatus status = CameraStatus::uninitialized;
    bool countdownRunning = false;
    /// A stored take covers the lesson's position (and none is recording).
    bool hasTake = false;
    /// The recorder's capture controller exists and is initialised.
    bool cameraOpen = false;
    bool lessonPlaying = false;
    int cameraCount = 0;
};

struct PipLook {
    PipView view = PipView::spinner;
    bool showRecord = false;
    /// The record button as stop (a take runs) or cancel (a countdown runs).
    bool recordActive = false;
    bool showDelete = false;
    bool showSwitch = false;
    bool showRecBadge = false;
    bool operator==(const PipLook&) const = default;
};

/// The box's look: live (the camera) while recording, counting down or over
/// no take, else the take; the delete button over a take while the lesson
/// stands still; the record button live and with the delete button; the
/// camera switch with more than one camera, but not while a take records or
/// a countdown runs (the recorder refuses to switch then).
PipLook pipLook(const PipInputs& in);

/// "いま見ている区間の録画クリップ（N秒）を削除します。\nもとにもどせません。"
/// with N the take's seconds rounded half away from zero.
QString deleteTakeMessage(qint64 durationMs);

/// Minimum width of a take strip, and the widths from which it shows its
/// camera icon and its thumbnail.
inline constexpr double stripMinWidth = 8.0;
inline constexpr double stripIconWidth = 20.0;
inline constexpr double stripThumbnailWidth = 44.0;

struct StripGeometry {
    double left = 0;
    double width = 0;
    bool operator==(const StripGeometry&) const = default;
};

/// A take's strip in a row of inner width `rowWidth` for a lesson of
/// `lessonMs` (at least 1): left at its start's share of the row, width its
/// length's share, at least 8 and at most the row. A row narrower than 8
/// gives strips as wide as the row; nothing is ever negative.
StripGeometry stripGeometry(qint64 videoStartMs, qint64 durationMs, qint64 lessonMs, double rowWidth);

StripContent stripContent(double stripWidth, bool hasThumbnail);

} // namespace tavlo::camera
