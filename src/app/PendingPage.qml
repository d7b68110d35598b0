import QtQuick
import Tavlo.App
import Tavlo.Theme

// Stands for a page of a part of the program that is not there yet.
Rectangle {
    id: page
    required property Router router
    color: ChildFriendlyTheme.pageBackground

    Column {
        anchors.centerIn: parent
        spacing: 24

        Text {
            objectName: "pendingPageText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "準備中"
            textFormat: Text.PlainText
            color: ChildFriendlyTheme.textColor
            font.pixelSize: 28
            font.bold: true
        }
        ThemeButton {
            objectName: "pendingPageBack"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "ライブラリへ もどる"
            highlighted: true
            onClicked: page.router.go("/library")
        }
    }
}
