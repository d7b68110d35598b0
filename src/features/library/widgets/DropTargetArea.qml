import QtQuick
import Tavlo.Labels
import Tavlo.Library

// Takes files dropped from the desktop into a playlist, whatever the edit
// lock. While files are over it, an orange veil with "ここに動画を入れる"
// covers the content (it takes no pointer input). Only media files are
// taken; the intake's result shows in the snackbar.
Item {
    id: root

    required property LibraryRepository repository
    required property var playlistId
    // Where the result shows; the area's own snackbar unless given.
    property Snackbar snackbar: ownSnackbar
    default property alias content: holder.data
    readonly property DropTargetAreaController controller: controller

    DropTargetAreaController {
        id: controller
        repository: root.repository
        onSnackbarRequested: text => root.snackbar.show(text, root.snackbar.standardDuration)
    }

    Binding {
        target: controller
        property: "playlistId"
        value: root.playlistId
    }

    DropArea {
        objectName: "fileDropArea"
        anchors.fill: parent
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false
                return
            }
            controller.dragEntered()
        }
        onExited: controller.dragExited()
        onDropped: drop => {
            if (!drop.hasUrls) {
                controller.dragExited()
                return
            }
            controller.drop(drop.urls)
            drop.acceptProposedAction()
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        objectName: "fileDropVeil"
        anchors.fill: parent
        visible: controller.filesOver
        color: Qt.rgba(1, 0.596, 0, 0.3)

        Rectangle {
            anchors.centerIn: parent
            width: veilLabel.implicitWidth + 48
            height: veilLabel.implicitHeight + 48
            radius: 20
            color: "white"
            border.width: 4
            border.color: "#FF9800"

            RubyLabel {
                id: veilLabel
                anchors.centerIn: parent
                label: Labels.make("ここに動画を入れる", "ここにどうがをいれる", "ここにどうがをいれる", "Drop videos here")
                fontSize: 24
                font.bold: true
            }
        }
    }

    Snackbar {
        id: ownSnackbar
    }
}
