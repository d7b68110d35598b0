import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavlo.Theme

// One large row that switches the metronome: a tap anywhere on it asks for
// the opposite of `value`, the switch for its own new state.
Rectangle {
    id: row

    property bool value: false
    signal toggled(bool on)

    readonly property color amber: "#FFC107"

    implicitHeight: content.implicitHeight + 24
    implicitWidth: content.implicitWidth + 32
    radius: 16
    color: row.value ? "#FFF8E1" : "#F5F5F5"
    border.width: 2
    border.color: row.value ? row.amber : "#BDBDBD"

    TapHandler {
        onTapped: row.toggled(!row.value)
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 12

        MaterialIcon {
            objectName: "onOffIcon"
            name: row.value ? "play_circle_filled" : "pause_circle_filled"
            size: 40
            color: row.value ? row.amber : "#9E9E9E"
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "onOffTitle"
                text: row.value ? "鳴らす" : "止める"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            Text {
                objectName: "onOffSubtitle"
                text: row.value ? "メトロノーム動作中" : "タップで鳴らす"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#757575"
            }
        }
        Switch {
            id: toggle
            objectName: "onOffSwitch"
            checked: row.value
            Material.accent: row.amber
            onToggled: {
                row.toggled(toggle.checked)
                toggle.checked = Qt.binding(() => row.value)
            }
        }
    }
}
