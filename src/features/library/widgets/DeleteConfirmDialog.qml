import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Library

// The delete question: permanent ("けすよ？", deleted from the cloud too) or
// only out of this playlist ("このリストから はずす？"). The confirm button
// answers true, "やめる" false, a tap outside nothing.
Dialog {
    id: root

    required property DeleteConfirmDialogController controller
    readonly property bool permanent: root.controller.permanent

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Connections {
        target: root.controller
        function onOpenChanged() {
            if (root.controller.open)
                root.open()
            else
                root.close()
        }
    }
    Component.onCompleted: if (root.controller.open) root.open()
    onClosed: root.controller.dismiss()

    background: Rectangle {
        color: "white"
        radius: 24
    }

    header: Text {
        objectName: "deleteDialogHeading"
        text: root.controller.heading
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.bold: true
        color: ChildFriendlyTheme.textColor
        padding: 24
        bottomPadding: 0
    }

    Column {
        spacing: 16
        width: 420

        Text {
            objectName: "deleteDialogTitle"
            width: parent.width
            text: root.controller.title
            textFormat: Text.PlainText
            font.pixelSize: 18
            color: ChildFriendlyTheme.textColor
            wrapMode: Text.Wrap
        }

        Rectangle {
            objectName: "deleteDialogNoticeBox"
            width: parent.width
            height: noticeRow.implicitHeight + 24
            radius: 12
            color: root.permanent ? "#FFF3E0" : "#E3F2FD"
            border.width: 1
            border.color: root.permanent ? "#FFB74D" : "#64B5F6"

            Row {
                id: noticeRow
                anchors.verticalCenter: parent.verticalCenter
                x: 12
                spacing: 10
                MaterialIcon {
                    name: root.permanent ? "cloud_off" : "playlist_remove"
                    size: 22
                    color: root.permanent ? "#E65100" : "#1565C0"
                }
                Text {
                    objectName: "deleteDialogNotice"
                    width: 420 - 24 - 32
                    text: root.controller.notice
                    textFormat: Text.PlainText
                    font.pixelSize: 13
                    lineHeight: 1.4
                    wrapMode: Text.Wrap
                    color: ChildFriendlyTheme.textColor
                }
            }
        }
    }

    footer: Item {
        implicitHeight: actions.implicitHeight + 32
        implicitWidth: actions.implicitWidth + 48
        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            DialogActionButton {
                objectName: "deleteCancel"
                text: "やめる"
                iconName: "close"
                onClicked: root.controller.answer(false)
            }
            DialogActionButton {
                objectName: "deleteConfirm"
                text: root.controller.confirmText
                iconName: root.permanent ? "delete" : "playlist_remove"
                fill: root.permanent ? "#E53935" : "#1E88E5"
                textColor: "white"
                onClicked: root.controller.answer(true)
            }
        }
    }
}
