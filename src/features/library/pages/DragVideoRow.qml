import QtQuick
import Tavlo.Library

// One row of the editable list: a video row that can be dragged (press and
// move anywhere on it) and on which a dragged video can be dropped, above or
// below it, as its indicator line shows.
Item {
    id: dragRow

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

    required property PlaylistDetailController controller
    required property VideoDragProxy dragProxy
    property Component syncButton: null

    // -1: drop above this row, +1: below, 0: none.
    property int indicator: 0
    property bool cancelled: false

    signal pointerMoved(point scenePosition)

    // A row taken back from the pool starts without a drop mark.
    ListView.onReused: {
        dragRow.indicator = 0
        dragRow.cancelled = false
    }

    implicitHeight: row.implicitHeight
    implicitWidth: row.implicitWidth

    function updateIndicator(y: real) {
        const next = dragRow.controller.dropIndicatorFor(y, dragRow.height)
        if (next !== 0)
            dragRow.indicator = next
    }

    VideoRow {
        id: row
        objectName: "dragVideoRow"
        anchors.fill: parent
        index: dragRow.index
        videoId: dragRow.videoId
        title: dragRow.title
        isYoutube: dragRow.isYoutube
        isFavorite: dragRow.isFavorite
        undownloaded: dragRow.undownloaded
        thumbnailUrl: dragRow.thumbnailUrl
        placeholderIcon: dragRow.placeholderIcon
        quarterTurns: dragRow.quarterTurns
        video: dragRow.video
        showIndex: true
        largeButtons: true
        editable: true
        showDragHandle: true
        isCurrent: false
        canRename: true
        canDelete: true
        syncButton: dragRow.syncButton
        opacity: handler.active ? 0.32 : (dragRow.undownloaded ? 0.5 : 1.0)
        onClicked: dragRow.controller.openVideo(dragRow.videoId)
        onRenameRequested: dragRow.controller.requestRename(dragRow.videoId)
        onDeleteRequested: dragRow.controller.requestRemove(dragRow.videoId)
    }

    DragHandler {
        id: handler
        target: null
        onActiveChanged: {
            const proxy = dragRow.dragProxy
            if (active) {
                dragRow.cancelled = false
                proxy.videoId = dragRow.videoId
                proxy.title = dragRow.title
                dragRow.pointerMoved(handler.centroid.scenePosition)
                proxy.Drag.active = true
                dragRow.controller.drag.setDragging(true)
            } else {
                if (!dragRow.cancelled)
                    proxy.Drag.drop()
                proxy.Drag.active = false
                dragRow.controller.drag.setDragging(false)
            }
        }
        onCanceled: dragRow.cancelled = true
        onCentroidChanged: {
            if (active)
                dragRow.pointerMoved(handler.centroid.scenePosition)
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["tavlo-video"]
        onEntered: drag => {
            const proxy = dragRow.dragProxy
            if (proxy.videoId === dragRow.videoId) {
                drag.accepted = false
                return
            }
            dragRow.updateIndicator(drag.y)
        }
        onPositionChanged: drag => dragRow.updateIndicator(drag.y)
        onExited: dragRow.indicator = 0
        onDropped: drop => {
            const below = dragRow.indicator
            dragRow.indicator = 0
            dragRow.controller.dropOnRow(dragRow.dragProxy.videoId, dragRow.index, below)
            drop.accept()
        }
    }

    Rectangle {
        objectName: "dropIndicatorAbove"
        visible: dragRow.indicator === -1
        anchors.top: parent.top
        width: parent.width
        height: 4
        color: "#FFB300"
    }
    Rectangle {
        objectName: "dropIndicatorBelow"
        visible: dragRow.indicator === 1
        anchors.bottom: parent.bottom
        width: parent.width
        height: 4
        color: "#FFB300"
    }
}
