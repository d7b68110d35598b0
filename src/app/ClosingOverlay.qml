import QtQuick
import QtQuick.Controls

// Covers the window while a camera take is being saved before the exit.
Rectangle {
    color: "#E6101018"

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Column {
        anchors.centerIn: parent
        spacing: 0

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 60
            height: 60
            running: parent.visible
            palette.dark: "white"
        }
        Item {
            width: 1
            height: 26
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "録画を保存しています"
            color: "white"
            font.pixelSize: 21
            font.weight: Font.DemiBold
        }
        Item {
            width: 1
            height: 8
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "そのままお待ちください"
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }
    }
}
