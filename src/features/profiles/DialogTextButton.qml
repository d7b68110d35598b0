import QtQuick
import QtQuick.Controls

// A flat dialog action: text only, with a faint highlight while pressed or hovered.
Button {
    id: root

    property color textColor: Qt.rgba(1, 1, 1, 0.54)

    flat: true
    padding: 12
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        color: root.textColor
        font.pixelSize: 15
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 20
        color: root.down ? Qt.rgba(1, 1, 1, 0.12) : (root.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent")
    }
}
