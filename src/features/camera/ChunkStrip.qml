import QtQuick
import Tavlo.Camera
import Tavlo.Theme

// ChunkStrip: one take's strip in the row above the seek bar: a translucent
// red bar with its thumbnail (once known, when the strip is wide enough) or
// a small camera icon. A tap seeks the lesson to the take's start and plays.
Rectangle {
    id: strip

    required property var modelData
    required property int index
    required property ChunkStripRow row
    property ChunkThumbnailProvider thumbnails: null
    readonly property string thumbnail: thumbnails && thumbnails.revision >= 0 ? thumbnails.thumbnailFor(modelData.filePath) : ""

    objectName: "chunkStrip" + index
    x: modelData.left
    width: modelData.width
    height: parent ? parent.height : 20
    radius: 5
    color: Qt.rgba(1, 0.322, 0.322, 0.28)
    border.color: Qt.rgba(1, 0.322, 0.322, 0.9)
    border.width: 1

    Image {
        objectName: "chunkThumbnail"
        visible: strip.row.showsThumbnail(strip.width, strip.thumbnail !== "")
        width: 30
        height: parent.height
        source: visible ? strip.thumbnail : ""
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    MaterialIcon {
        objectName: "chunkIcon"
        visible: strip.row.showsIcon(strip.width, strip.thumbnail !== "")
        x: 3
        anchors.verticalCenter: parent.verticalCenter
        name: "videocam"
        size: 12
        color: Qt.rgba(1, 1, 1, 0.85)
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: strip.row.tap(strip.index)
    }
}
