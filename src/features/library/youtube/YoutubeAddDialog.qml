import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Library.Youtube

// "YouTube 動画を追加": takes a YouTube link and adds the video to the
// playlist `playlistId` of `database` (a tavlo::db::AppDatabase). Closes when
// the video is added and emits snackbarRequested with the text for the page.
// The decisions live in YoutubeAddDialogController.
Dialog {
    id: root
    objectName: "youtubeAddDialog"

    required property var playlistId
    required property QtObject database
    // The program's YoutubeIntake, which finishes the video after the dialog closes.
    property QtObject intake: null
    readonly property YoutubeAddDialogController controller: dialogController

    signal snackbarRequested(string text)

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    YoutubeAddDialogController {
        id: dialogController
        database: root.database
        intake: root.intake
        playlistId: root.playlistId
        onCloseRequested: root.close()
        onSnackbarRequested: text => root.snackbarRequested(text)
    }

    onOpened: linkField.forceActiveFocus()
    onClosed: {
        dialogController.dismiss()
        root.destroy()
    }

    background: Rectangle {
        color: "white"
        radius: 24
    }

    header: Row {
        padding: 24
        bottomPadding: 0
        spacing: 10
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "play_circle_filled"
            size: 28
            color: "#E53935"
        }
        Text {
            objectName: "youtubeAddTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: "YouTube 動画を追加"
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: ChildFriendlyTheme.textColor
        }
    }

    ColumnLayout {
        width: 420
        spacing: 12

        Text {
            text: "YouTube の URL"
            textFormat: Text.PlainText
            font.pixelSize: 14
            color: ChildFriendlyTheme.textColor
        }
        TextField {
            id: linkField
            objectName: "youtubeLinkField"
            Layout.fillWidth: true
            placeholderText: "https://www.youtube.com/watch?v=..."
            font.pixelSize: 16
            enabled: !dialogController.busy
            onAccepted: dialogController.submit(linkField.text)
        }
        Text {
            Layout.fillWidth: true
            text: "動画は YouTube から直接再生されます (保存はされません)。再生にはインターネット接続が必要です。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            color: ChildFriendlyTheme.textColor
        }
        Text {
            objectName: "youtubeAddError"
            Layout.fillWidth: true
            visible: dialogController.errorMessage.length > 0
            text: dialogController.errorMessage
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: "#D32F2F"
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
            Button {
                objectName: "youtubeAddCancel"
                text: "やめる"
                flat: true
                enabled: !dialogController.busy
                onClicked: root.close()
            }
            Button {
                id: submitButton
                objectName: "youtubeAddSubmit"
                text: dialogController.busy ? "" : "追加"
                highlighted: true
                enabled: !dialogController.busy
                onClicked: dialogController.submit(linkField.text)
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 24
                    height: 24
                    running: dialogController.busy
                    visible: dialogController.busy
                }
            }
        }
    }
}
