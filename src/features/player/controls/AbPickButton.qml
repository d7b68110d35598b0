import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Player.Controls

// AbPickButton: the one button of the A-B marking, a square of `size`: marks
// A ("ここから"), then B ("ここまで"), then stops the repeat ("やめる"), as
// the picker's stage says.
//
// Properties: picker (required AbPickController), size (side, px).
AbstractButton {
    id: button

    required property AbPickController picker
    property real size: 68

    implicitWidth: size
    implicitHeight: size
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 10
        color: button.picker.buttonColor
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: "white"
            opacity: button.pressed ? 0.18 : (button.hovered ? 0.08 : 0)
        }
    }

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 1
            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: button.picker.buttonIcon
                size: 0.4 * button.size
                color: "white"
            }
            Text {
                objectName: "abPickLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.picker.buttonLabel
                textFormat: Text.PlainText
                color: "white"
                font.weight: Font.DemiBold
                font.pixelSize: Math.max(8, Math.min(12, 0.135 * button.size))
            }
        }
    }

    onClicked: picker.press()
}
