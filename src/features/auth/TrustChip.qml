import QtQuick
import Tavlo.Theme

// A small reassurance under the card: an icon and a word.
Rectangle {
    id: chip

    required property string icon
    required property string text

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 10
    radius: height / 2
    color: "#F5F5F5"

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 4
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: chip.icon
            size: 16
            color: "#616161"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.text
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: "#616161"
        }
    }
}
