import QtQuick
import Tavlo.Player.MetronomeUi

// qmllint disable unqualified

// The tap track: a faint bar across, the green playhead and an amber mark
// for every recorded tap, placed along the video's length (at the right end
// for a length of 0, except at position 0).
Item {
    id: track

    property var taps: []
    property real durationMs: 0
    property real positionMs: 0

    implicitHeight: 32

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 4
        radius: 2
        color: Qt.rgba(1, 1, 1, 0.2)
    }
    Rectangle {
        objectName: "tapPlayhead"
        x: TapTrack.markLeft(track.positionMs, track.durationMs, track.width, 2)
        anchors.verticalCenter: parent.verticalCenter
        width: 2
        height: 24
        color: "#4CAF50"
    }
    Repeater {
        objectName: "tapMarks"
        model: track.taps
        Rectangle {
            required property var modelData
            x: TapTrack.markLeft(Number(modelData), track.durationMs, track.width, 12)
            y: 8
            width: 12
            height: 16
            radius: 2
            color: "#FFC107"
        }
    }
}
