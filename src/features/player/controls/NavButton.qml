import QtQuick
import QtQuick.Controls
import Tavlo.Theme

// A square navigation button: icon over a fixed caption.
// Properties: iconName, text, size. Signal: clicked.
AbstractButton {
    id: button

    property string iconName
    property real size: 68

    implicitWidth: size
    implicitHeight: size
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 10
        color: button.pressed ? "#555555" : (button.hovered ? "#4C4C4C" : "#424242")
    }
    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 1
            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: button.iconName
                size: 0.4 * button.size
                color: "white"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.text
                textFormat: Text.PlainText
                color: Qt.rgba(1, 1, 1, 0.7)
                font.weight: Font.Medium
                font.pixelSize: Math.max(8, Math.min(12, 0.125 * button.size))
            }
        }
    }
}
