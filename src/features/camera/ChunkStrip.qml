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

    ShaderEffect {
        // The thumbnail, cropped to cover 30 x the strip's height, its left
        // corners rounded by 4, drawn straight from the image's texture (no
        // layer of its own: the row lies over the seek bar).
        id: thumbnailPicture
        objectName: "chunkThumbnail"
        visible: strip.row.showsThumbnail(strip.width, strip.thumbnail !== "")
        width: 30
        height: parent.height
        property var source: thumbnailImage
        property real radius: 4
        property size size: Qt.size(width, height)
        // The share of the image that shows once it covers the item.
        readonly property real cover: thumbnailImage.implicitWidth > 0 && thumbnailImage.implicitHeight > 0
                                      ? Math.max(width / thumbnailImage.implicitWidth, height / thumbnailImage.implicitHeight) : 1
        property size crop: thumbnailImage.implicitWidth > 0 && thumbnailImage.implicitHeight > 0
                            ? Qt.size(width / (thumbnailImage.implicitWidth * cover), height / (thumbnailImage.implicitHeight * cover))
                            : Qt.size(1, 1)
        // Nothing while the image loads.
        opacity: thumbnailImage.status === Image.Ready ? 1 : 0
        fragmentShader: "qrc:/qt/qml/Tavlo/Camera/shaders/strip_thumbnail.frag.qsb"

        Image {
            id: thumbnailImage
            visible: false
            source: thumbnailPicture.visible ? strip.thumbnail : ""
            asynchronous: true
        }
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
