import QtQuick
import Tavlo.Camera
import Tavlo.Player.Controller

// RecordingChunkBalloons: the row of take strips of one lesson video, 20
// high, inset 14 on the left and right and 2 at the bottom; no row (no
// size) without takes or before the lesson's duration is known.
//
// Properties: services (required CameraPipServices), videoId (the lesson's
// id), duration (the lesson's duration in ms), controller (required
// PlayerController).
Item {
    id: balloons

    required property CameraPipServices services
    required property var videoId
    required property var duration
    required property PlayerController controller

    implicitHeight: stripRow.shown ? 22 : 0
    height: implicitHeight
    visible: stripRow.shown

    ChunkStripRow {
        id: stripRow
        takes: balloons.services && balloons.videoId !== undefined && balloons.videoId !== null
               ? balloons.services.chunks.forVideo(balloons.videoId) : null
        durationMs: Math.floor(balloons.duration || 0)
        rowWidth: inner.width
        player: balloons.controller
    }

    Item {
        id: inner
        objectName: "chunkStripRow"
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.bottomMargin: 2
        Repeater {
            model: stripRow.strips
            ChunkStrip {
                // qmllint disable unqualified
                row: stripRow
                thumbnails: balloons.services ? balloons.services.thumbnails : null
                // qmllint enable unqualified
            }
        }
    }
}
