import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Qr

// The pairing code as a QR code for another device to read, and the code
// itself to type.
Dialog {
    id: dialog

    required property string code
    required property string qrText

    objectName: "pairingDialog"
    modal: true
    anchors.centerIn: parent
    title: "他の端末でこの QR を読み取ってね"

    ColumnLayout {
        spacing: 14
        QrCode {
            objectName: "pairingQr"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 240
            Layout.preferredHeight: 240
            text: dialog.qrText
        }
        TextEdit {
            objectName: "pairingCode"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.code
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            font.pixelSize: 30
            font.bold: true
            font.letterSpacing: 6
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "10 分で無効になります"
            textFormat: Text.PlainText
            color: "#757575"
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "pairingCloseButton"
            text: "閉じる"
            flat: true
            onClicked: dialog.close()
        }
    }
}
