import QtQuick
import QtQuick.Controls
import Tavlo.Player.Controls

// AbRepeatSeekBar: the seek strip, 32 high: the painted track with the A-B
// band, an invisible slider whose white thumb follows the position and
// seeks while dragged or tapped, and the time text at the right end. With a
// duration under 1 ms it is an empty strip.
//
// Properties: position and duration (ms), abRange (the controller's
// AbRange: a and b in ms or undefined).
// Signal: seekRequested(positionMs), whole ms, on every move of the thumb.
Item {
    id: bar

    property real position: 0
    property real duration: 0
    property var abRange
    signal seekRequested(real positionMs)

    readonly property bool seekable: Math.floor(duration) >= 1
    readonly property var markA: abRange ? abRange.a : undefined
    readonly property var markB: abRange ? abRange.b : undefined

    implicitHeight: 32
    implicitWidth: 200

    Item {
        id: trackArea
        objectName: "seekTrack"
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        visible: bar.seekable

        readonly property seekTrackLayout layout: ControlsLogic.seekTrackLayout(width, bar.position, bar.duration,
                                                                                 bar.markA, bar.markB)

        Rectangle {
            objectName: "seekBase"
            x: trackArea.layout.baseX
            width: trackArea.layout.baseWidth
            height: 7
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(1, 1, 1, 0.15)
        }
        Rectangle {
            objectName: "seekBand"
            visible: trackArea.layout.showBand
            x: trackArea.layout.bandX
            width: trackArea.layout.bandWidth
            height: 7
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: "#42A5F5"
        }
        Rectangle {
            objectName: "seekProgress"
            visible: trackArea.layout.showProgress
            x: trackArea.layout.progressX
            width: trackArea.layout.progressWidth
            height: 7
            radius: 4
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(1, 1, 1, 0.88)
        }
    }

    Slider {
        id: slider
        objectName: "seekSlider"
        anchors.fill: parent
        visible: bar.seekable
        enabled: bar.seekable
        from: 0
        to: Math.max(1, Math.floor(bar.duration))
        value: ControlsLogic.clampedPosition(bar.position, bar.duration)
        live: true
        padding: 0
        // The thumb's centre runs from 26 to width - 26, over the painted track.
        leftPadding: 6
        rightPadding: 6
        background: Item {}
        handle: Item {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: (slider.height - height) / 2
            width: 40
            height: 40
            Rectangle {
                anchors.centerIn: parent
                width: 40
                height: 40
                radius: 20
                color: Qt.rgba(1, 1, 1, 0.2)
                visible: slider.pressed || slider.hovered
            }
            Rectangle {
                anchors.centerIn: parent
                width: 24
                height: 24
                radius: 12
                color: "white"
                border.width: slider.pressed ? 2 : 1
                border.color: Qt.rgba(0, 0, 0, slider.pressed ? 0.3 : 0.15)
            }
        }
        onMoved: bar.seekRequested(Math.trunc(value))
    }

    Text {
        objectName: "seekTimeText"
        visible: bar.seekable
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: ControlsLogic.formatTime(bar.position) + " / " + ControlsLogic.formatTime(bar.duration)
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: 11
    }
}
