import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavlo.Teacher
import Tavlo.Qr
import Tavlo.Theme

// The page of /share/receive: a teacher's share from a link, a QR code or a
// typed code. The controller decides; this page draws and forwards.
Page {
    id: page

    required property ShareReceiverController controller

    title: "先生からのおさそい"
    onVisibleChanged: page.controller.shown = page.visible
    Component.onDestruction: page.controller.release()

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                text: "‹"
                onClicked: page.controller.leave()
            }
            Label {
                text: page.title
                textFormat: Text.PlainText
                font.bold: true
                Layout.fillWidth: true
            }
        }
    }

    // The scanner view: the camera fills the page, "閉じる" under it.
    ColumnLayout {
        anchors.fill: parent
        visible: page.controller.scanning
        QrScannerView {
            objectName: "scannerView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            session: page.controller.scanner
        }
        Button {
            objectName: "closeScannerButton"
            text: "閉じる"
            Layout.alignment: Qt.AlignHCenter
            onClicked: page.controller.closeScanner()
        }
    }

    Flickable {
        anchors.fill: parent
        visible: !page.controller.scanning
        contentHeight: form.implicitHeight + 48
        ColumnLayout {
            id: form
            width: Math.min(parent.width - 48, 520)
            x: (parent.width - width) / 2
            y: 24
            spacing: 14

            Label {
                text: "🏫"
                font.pixelSize: 48
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: "先生から QR や URL を受け取ったら"
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 18
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: "コードを読み取るか、URL/コードを貼り付けてください"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
            }
            Button {
                id: scanButton
                objectName: "scanButton"
                text: "QR コードをカメラで読む"
                enabled: !page.controller.busy
                Layout.fillWidth: true
                onClicked: page.controller.openScanner()
                contentItem: RowLayout {
                    spacing: 8
                    Item { Layout.fillWidth: true }
                    MaterialIcon {
                        objectName: "scanIcon"
                        name: "qr_code_scanner"
                        size: 20
                        color: scanButton.enabled ? ChildFriendlyTheme.primary : "#9E9E9E"
                    }
                    Text {
                        text: scanButton.text
                        textFormat: Text.PlainText
                        font: scanButton.font
                        color: scanButton.enabled ? ChildFriendlyTheme.primary : "#9E9E9E"
                    }
                    Item { Layout.fillWidth: true }
                }
            }
            Label {
                objectName: "inputLabel"
                text: "URL または共有コード"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#616161"
            }
            RowLayout {
                Layout.fillWidth: true
                TextField {
                    id: inputField
                    objectName: "inputField"
                    Layout.fillWidth: true
                    enabled: !page.controller.busy
                    placeholderText: page.controller.inputHint
                    text: page.controller.input
                    onTextEdited: page.controller.input = text
                }
                ToolButton {
                    objectName: "pasteButton"
                    text: "📋"
                    enabled: !page.controller.busy
                    ToolTip.visible: hovered
                    ToolTip.text: "貼り付け"
                    onClicked: {
                        pasteHelper.text = "";
                        pasteHelper.paste();
                        page.controller.paste(pasteHelper.text);
                    }
                }
            }
            TextField {
                objectName: "passphraseField"
                visible: page.controller.passphraseAsked
                enabled: !page.controller.busy
                Layout.fillWidth: true
                placeholderText: "合言葉"
                echoMode: TextInput.Password
                text: page.controller.passphrase
                onTextEdited: page.controller.passphrase = text
            }
            Button {
                objectName: "importButton"
                text: page.controller.busy ? "" : "取り込む"
                enabled: !page.controller.busy
                highlighted: true
                Layout.fillWidth: true
                onClicked: page.controller.start()
                BusyIndicator {
                    anchors.centerIn: parent
                    height: parent.height * 0.6
                    width: height
                    running: page.controller.busy
                    visible: running
                }
            }
            Label {
                objectName: "messageLabel"
                visible: page.controller.message !== ""
                text: page.controller.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                color: page.controller.message.indexOf("完了") >= 0 ? "#2e7d32" : "#ef8f00"
            }
        }
    }

    // Reads the clipboard's plain text.
    TextEdit {
        id: pasteHelper
        visible: false
        textFormat: TextEdit.PlainText
    }
}
