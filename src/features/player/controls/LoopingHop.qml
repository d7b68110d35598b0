import QtQuick

// The "くりかえし中" badge: its letters hop one after the other, left to
// right, once every 1.4 s.
Rectangle {
    id: badge

    readonly property string text: "くりかえし中"
    readonly property var letterColors: ["#FFD54F", "#FF8A65", "#E57373", "#BA68C8", "#64B5F6", "#81C784"]
    property real v

    implicitWidth: letters.implicitWidth + 20
    implicitHeight: letters.implicitHeight + 10 + 8
    radius: 14
    color: Qt.rgba(0, 0, 0, 0.5)
    border.width: 1.2
    border.color: Qt.rgba(0.5, 0.85, 1, 0.55)

    NumberAnimation on v {
        running: badge.visible
        from: 0
        to: 1
        duration: 1400
        loops: Animation.Infinite
    }

    Row {
        id: letters
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 4
        Repeater {
            model: badge.text.length
            // qmllint disable unqualified
            Text {
                id: letter
                required property int index
                readonly property real m: (((badge.v - 0.13 * index) % 1) + 1) % 1
                text: badge.text.charAt(index)
                textFormat: Text.PlainText
                color: badge.letterColors[index % badge.letterColors.length]
                font.pixelSize: 18
                font.weight: Font.Black
                lineHeight: 1.0
                style: Text.Outline
                styleColor: Qt.rgba(0, 0, 0, 0.4)
                transform: Translate { y: letter.m < 0.3 ? -8 * Math.sin(letter.m / 0.3 * Math.PI) : 0 }
            }
        }
    }
}
