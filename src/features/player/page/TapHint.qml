import QtQuick
import Tavlo.Theme

// The hint chip of the hide mode: "タップで操作", placed by the page at
// right 16, bottom 12.
Rectangle {
    id: chip

    color: Qt.rgba(0, 0, 0, 0.54)
    radius: 12
    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 8

    // Held down (the page keeps the chip while it is: the press brings the
    // controls back, which would otherwise hide it under the finger).
    readonly property bool pressed: catcher.pressed

    // A press on the chip stays with it: the page counts it as activity and
    // brings the controls back, and the video beneath plays on.
    MouseArea {
        id: catcher
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4

        MaterialIcon {
            name: "touch_app"
            size: 14
            color: Qt.rgba(1, 1, 1, 0.38)
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            text: "タップで操作"
            textFormat: Text.PlainText
            font.pointSize: 11
            color: Qt.rgba(1, 1, 1, 0.38)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
