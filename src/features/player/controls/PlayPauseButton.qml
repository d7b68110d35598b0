import QtQuick
import QtQuick.Controls
import Tavlo.Theme

// The round play/pause button; shows pause while `active`.
// Properties: active, size. Signal: clicked.
AbstractButton {
    id: button

    property bool active: false
    property real size: 80

    implicitWidth: size
    implicitHeight: size
    padding: 0

    background: Rectangle {
        radius: width / 2
        color: button.pressed ? Qt.darker("#FF7B54", 1.1) : "#FF7B54"
    }
    contentItem: Item {
        MaterialIcon {
            objectName: "playPauseIcon"
            anchors.centerIn: parent
            name: button.active ? "pause" : "play_arrow"
            size: 0.7 * button.size
            color: "white"
        }
    }
}
