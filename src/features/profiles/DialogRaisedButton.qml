import QtQuick
import QtQuick.Controls

// A raised dialog action on a solid colour.
Button {
    id: root

    property color fill: "#FF7B54"
    property color textColor: "white"

    padding: 12
    leftPadding: 24
    rightPadding: 24
    contentItem: Text {
        text: root.text
        textFormat: Text.PlainText
        color: root.textColor
        font.pixelSize: 15
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 20
        color: root.down ? Qt.darker(root.fill, 1.15) : root.fill
        border.width: 0
    }
}
