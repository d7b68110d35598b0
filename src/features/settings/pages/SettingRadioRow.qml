import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme

// A list row with a radio button: selected while `selected`; a tap asks for
// it (`chosen`). An optional icon, grey or `iconColor` when selected, and an
// optional trailing item.
ItemDelegate {
    id: row

    property bool selected: false
    property string title
    property string subtitle
    property string iconName
    property color iconColor: "#FFC107"
    property real titleSize: 16
    property real subtitleSize: 13
    property bool dense: false
    property Component trailing: null

    signal chosen()

    width: parent ? parent.width : implicitWidth
    padding: row.dense ? 6 : 12
    onClicked: row.chosen()

    contentItem: RowLayout {
        spacing: 12
        RadioButton {
            objectName: row.objectName + "Radio"
            checked: row.selected
            onClicked: {
                checked = Qt.binding(() => row.selected);
                row.chosen();
            }
        }
        MaterialIcon {
            visible: row.iconName !== ""
            name: row.iconName
            size: 24
            color: row.selected ? row.iconColor : "#9E9E9E"
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: row.titleSize
                color: "#212121"
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: row.subtitleSize
                color: "#757575"
            }
        }
        Loader {
            active: row.trailing !== null
            sourceComponent: row.trailing
        }
    }
}
