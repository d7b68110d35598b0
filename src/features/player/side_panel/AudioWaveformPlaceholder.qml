import QtQuick
import QtQuick.Layouts
import Tavlo.Player.SidePanel

// What the video area shows for a music file: the pulsing note, the moving
// bars and "おんがく". The bars ripple low while paused and move strongly while
// playing. It takes no pointer input.
Item {
    id: placeholder

    property bool isPlaying: false
    readonly property alias bars: bars

    // The clock: 0 to 1 in 1400 ms, again and again, for as long as it shows.
    property real clock: 0
    NumberAnimation {
        target: placeholder
        property: "clock"
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
        running: true
    }

    property real amplitude: isPlaying ? 1.0 : 0.18
    property bool shown: false
    Behavior on amplitude {
        enabled: placeholder.shown
        NumberAnimation {
            duration: 450
            easing.type: Easing.OutQuad
        }
    }
    Component.onCompleted: shown = true

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 0

        PulsingNote {
            objectName: "pulsingNote"
            Layout.alignment: Qt.AlignHCenter
            t: placeholder.clock
            active: placeholder.isPlaying
        }
        Item { Layout.preferredHeight: 28 }
        WaveBarsPainter {
            id: bars
            objectName: "waveBars"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 260
            Layout.preferredHeight: 96
            t: placeholder.clock
            amplitude: placeholder.amplitude
        }
        Item { Layout.preferredHeight: 24 }
        Text {
            objectName: "audioLabel"
            Layout.alignment: Qt.AlignHCenter
            text: "おんがく"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.85)
            font.pixelSize: 18
            font.bold: true
            font.letterSpacing: 4
        }
    }
}
