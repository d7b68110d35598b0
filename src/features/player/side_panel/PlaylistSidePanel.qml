import QtQuick
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Library
import Tavlo.Player.Controller
import Tavlo.Player.SidePanel
import Tavlo.Settings

// qmllint disable unqualified

// "リスト": the player's queue beside the video (or over it in narrow
// windows). A tap plays an entry. With the edit lock off, a row can be
// dragged into another place (the whole row is the handle), renamed and,
// for a queue from a playlist, removed; the player then re-reads its queue.
Rectangle {
    id: panel

    required property PlayerController controller
    property LibraryRepository repository: null
    required property EditLockNotifier editLock
    property var playlistId: null
    property bool overlay: false
    // The video's sync button for each row (the sync side provides it).
    property Component syncButton: null
    signal closeRequested()

    readonly property alias sidePanel: side
    readonly property alias list: list

    implicitWidth: 364
    color: panel.overlay ? "#CC303030" : "#303030"

    // Presses on the header and below the last row stay with the panel:
    // over the video they never reach the picture, where a tap plays or pauses.
    MouseArea {
        objectName: "sidePanelPressCatcher"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    PlaylistSidePanelController {
        id: side
        player: panel.controller
        repository: panel.repository
        editLock: panel.editLock
        playlistId: panel.playlistId
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 8
            spacing: 8
            MaterialIcon {
                name: "queue_music"
                size: 24
                color: "white"
            }
            RubyLabel {
                Layout.fillWidth: true
                label: Labels.make("リスト", "リスト", "リスト", "List")
                color: "white"
            }
            LabeledIconButton {
                objectName: "sidePanelClose"
                iconName: "close"
                foregroundColor: "white"
                label: Labels.make("閉じる", "とじる", "とじる", "Close")
                onClicked: panel.closeRequested()
            }
        }

        ListView {
            id: list
            objectName: "sidePanelList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: side.editable ? 0 : 2
            model: side.queue
            interactive: !dragging
            property bool dragging: false

            delegate: Item {
                id: entry

                required property int index
                required property var videoId
                required property string title
                required property bool isYoutube
                required property bool isFavorite
                required property bool undownloaded
                required property url thumbnailUrl
                required property string placeholderIcon
                required property int quarterTurns
                required property var video

                width: ListView.view.width
                height: row.implicitHeight + (side.editable ? 2 : 0)
                z: drag.active ? 2 : 0

                VideoRow {
                    id: row
                    objectName: "sideRow"
                    width: parent.width
                    height: implicitHeight
                    index: entry.index
                    videoId: entry.videoId
                    title: entry.title
                    isYoutube: entry.isYoutube
                    isFavorite: entry.isFavorite
                    undownloaded: entry.undownloaded
                    thumbnailUrl: entry.thumbnailUrl
                    placeholderIcon: entry.placeholderIcon
                    quarterTurns: entry.quarterTurns
                    video: entry.video
                    isCurrent: entry.index === side.currentIndex
                    showIndex: false
                    editable: side.editable
                    showDragHandle: side.editable
                    largeButtons: !side.editable
                    canRename: side.editable
                    canDelete: side.canDelete
                    syncButton: panel.syncButton
                    onClicked: side.jumpTo(entry.index)
                    onRenameRequested: side.requestRename(entry.videoId)
                    onDeleteRequested: side.requestRemove(entry.videoId)

                    // The whole row is the handle while editable.
                    DragHandler {
                        id: drag
                        objectName: "sideRowDrag"
                        enabled: side.editable
                        xAxis.enabled: false
                        onActiveChanged: {
                            list.dragging = active
                            if (active)
                                return
                            const rowHeight = Math.max(1, entry.height + list.spacing)
                            const centre = entry.y + row.y + row.height / 2
                            const drop = Math.max(0, Math.min(side.queue.count - 1, Math.floor(centre / rowHeight)))
                            // Back into the list; the re-read queue puts it in its new place.
                            row.y = 0
                            if (drop !== entry.index)
                                side.moveEntry(entry.index, side.newIndexForDrop(entry.index, drop))
                        }
                    }
                }
            }
        }
    }

    RenameDialog {
        controller: side.renameDialog
    }
    DeleteConfirmDialog {
        controller: side.deleteDialog
    }
}
