import QtQuick

// A short message at the bottom of its parent; a new message replaces the one shown.
Item {
    id: root

    readonly property int standardDuration: 4000
    property string text
    readonly property bool shown: timer.running

    function show(message: string, durationMs: int) {
        root.text = message
        timer.interval = durationMs > 0 ? durationMs : root.standardDuration
        timer.restart()
    }

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: 0
    z: 100

    Timer {
        id: timer
    }

    Rectangle {
        objectName: "snackbar"
        visible: timer.running
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(message.implicitWidth + 48, root.width - 32)
        height: message.implicitHeight + 28
        radius: 8
        color: "#323232"

        Text {
            id: message
            objectName: "snackbarText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, root.width - 80)
            text: root.text
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 15
            wrapMode: Text.Wrap
        }
    }
}
