import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Sync

// The status dialog of one video: its presentation's icon and heading, the
// title in a chip, a running bar while the video is not here yet or is being
// sent, whether it plays on this device, the explanation, and "閉じる". It
// shows the state it was opened with. Place it in the window's overlay.
Popup {
    id: modal

    readonly property VideoSyncStatusController controller: statusController

    // Opens the dialog for a videos row and a state (a SyncState number).
    function show(video, state) {
        statusController.show(video, state)
    }
    // Opens it with the state read from the row's sync_state text.
    function showForColumn(video, syncState) {
        statusController.showForColumn(video, syncState)
    }

    signal dismissed()

    modal: true
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (modal.parent ? modal.parent.width : 480) - 32)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: statusController.close()

    // Where the dialog learns why a video is stuck.
    property VideoSyncStateProvider provider: null

    VideoSyncStatusController {
        id: statusController
        provider: modal.provider
        onOpenChanged: {
            if (statusController.open)
                modal.open()
            else
                modal.close()
        }
        onClosed: modal.dismissed()
    }

    background: Rectangle {
        radius: 20
        color: "white"
    }

    // qmllint disable deferred-property-id
    contentItem: ColumnLayout {
        spacing: 14

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            MaterialIcon {
                objectName: "syncStatusIcon"
                name: statusController.presentation.icon
                size: 40
                color: statusController.presentation.color
            }
            Text {
                objectName: "syncStatusHeading"
                Layout.fillWidth: true
                text: statusController.presentation.heading
                textFormat: Text.PlainText
                font.pixelSize: 20
                font.bold: true
                color: ChildFriendlyTheme.textColor
                wrapMode: Text.Wrap
            }
            ThemeIconButton {
                objectName: "syncStatusCloseIcon"
                iconName: "close"
                onClicked: statusController.close()
            }
        }

        // The video's title in a chip.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: chipRow.implicitHeight + 16
            radius: 12
            color: "#F5F5F5"
            RowLayout {
                id: chipRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                MaterialIcon {
                    objectName: "syncStatusTitleIcon"
                    name: statusController.titleIcon
                    size: 20
                    color: "#616161"
                }
                Text {
                    objectName: "syncStatusTitle"
                    Layout.fillWidth: true
                    text: statusController.title
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    color: ChildFriendlyTheme.textColor
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
            }
        }

        ProgressBar {
            objectName: "syncStatusProgress"
            Layout.fillWidth: true
            visible: statusController.showsProgress
            indeterminate: true
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MaterialIcon {
                objectName: "syncStatusPlayableIcon"
                name: statusController.playableIcon
                size: 22
                color: statusController.playableColor
            }
            Text {
                objectName: "syncStatusPlayable"
                Layout.fillWidth: true
                text: statusController.playableText
                textFormat: Text.PlainText
                font.pixelSize: 15
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: explanation.implicitHeight + 24
            radius: 12
            color: Qt.rgba(statusController.presentation.color.r, statusController.presentation.color.g,
                           statusController.presentation.color.b, 0.08)
            Text {
                id: explanation
                objectName: "syncStatusExplanation"
                anchors.fill: parent
                anchors.margins: 12
                text: statusController.presentation.explanation
                textFormat: Text.PlainText
                font.pixelSize: 14
                lineHeight: 1.4
                color: ChildFriendlyTheme.textColor
                wrapMode: Text.Wrap
            }
        }

        Button {
            objectName: "syncStatusCloseButton"
            Layout.fillWidth: true
            text: "閉じる"
            onClicked: statusController.close()
        }
    }
}
