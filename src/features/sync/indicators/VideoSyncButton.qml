import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Sync

// A video row's sync button: the video's cloud state as its presentation's
// icon in its colour, labelled with the short title (a column 62 wide) or
// plain (an icon button, with a ring turning over it while the video is
// being sent). Either form asks for the status dialog.
AbstractButton {
    id: button

    required property VideoSyncStateProvider provider
    // Set by the row: the whole videos row and the form.
    property var video: null
    property bool labelled: true

    readonly property VideoSyncButtonController controller: buttonController

    // The dialog for this video in the watched state.
    signal statusRequested(var video, int state)

    padding: 0
    implicitWidth: button.labelled ? 62 : Math.max(36, plainIcon.implicitWidth)
    implicitHeight: button.labelled ? labelledColumn.implicitHeight : 36

    VideoSyncButtonController {
        id: buttonController
        provider: button.provider
        video: button.video
    }

    onClicked: button.statusRequested(button.video, buttonController.state)

    // qmllint disable deferred-property-id
    contentItem: Item {
        Column {
            id: labelledColumn
            objectName: "videoSyncLabelled"
            visible: button.labelled
            width: 62
            anchors.centerIn: parent
            spacing: 2
            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: buttonController.presentation.icon
                size: 24
                color: buttonController.presentation.color
            }
            Text {
                objectName: "videoSyncShortTitle"
                width: parent.width
                text: buttonController.presentation.shortTitle
                textFormat: Text.PlainText
                font.pixelSize: 10
                font.bold: true
                color: buttonController.presentation.color
                horizontalAlignment: Text.AlignHCenter
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        Item {
            visible: !button.labelled
            anchors.fill: parent
            MaterialIcon {
                id: plainIcon
                objectName: "videoSyncPlainIcon"
                anchors.centerIn: parent
                name: buttonController.presentation.icon
                size: 22
                color: buttonController.presentation.color
            }
            SpinningRing {
                objectName: "videoSyncRing"
                anchors.centerIn: parent
                width: 28
                height: 28
                visible: buttonController.syncing
                running: visible
                strokeWidth: 2
                color: buttonController.presentation.color
            }
        }
    }

    background: Item {}
}
