import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Shown instead of the program when its database file cannot be used: the
// cause in plain words, the technical text below it, and whether the file
// was left as it is. Closing the window in any way ends the program.
ApplicationWindow {
    id: window
    required property string message
    property string cause: ""
    property bool fileExists: false
    width: 640
    height: Math.max(280, column.implicitHeight + 48)
    visible: true
    title: "Tavlo"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Label {
            text: "データベースを開けませんでした"
            font.pixelSize: 22
            font.bold: true
        }
        Label {
            objectName: "causeText"
            Layout.fillWidth: true
            visible: window.cause.length > 0
            text: window.cause
            textFormat: Text.PlainText
            font.pixelSize: 18
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "technicalText"
            Layout.fillWidth: true
            text: window.message
            textFormat: Text.PlainText
            opacity: 0.7
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }
        Label {
            objectName: "fileKeptText"
            Layout.fillWidth: true
            visible: window.fileExists
            text: "ファイルはそのまま残してあります。"
            wrapMode: Text.Wrap
        }
        Button {
            objectName: "quitButton"
            text: "終了"
            onClicked: window.close()
        }
    }
}
