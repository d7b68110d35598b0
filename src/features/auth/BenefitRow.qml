import QtQuick
import Tavlo.Theme

// One benefit of the wide brand panel: its emoji in a rounded tile, then its text.
Row {
    id: row

    required property string emoji
    required property string text

    spacing: 12

    Rectangle {
        // Wide enough for an emoji of several signs (the family).
        width: Math.max(44, emoji.implicitWidth + 14)
        height: 44
        radius: 12
        color: "white"
        Text {
            id: emoji
            anchors.centerIn: parent
            text: row.emoji
            textFormat: Text.PlainText
            font.family: "Noto Color Emoji"
            font.pixelSize: 22
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        textFormat: Text.PlainText
        font.pixelSize: 17
        color: ChildFriendlyTheme.textColor
    }
}
