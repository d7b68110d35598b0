import QtQuick
import QtQuick.Layouts
import Tavlo.Player.MetronomeUi

// qmllint disable unqualified

// The tap sheet's guide: what to do, the ten dots of the attempt and the
// video's position against its length.
Rectangle {
    id: guide

    property int taps: 0
    property int target: 10
    property real duration: 0
    property real position: 0

    implicitHeight: column.implicitHeight + 32
    radius: 16
    color: Qt.rgba(1, 1, 1, 0.08)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Text {
            Layout.fillWidth: true
            text: "🎵 動画にあわせて、拍をタップしてください"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: "white"
            font.pixelSize: 18
            font.bold: true
        }
        Text {
            Layout.fillWidth: true
            text: guide.target + " 回タップすると自動で BPM とテンポ開始が決まります。"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }
        Row {
            objectName: "tapDots"
            spacing: 8
            Repeater {
                model: guide.target
                Rectangle {
                    required property int index
                    width: 14
                    height: 14
                    radius: 7
                    color: index < guide.taps ? "#FFC107" : Qt.rgba(1, 1, 1, 0.2)
                }
            }
        }
        Text {
            objectName: "tapClock"
            text: TapTrack.clockText(guide.position) + " / " + TapTrack.clockText(guide.duration)
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }
    }
}
