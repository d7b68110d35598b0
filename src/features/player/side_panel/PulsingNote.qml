import QtQuick
import Tavlo.Theme

// A round gradient disc with a music note that swells and shrinks once per
// turn of the clock while active.
Item {
    id: note

    property real t: 0
    property bool active: false

    implicitWidth: 96
    implicitHeight: 96

    Item {
        anchors.fill: parent
        scale: note.active ? 1 + 0.08 * Math.sin(2 * Math.PI * note.t) : 1

        // The glow.
        Rectangle {
            anchors.centerIn: parent
            width: parent.width + 2 * 14
            height: width
            radius: width / 2
            color: Qt.rgba(1, 0.482, 0.329, 0.45 * 0.5)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            gradient: Gradient {
                orientation: Gradient.Vertical
                GradientStop { position: 0; color: "#FF7B54" }
                GradientStop { position: 1; color: "#6FCFAA" }
            }
            rotation: -45
        }
        MaterialIcon {
            anchors.centerIn: parent
            name: "music_note"
            size: 52
            color: "white"
        }
    }
}
