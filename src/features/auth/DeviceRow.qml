import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme

// One device of the account: its icon, title and last use, and at the end
// "この端末" for this device or a red trash button for another one.
Item {
    id: row

    required property string title
    required property string subtitle
    required property string icon
    required property bool thisDevice
    required property bool revocable

    signal revokeChosen()

    implicitHeight: 64

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 14

        MaterialIcon {
            name: row.icon
            size: 28
            color: ChildFriendlyTheme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "deviceTitle"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 16
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            Text {
                objectName: "deviceSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                color: "#666666"
            }
        }
        Rectangle {
            objectName: "thisDeviceChip"
            visible: row.thisDevice
            implicitWidth: chipText.implicitWidth + 20
            implicitHeight: 28
            radius: 14
            color: "#E3F2FD"
            Text {
                id: chipText
                anchors.centerIn: parent
                text: "この端末"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#1565C0"
            }
        }
        ToolButton {
            objectName: "revokeButton"
            visible: row.revocable
            contentItem: MaterialIcon {
                name: "delete"
                size: 24
                color: "#D32F2F"
            }
            onClicked: row.revokeChosen()
        }
    }
}
