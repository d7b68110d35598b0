import QtQuick
import Tavlo.Player.Page
import Tavlo.Theme

// LayoutModeToggleButton: the camera layout toggle, a rounded translucent
// black button naming the layout a tap switches to ("横ならびにする" with a
// columns icon over the video, "動画にかさねる" with a picture-in-picture
// icon beside it). The page's controller switches and stores the layout.
Rectangle {
    id: toggle

    required property PlayerPageController page

    objectName: "layoutModeToggle"
    implicitWidth: content.implicitWidth + 28
    implicitHeight: 44
    width: implicitWidth
    height: implicitHeight
    radius: 12
    color: Qt.rgba(0, 0, 0, 0.72)

    // The raised look.
    Rectangle {
        z: -1
        x: 0
        y: 2
        width: parent.width
        height: parent.height
        radius: parent.radius
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: toggle.page.layoutToggleIcon
            size: 26
            color: "white"
        }
        Text {
            objectName: "layoutModeToggleLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: toggle.page.layoutToggleText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 15
            font.bold: true
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toggle.page.toggleLayoutMode()
    }
}
