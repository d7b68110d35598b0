import QtQuick
import Tavlo.Theme

// Stands for a page of a part of the program that is not there yet.
Rectangle {
    id: page
    required property string pageName
    color: ChildFriendlyTheme.pageBackground

    Text {
        anchors.centerIn: parent
        text: "じゅんびちゅう（" + page.pageName + "）"
        textFormat: Text.PlainText
        color: ChildFriendlyTheme.textColor
        font.pixelSize: 20
    }
}
