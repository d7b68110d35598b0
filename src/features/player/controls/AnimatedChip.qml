import QtQuick
import Tavlo.Theme

// One step of the two-step card. Done: filled in its colour; not done: dim.
// While pulsing it grows by up to 10 % with a glow and three sparkles; the
// pulse animation runs only while it pulses and shows (a running animation
// keeps the window drawing frames, and the page is built in slices between
// them).
//
// Properties: label, done, pulsing, chipColor, doneIcon, notDoneIcon.
Item {
    id: chip

    property string label
    property bool done: false
    property bool pulsing: false
    property color chipColor: "#29B6F6"
    property string doneIcon
    property string notDoneIcon
    // The pulse's raw value, 0 ... 1 and back, and its eased value.
    property real v
    readonly property real t: v * v * (3 - 2 * v)

    implicitWidth: body.width
    implicitHeight: body.height

    SequentialAnimation on v {
        running: chip.pulsing && chip.visible
        loops: Animation.Infinite
        NumberAnimation { from: 0; to: 1; duration: 900 }
        NumberAnimation { from: 1; to: 0; duration: 900 }
        onRunningChanged: if (!running) chip.v = 0
    }

    Rectangle {
        id: glow
        visible: chip.pulsing
        anchors.centerIn: body
        width: body.width + 2 * (2 + 6 * chip.t)
        height: body.height + 2 * (2 + 6 * chip.t)
        radius: 18 + 2 + 6 * chip.t
        color: chip.chipColor
        opacity: 0.55 - 0.45 * chip.t
        scale: body.scale
    }

    Rectangle {
        id: body
        width: row.implicitWidth + 28
        height: row.implicitHeight + 18
        radius: 18
        scale: chip.pulsing ? 1 + 0.1 * chip.t : 1
        border.width: chip.done ? 3 : 1
        border.color: chip.done ? "white" : Qt.rgba(1, 1, 1, 0.6)
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: chip.done ? Qt.lighter(chip.chipColor, 1.15) : Qt.rgba(0, 0, 0, 0.55) }
            GradientStop { position: 1; color: chip.done ? chip.chipColor : Qt.rgba(0, 0, 0, 0.55) }
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: chip.done ? chip.doneIcon : chip.notDoneIcon
                size: 22
                color: chip.done ? "white" : Qt.rgba(1, 1, 1, 0.7)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: chip.label
                textFormat: Text.PlainText
                color: chip.done ? "white" : Qt.rgba(1, 1, 1, 0.7)
                font.pixelSize: 18
                font.weight: Font.ExtraBold
                style: Text.Outline
                styleColor: Qt.rgba(0, 0, 0, 0.35)
            }
        }
    }

    Sparkle { visible: chip.pulsing; v: chip.v; phase: 0; x: -22 - width / 2; y: -16 - height / 2 }
    Sparkle { visible: chip.pulsing; v: chip.v; phase: 0.33; x: body.width + 22 - width / 2; y: -18 - height / 2 }
    Sparkle { visible: chip.pulsing; v: chip.v; phase: 0.66; x: body.width + 18 - width / 2; y: body.height + 16 - height / 2 }
}
