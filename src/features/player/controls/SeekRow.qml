import QtQuick

// SeekRow: the seek bar bound to the controller's position, duration and
// A-B range by itself (so its host never rebuilds on position reports); a
// seek goes to the controller's seekTo.
//
// Properties: controller (required).
AbRepeatSeekBar {
    id: row
    // The PlayerController (its qint64 fields are not typed for the QML tools).
    required property var controller

    position: controller ? controller.position : 0
    duration: controller ? controller.duration : 0
    abRange: controller ? controller.abRange : undefined
    onSeekRequested: positionMs => {
        if (row.controller)
            row.controller.seekTo(positionMs);
    }
}
