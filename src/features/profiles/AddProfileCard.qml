import QtQuick

// The card that opens the add-profile dialog: a faint circle with a plus
// mark and "ついか" below.
Item {
    id: root

    signal addRequested()

    readonly property real circleDiameter: 140

    width: Math.max(root.circleDiameter, label.implicitWidth)
    height: root.circleDiameter + 12 + label.implicitHeight

    Item {
        id: circle
        anchors.horizontalCenter: parent.horizontalCenter
        width: root.circleDiameter
        height: root.circleDiameter

        DiagonalGradientDisc {
            anchors.centerIn: parent
            diameter: root.circleDiameter
            startColor: Qt.rgba(1, 1, 1, 0.10)
            midColor: Qt.rgba(1, 1, 1, 0.065)
            midPosition: 0.5
            endColor: Qt.rgba(1, 1, 1, 0.03)
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2.5
            border.color: Qt.rgba(1, 1, 1, 0.38)
        }

        Text {
            anchors.centerIn: parent
            text: "\ue145" // add
            textFormat: Text.PlainText
            font.family: "Material Icons"
            font.pixelSize: 56
            color: Qt.rgba(1, 1, 1, 0.54)
        }
    }

    Text {
        id: label
        anchors.top: circle.bottom
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        text: "ついか"
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.54)
        font.pixelSize: 18
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.addRequested()
    }
}
