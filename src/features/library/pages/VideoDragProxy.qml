import QtQuick
import Tavlo.Theme

// What a dragged video row hands to the drop targets: the video's id and
// title. It follows the pointer with its top-left corner; it draws nothing
// over the list, and the move badge while the pointer is over the side pane.
Item {
    id: proxy

    property var videoId: null
    property string title
    property bool overSidePane: false

    width: 44
    height: 44
    visible: proxy.Drag.active
    z: 1000

    Drag.keys: ["tavlo-video"]
    Drag.hotSpot.x: 0
    Drag.hotSpot.y: 0
    Drag.source: proxy

    // The move badge: an amber circle with a white move-to-folder icon.
    Rectangle {
        objectName: "moveGhost"
        visible: proxy.overSidePane
        anchors.fill: parent
        radius: 22
        color: "#FFB300"
        border.width: 0

        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.leftMargin: 1
            anchors.rightMargin: -1
            anchors.bottomMargin: -3
            radius: 22
            color: Qt.rgba(0, 0, 0, 0.2)
        }

        MaterialIcon {
            anchors.centerIn: parent
            name: "drive_file_move"
            size: 24
            color: "white"
        }
    }
}
