import QtQuick
import Tavlo.Library

// A video's thumbnail turned like the video, clipped to its rounded box; the
// placeholder shows while there is no usable picture (no file, a missing
// file, one that cannot be decoded).
Item {
    id: root

    required property url source
    property int quarterTurns: 0
    property real radius: 0
    property Component placeholder
    readonly property bool hasPicture: picture.ready

    Loader {
        anchors.fill: parent
        active: !picture.ready
        sourceComponent: root.placeholder
    }

    RotatedThumbnailItem {
        id: picture
        objectName: "thumbnailPicture"
        anchors.fill: parent
        source: root.source
        quarterTurns: root.quarterTurns
        radius: root.radius
        visible: ready
    }
}
