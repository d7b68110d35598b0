import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Update

// The update dialog: offer, download with progress, ready with the restart
// countdown, error with its detail. A tap outside does not close it. The
// decisions live in UpdateDialogController; this only shows its state and
// forwards each button.
Dialog {
    id: root
    objectName: "updateDialog"

    required property UpdateDialogController controller
    readonly property int phase: root.controller.phase

    signal dialogClosed

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    closePolicy: Popup.NoAutoClose

    Connections {
        target: root.controller
        function onCloseRequested() {
            root.close();
        }
    }
    onClosed: root.dialogClosed()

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
            size: 28
            name: root.phase === UpdateDialogController.Downloading ? "cloud_download"
                : root.phase === UpdateDialogController.Ready ? "check_circle"
                : root.phase === UpdateDialogController.Error ? "error" : "system_update"
            color: root.phase === UpdateDialogController.Ready ? "#43A047"
                 : root.phase === UpdateDialogController.Error ? "#E53935" : "#FFB300"
        }
        Text {
            objectName: "updateTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: root.phase === UpdateDialogController.Downloading ? "ダウンロード中..."
                : root.phase === UpdateDialogController.Ready ? "ダウンロード完了"
                : root.phase === UpdateDialogController.Error ? "エラー" : "新しいバージョンがあります"
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: ChildFriendlyTheme.textColor
        }
    }

    ColumnLayout {
        width: 440
        spacing: 10

        // initial
        Text {
            objectName: "updateVersions"
            visible: root.phase === UpdateDialogController.Initial
            Layout.fillWidth: true
            text: "いま入っているバージョン: " + root.controller.currentVersion + "\nいちばん新しい:        " + root.controller.version
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }
        Text {
            visible: root.phase === UpdateDialogController.Initial && root.controller.releaseNotes.length > 0
            text: "変更内容:"
            textFormat: Text.PlainText
            font.pixelSize: 15
            font.bold: true
            color: ChildFriendlyTheme.textColor
        }
        Text {
            objectName: "updateNotes"
            visible: root.phase === UpdateDialogController.Initial && root.controller.releaseNotes.length > 0
            Layout.fillWidth: true
            Layout.maximumHeight: 240
            clip: true
            text: root.controller.releaseNotes
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 14
            color: ChildFriendlyTheme.textColor
        }

        // downloading
        Text {
            visible: root.phase === UpdateDialogController.Downloading
            Layout.fillWidth: true
            text: "バージョン " + root.controller.version + " をダウンロードしています"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }
        ProgressBar {
            objectName: "updateProgress"
            visible: root.phase === UpdateDialogController.Downloading
            Layout.fillWidth: true
            indeterminate: !root.controller.hasTotal
            value: root.controller.progress
        }
        RowLayout {
            visible: root.phase === UpdateDialogController.Downloading
            Layout.fillWidth: true
            Text {
                objectName: "updateProgressLeft"
                Layout.fillWidth: true
                text: root.controller.progressLeftText
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ChildFriendlyTheme.textColor
            }
            Text {
                objectName: "updateProgressRight"
                text: root.controller.progressRightText
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: ChildFriendlyTheme.textColor
            }
        }

        // ready
        Text {
            visible: root.phase === UpdateDialogController.Ready
            Layout.fillWidth: true
            text: "ダウンロードが完了しました。\nアプリを再起動して新しいバージョンに更新します。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }
        Text {
            objectName: "updateCountdown"
            visible: root.phase === UpdateDialogController.Ready
            text: root.controller.countdown + " 秒後に自動で再起動します"
            textFormat: Text.PlainText
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }

        // error
        Text {
            visible: root.phase === UpdateDialogController.Error
            Layout.fillWidth: true
            text: "ダウンロードに失敗しました。\nもう一度試すか、あとで通知から手動でダウンロードしてください。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: ChildFriendlyTheme.textColor
        }
        Text {
            objectName: "updateErrorDetail"
            visible: root.phase === UpdateDialogController.Error && root.controller.errorDetail.length > 0
            Layout.fillWidth: true
            text: root.controller.errorDetail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: "#757575"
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
                objectName: "updateSecondary"
                flat: true
                text: root.phase === UpdateDialogController.Downloading ? "キャンセル"
                    : root.phase === UpdateDialogController.Ready ? "あとで再起動"
                    : root.phase === UpdateDialogController.Error ? "閉じる" : "あとで"
                onClicked: root.phase === UpdateDialogController.Downloading ? root.controller.cancel() : root.controller.later()
            }
            Button {
                objectName: "updatePrimary"
                visible: root.phase !== UpdateDialogController.Downloading
                // Once the installer is being started (or has been), a second press starts nothing.
                enabled: root.phase !== UpdateDialogController.Ready || root.controller.canRestart
                highlighted: true
                text: root.phase === UpdateDialogController.Ready ? "再起動 (" + root.controller.countdown + ")"
                    : root.phase === UpdateDialogController.Error ? "もう一度" : "今すぐダウンロード"
                onClicked: root.phase === UpdateDialogController.Ready ? root.controller.restartNow() : root.controller.startDownload()
                MaterialIcon {
                    visible: root.phase !== UpdateDialogController.Error
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    size: 18
                    name: root.phase === UpdateDialogController.Ready ? "restart_alt" : "download"
                    color: "white"
                }
                leftPadding: root.phase !== UpdateDialogController.Error ? 32 : 16
            }
        }
    }
}
