import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A row that opens a value dialog: its title (the value), an optional
// subtitle, an optional trailing text, and the edit mark.
ItemDelegate {
    id: row

    property string title
    property string subtitle
    property string trailingText

    width: parent ? parent.width : implicitWidth
    padding: 12

    contentItem: RowLayout {
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: row.objectName + "Title"
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 18
                font.bold: true
                color: "#212121"
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: "#757575"
            }
        }
        Text {
            objectName: row.objectName + "Trailing"
            visible: text !== ""
            text: row.trailingText
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: "#212121"
        }
        EditTrailing {}
    }
}
