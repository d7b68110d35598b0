import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Player.Controls

// The volume slider (0 ... 100 in steps of 5) on its wedge track, with the
// caption "おと：N%" above it when `showCaption`.
// Properties: value, showCaption. Signal: changeRequested(value).
Item {
    id: control

    property real value: 100
    property bool showCaption: false
    signal changeRequested(real value)

    implicitHeight: (showCaption ? caption.implicitHeight : 0) + 32
    implicitWidth: 120

    Row {
        id: caption
        objectName: "volumeCaption"
        visible: control.showCaption
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: slider.top
        spacing: 4
        MaterialIcon { name: "volume_up"; size: 14; color: Qt.rgba(1, 1, 1, 0.54); anchors.verticalCenter: parent.verticalCenter }
        Text {
            objectName: "volumeCaptionText"
            text: ControlsLogic.volumeCaption(control.value)
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pointSize: 11
            font.weight: Font.DemiBold
        }
    }

    Slider {
        id: slider
        objectName: "volumeSlider"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 32
        from: 0
        to: 100
        stepSize: 5
        snapMode: Slider.SnapAlways
        value: control.value
        padding: 0
        background: WedgeTrack {
            x: 0
            y: (slider.height - 12) / 2
            width: slider.width
            height: 12
            thumbX: 6 + slider.visualPosition * (slider.width - 12)
        }
        handle: Rectangle {
            x: slider.visualPosition * (slider.width - width)
            y: (slider.height - 12) / 2
            width: 12
            height: 12
            radius: 6
            color: "white"
        }
        onMoved: control.changeRequested(value)
    }
}
