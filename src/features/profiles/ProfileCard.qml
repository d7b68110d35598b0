import QtQuick

// One profile on the selector: its badge, its name below, and (when allowed)
// the delete badge at the badge's top right. A tap anywhere selects the
// profile; a tap on the delete badge asks to delete it instead.
Item {
    id: root

    required property string name
    required property color profileColor
    required property string emoji
    required property bool showsDeleteBadge

    signal selectRequested()
    signal deleteRequested()

    readonly property real circleDiameter: 140

    // A long name is cut with an ellipsis, not widened without end.
    width: Math.max(root.circleDiameter, Math.min(nameText.implicitWidth, root.circleDiameter + 80))
    height: root.circleDiameter + 12 + nameText.implicitHeight

    ProfileCircle {
        id: circle
        anchors.horizontalCenter: parent.horizontalCenter
        diameter: root.circleDiameter
        color: root.profileColor
        emoji: root.emoji
        selected: false
    }

    Text {
        id: nameText
        anchors.top: circle.bottom
        anchors.topMargin: 12
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(implicitWidth, root.width)
        text: root.name
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        color: "white"
        font.pixelSize: 20
        font.bold: true
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.selectRequested()
    }

    Rectangle {
        objectName: "deleteBadge"
        visible: root.showsDeleteBadge
        width: 40
        height: 40
        radius: 20
        x: circle.x + circle.width + 6 - width
        y: circle.y - 6
        color: "#FF5252"
        border.width: 2
        border.color: "white"

        Text {
            anchors.centerIn: parent
            text: "\ue5cd" // close
            textFormat: Text.PlainText
            font.family: "Material Icons"
            font.pixelSize: 22
            color: "white"
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.deleteRequested()
        }
    }
}
