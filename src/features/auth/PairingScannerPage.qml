import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Qr
import Tavlo.Theme

// Reads a pairing code shown by a device of the account: the camera's
// picture fills the page; going back closes it with nothing read.
Page {
    id: page

    required property ScannerSession session

    signal backChosen()

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            ToolButton {
                objectName: "scannerBackButton"
                contentItem: MaterialIcon {
                    name: "arrow_back"
                }
                onClicked: page.backChosen()
            }
            Label {
                text: "QR を読み取る"
                textFormat: Text.PlainText
                font.bold: true
                Layout.fillWidth: true
            }
        }
    }

    QrScannerView {
        anchors.fill: parent
        session: page.session
    }
}
