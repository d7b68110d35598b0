import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the program when its database file cannot be used.
ApplicationWindow {
    id: window
    required property string message
    width: 640
    height: 280
    visible: true
    title: "Tavlo"

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Label {
            text: "データベースを開けませんでした"
            font.pixelSize: 22
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: window.message
            textFormat: Text.PlainText
            wrapMode: Text.WrapAnywhere
        }
        Label {
            Layout.fillWidth: true
            text: "ファイルはそのまま残してあります。"
            wrapMode: Text.Wrap
        }
        Button {
            text: "終了"
            onClicked: Qt.quit()
        }
    }
}
