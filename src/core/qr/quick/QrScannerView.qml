import QtQuick
import QtMultimedia
import Tavlo.Qr

// A scanner's camera picture, cropped to fill the view, and what keeps the
// camera from showing.
Item {
    id: view

    required property ScannerSession session

    VideoOutput {
        id: output
        objectName: "scannerPicture"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        Component.onCompleted: view.session.attachPreview(output.videoSink)
    }

    Rectangle {
        anchors.fill: parent
        color: "#202020"
        visible: view.session.error !== ""
        Text {
            objectName: "scannerError"
            anchors.centerIn: parent
            width: parent.width - 48
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: view.session.error
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 18
        }
    }
}
