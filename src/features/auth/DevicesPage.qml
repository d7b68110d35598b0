pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Auth

// The page of /devices: the account's devices, revoking one, a pairing QR
// code for another device, and, before signing in, the scanner that reads
// one. The controller decides; this page draws and forwards.
Page {
    id: page

    required property DevicesController controller
    /// Opened from the sign-in page to join an account: the scanner at once.
    property bool scanAtStart: false

    Component.onCompleted: {
        if (page.scanAtStart)
            page.controller.join();
    }
    Component.onDestruction: page.controller.release()

    background: Rectangle {
        color: ChildFriendlyTheme.pageBackground
    }

    // A button with a Material icon before its text.
    component IconTextButton: Button {
        id: button
        property string iconName
        contentItem: RowLayout {
            spacing: 8
            Item {
                Layout.fillWidth: true
            }
            MaterialIcon {
                name: button.iconName
                size: 20
                color: button.highlighted ? "white" : ChildFriendlyTheme.primary
            }
            Text {
                text: button.text
                textFormat: Text.PlainText
                font: button.font
                color: button.highlighted ? "white" : ChildFriendlyTheme.primary
            }
            Item {
                Layout.fillWidth: true
            }
        }
    }

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "backButton"
                contentItem: MaterialIcon {
                    name: "arrow_back"
                }
                onClicked: page.controller.leave()
            }
            Label {
                text: "マイデバイス"
                textFormat: Text.PlainText
                font.bold: true
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "refreshButton"
                contentItem: MaterialIcon {
                    name: "refresh"
                }
                onClicked: page.controller.refresh()
            }
        }
    }

    BusyIndicator {
        objectName: "devicesLoading"
        anchors.centerIn: parent
        running: page.controller.loading
        visible: running
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        visible: !page.controller.loading

        Rectangle {
            objectName: "errorBox"
            visible: page.controller.errorText !== ""
            Layout.fillWidth: true
            implicitHeight: errorLabel.implicitHeight + 24
            radius: 8
            color: "#FFEBEE"
            Text {
                id: errorLabel
                objectName: "errorText"
                anchors.fill: parent
                anchors.margins: 12
                text: page.controller.errorText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: "#C62828"
            }
        }

        // Signed in: the devices and the pairing code.
        ColumnLayout {
            objectName: "signedInForm"
            visible: page.controller.signedIn
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12

            Text {
                text: "登録済みの端末"
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            ListView {
                objectName: "deviceList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: page.controller.devices
                delegate: Column {
                    id: entry
                    required property int index
                    required property string deviceUid
                    required property string title
                    required property string subtitle
                    required property string icon
                    required property bool thisDevice
                    required property bool revocable
                    width: ListView.view.width
                    Rectangle {
                        visible: entry.index > 0
                        width: parent.width
                        height: 1
                        color: "#E0E0E0"
                    }
                    DeviceRow {
                        objectName: "deviceRow"
                        width: parent.width
                        title: entry.title
                        subtitle: entry.subtitle
                        icon: entry.icon
                        thisDevice: entry.thisDevice
                        revocable: entry.revocable
                        onRevokeChosen: page.controller.askRevoke(entry.deviceUid)
                    }
                }
            }
            IconTextButton {
                objectName: "pairingButton"
                Layout.fillWidth: true
                highlighted: true
                iconName: "qr_code"
                enabled: !page.controller.pairingBusy
                text: "この端末から QR を出して、他端末を追加"
                onClicked: page.controller.showPairingQr()
            }
        }

        // Not signed in: signing in, or reading a code another device shows.
        ColumnLayout {
            objectName: "signedOutForm"
            visible: !page.controller.signedIn
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: note.implicitHeight + 24
                radius: 8
                color: "#FFF3E0"
                Text {
                    id: note
                    anchors.fill: parent
                    anchors.margins: 12
                    text: "マイデバイス機能をつかうには、まずオーナーとしてサインインするか、すでにサインイン済みの端末で QR を出してもらってここで読み取ってね。"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: ChildFriendlyTheme.textColor
                }
            }
            IconTextButton {
                objectName: "signInButton"
                Layout.fillWidth: true
                highlighted: true
                iconName: "login"
                text: "サインイン"
                onClicked: page.controller.openSignIn()
            }
            IconTextButton {
                objectName: "scanButton"
                Layout.fillWidth: true
                flat: true
                iconName: "qr_code_scanner"
                enabled: !page.controller.redeeming
                text: "既存端末の QR を読み取る"
                onClicked: page.controller.openScanner()
            }
        }
        Item {
            visible: !page.controller.signedIn
            Layout.fillHeight: true
        }
    }

    Dialog {
        id: revokeDialog
        objectName: "revokeDialog"
        modal: true
        anchors.centerIn: parent
        title: "この端末を外しますか？"
        // A dialog closed without a button counts as no.
        onClosed: page.controller.answerRevoke(false)
        Text {
            width: 320
            text: "もう一度つかうには、再度ログインまたは QR で追加し直す必要があります。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "revokeCancelButton"
                text: "やめる"
                flat: true
                onClicked: page.controller.answerRevoke(false)
            }
            Button {
                id: revokeConfirm
                objectName: "revokeConfirmButton"
                text: "外す"
                flat: true
                // Red whatever the dialog's accent: it removes a device.
                contentItem: Text {
                    objectName: "revokeConfirmText"
                    text: revokeConfirm.text
                    textFormat: Text.PlainText
                    font: revokeConfirm.font
                    color: "#D32F2F"
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: page.controller.answerRevoke(true)
            }
        }
    }

    PairingDialog {
        id: pairingDialog
        code: page.controller.pairingCode
        qrText: page.controller.pairingText
        onClosed: page.controller.closePairing()
    }

    PairingScannerPage {
        objectName: "pairingScanner"
        anchors.fill: parent
        z: 10
        visible: page.controller.scanning
        session: page.controller.scanner
        onBackChosen: page.controller.closeScanner()
    }

    // The page's snack bar: the controller's messages, one at a time.
    Rectangle {
        objectName: "snackbar"
        visible: snackTimer.running
        z: 20
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(snackText.implicitWidth + 48, page.width - 32)
        height: snackText.implicitHeight + 28
        radius: 8
        color: "#323232"
        Text {
            id: snackText
            objectName: "snackbarText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, page.width - 80)
            textFormat: Text.PlainText
            color: "white"
            wrapMode: Text.Wrap
        }
        Timer {
            id: snackTimer
        }
    }
    Connections {
        target: page.controller
        function onRevokeAskedChanged() {
            if (page.controller.revokeAsked !== "")
                revokeDialog.open();
            else
                revokeDialog.close();
        }
        function onPairingChanged() {
            if (page.controller.pairingCode !== "")
                pairingDialog.open();
            else
                pairingDialog.close();
        }
        function onSnackbar(text: string, durationMs: int) {
            snackText.text = text;
            snackTimer.interval = durationMs > 0 ? durationMs : 4000;
            snackTimer.restart();
        }
    }
}
