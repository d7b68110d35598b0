import QtQuick

// A memo as a large caption: white bold text, at most three lines, on
// translucent black with an amber border.
Rectangle {
    id: bubble

    property string text

    implicitWidth: Math.min(caption.implicitWidth, 720) + 40
    implicitHeight: caption.implicitHeight + 24
    radius: 16
    color: Qt.rgba(0, 0, 0, 0.7)
    border.width: 2
    border.color: "#FFC107"

    // Presses on the caption stay with it: they never reach the picture beneath.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    // The soft drop shadow.
    Rectangle {
        z: -1
        anchors.fill: parent
        anchors.topMargin: 4
        anchors.bottomMargin: -4
        radius: parent.radius
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    Text {
        id: caption
        objectName: "telopText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, bubble.width - 40)
        text: bubble.text
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 28
        font.bold: true
        lineHeight: 1.3
        style: Text.Raised
        styleColor: Qt.rgba(0, 0, 0, 0.6)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
    }
}
