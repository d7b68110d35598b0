import QtQuick
import Tavlo.Theme

// The trailing mark of a row that opens a value dialog: a pencil and "変更".
Row {
    spacing: 4
    MaterialIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: "edit"
        size: 18
        color: "#757575"
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "変更"
        textFormat: Text.PlainText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: "#757575"
    }
}
