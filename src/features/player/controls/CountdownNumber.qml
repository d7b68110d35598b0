import QtQuick

// One countdown number: a purple disc that shrinks from 1.8 to 0.8 over
// 900 ms, opaque for the first 60 % and fading out after.
Rectangle {
    id: disc

    property int number: 0

    objectName: "abCountdownNumber"
    width: 120
    height: 120
    radius: 60
    color: Qt.rgba(0x51 / 255, 0x2D / 255, 0xA8 / 255, 0.85)
    border.width: 3
    border.color: "#E040FB"
    scale: 1.8

    Text {
        anchors.centerIn: parent
        text: disc.number
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 64
        font.weight: Font.Bold
        lineHeight: 1.0
    }

    ParallelAnimation {
        running: true
        NumberAnimation { target: disc; property: "scale"; from: 1.8; to: 0.8; duration: 900; easing.type: Easing.OutCubic }
        SequentialAnimation {
            PauseAnimation { duration: 540 }
            NumberAnimation { target: disc; property: "opacity"; from: 1; to: 0; duration: 360 }
        }
    }
}
