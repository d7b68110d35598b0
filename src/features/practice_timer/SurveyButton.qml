import QtQuick

// One answer of the survey: a white raised tile with the emoji above its
// label; a tap sends the answer as stored.
Item {
    id: button

    required property string emoji
    required property string label
    required property string answer

    signal answered(string answer)

    implicitWidth: 112
    implicitHeight: 104

    Rectangle {
        // The tile's shadow.
        x: 0
        y: 3
        width: parent.width
        height: parent.height
        radius: 20
        color: Qt.rgba(0, 0, 0, 0.18)
    }
    Rectangle {
        anchors.fill: parent
        radius: 20
        color: tap.pressed ? "#FFF3D6" : "white"

        Column {
            anchors.centerIn: parent
            spacing: 4

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.emoji
                textFormat: Text.PlainText
                font.pixelSize: 40
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: button.label
                textFormat: Text.PlainText
                color: "#5B3A00"
                font.pixelSize: 13
            }
        }
    }
    MouseArea {
        id: tap

        objectName: "surveyButtonArea"
        anchors.fill: parent
        onClicked: button.answered(button.answer)
    }
}
