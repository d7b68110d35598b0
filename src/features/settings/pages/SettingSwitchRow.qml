import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme

// A list row with a switch: an optional icon, the title, and a subtitle that
// is either fixed or the "ON: …" / "OFF: …" text of the switch's state.
// A tap anywhere on the row flips the switch; `toggled` carries the new value.
ItemDelegate {
    id: row

    property bool switchedOn: false
    property string title
    property string subtitle
    property string textOn
    property string textOff
    property string iconOn
    property string iconOff
    property color iconOnColor: "#4CAF50"
    property color iconOffColor: "#757575"
    property color textOnColor: "#4CAF50"
    property color textOffColor: "#757575"

    signal toggled(bool value)

    readonly property bool pairSubtitle: row.textOn !== "" || row.textOff !== ""
    readonly property string shownIcon: row.switchedOn ? row.iconOn : (row.iconOff !== "" ? row.iconOff : row.iconOn)

    width: parent ? parent.width : implicitWidth
    padding: 12
    onClicked: row.toggled(!row.switchedOn)

    contentItem: RowLayout {
        spacing: 16
        MaterialIcon {
            visible: row.shownIcon !== ""
            name: row.shownIcon
            size: 24
            color: row.switchedOn ? row.iconOnColor : row.iconOffColor
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                Layout.fillWidth: true
                text: row.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 16
                color: "#212121"
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                objectName: row.objectName + "Subtitle"
                text: row.pairSubtitle ? (row.switchedOn ? row.textOn : row.textOff) : row.subtitle
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: row.pairSubtitle ? Font.DemiBold : Font.Normal
                color: row.pairSubtitle ? (row.switchedOn ? row.textOnColor : row.textOffColor) : "#757575"
            }
        }
        Switch {
            objectName: row.objectName + "Switch"
            checked: row.switchedOn
            // The shown state follows the setting, not the click.
            onToggled: {
                const value = checked;
                checked = Qt.binding(() => row.switchedOn);
                row.toggled(value);
            }
        }
    }
}
