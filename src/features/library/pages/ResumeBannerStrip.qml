import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme
import Tavlo.Library

// "前回のつづき": the last played video, with a play icon; a tap opens it.
// Takes no space while there is nothing to resume.
T.AbstractButton {
    id: banner

    required property ResumeBanner resume

    visible: banner.resume.shown
    implicitHeight: visible ? 64 : 0
    padding: 12
    leftPadding: 16
    rightPadding: 16

    onClicked: banner.resume.open()

    contentItem: Row {
        spacing: 12
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "history"
            size: 28
            color: "#6A1B9A"
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: banner.availableWidth - 28 - 40 - 24
            Text {
                text: "前回のつづき"
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.bold: true
                color: "#6A1B9A"
            }
            Text {
                objectName: "resumeTitle"
                width: parent.width
                text: banner.resume.title
                textFormat: Text.PlainText
                font.pixelSize: 16
                color: ChildFriendlyTheme.textColor
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "play_circle_filled"
            size: 40
            color: "#7B1FA2"
        }
    }

    background: Rectangle {
        color: "#F3E5F5"
        Ripple {
            width: parent.width
            height: parent.height
            pressed: banner.pressed
            anchor: banner
            active: banner.down || banner.hovered
            color: Qt.rgba(0.42, 0.1, 0.6, 0.12)
        }
    }
}
