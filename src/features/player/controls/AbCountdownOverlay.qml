import QtQuick
import Tavlo.Player.Controller

// AbCountdownOverlay: while the controller counts down before a repeat, a
// dark cover over the video with the current number; each new number starts
// its own animation. Nothing while there is no countdown.
//
// Properties: controller (required).
Rectangle {
    id: overlay

    required property PlayerController controller
    readonly property var number: controller ? controller.abCountdown : undefined

    visible: number !== undefined && number !== null
    color: Qt.rgba(0, 0, 0, 0.54)

    // Presses on the cover stay with it: they never reach the picture beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Repeater {
        model: overlay.visible ? [overlay.number] : []
        CountdownNumber {
            required property var modelData
            anchors.centerIn: parent
            number: modelData
        }
    }
}
