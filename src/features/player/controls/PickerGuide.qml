import QtQuick
import Tavlo.Theme

// The two-step card: the "くりかえし" pill and, below it, step 1 "ここから"
// (done) and step 2 "ここまで" (done while settling); the step being waited
// on or celebrated pulses.
//
// Properties: settling (bool).
Column {
    id: guide

    property bool settling: false

    spacing: 18

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: pillRow.implicitWidth + 32
        height: pillRow.implicitHeight + 14
        radius: 18
        color: "#7E57C2"
        border.color: "white"
        border.width: 2
        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon { name: "loop"; size: 22; color: "white"; anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: "くりかえし"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                font.weight: Font.Black
                font.letterSpacing: 1.5
            }
        }
    }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8

        AnimatedChip {
            objectName: "abStepStart"
            anchors.verticalCenter: parent.verticalCenter
            label: "ここから"
            done: true
            pulsing: !guide.settling
            chipColor: "#29B6F6"
            doneIcon: "flag"
            notDoneIcon: "outlined_flag"
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: Qt.rgba(0, 0, 0, 0.45)
            MaterialIcon { anchors.centerIn: parent; name: "arrow_forward"; size: 28; color: "#FFD54F" }
        }
        AnimatedChip {
            objectName: "abStepEnd"
            anchors.verticalCenter: parent.verticalCenter
            label: "ここまで"
            done: guide.settling
            pulsing: guide.settling
            chipColor: "#EC407A"
            doneIcon: "sports_score"
            notDoneIcon: "help_outline"
        }
    }
}
