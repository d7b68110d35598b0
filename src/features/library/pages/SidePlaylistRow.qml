import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Labels
import Tavlo.Library

// One playlist of the side pane: its icon and name ("未分類" for the
// uncategorized one), a pin on the current playlist. A tap opens the
// playlist; a dragged video dropped here moves into it when the row takes it.
T.AbstractButton {
    id: sideRow

    required property var playlistId
    required property string name
    required property color playlistColor
    required property bool isUncategorized
    required property bool isCurrent
    required property PlaylistDetailController controller
    required property VideoDragProxy dragProxy

    // A video that this row takes is held over it.
    property bool hovering: false

    implicitHeight: 44
    leftPadding: 10
    rightPadding: 10

    onClicked: sideRow.controller.openPlaylist(sideRow.playlistId)

    // qmllint disable deferred-property-id
    contentItem: Row {
        spacing: 8
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: sideRow.isUncategorized ? "inbox" : "playlist_play"
            size: 18
            color: sideRow.playlistColor
        }
        Item {
            anchors.verticalCenter: parent.verticalCenter
            width: sideRow.availableWidth - 26 - (pin.visible ? 22 : 0)
            height: Math.max(uncategorizedName.implicitHeight, storedName.implicitHeight)
            RubyLabel {
                id: uncategorizedName
                visible: sideRow.isUncategorized
                anchors.verticalCenter: parent.verticalCenter
                label: Labels.make("未分類", "みぶんるい", "みぶんるい", "Unsorted")
                fontSize: 13
                font.weight: sideRow.isCurrent ? Font.Bold : Font.Medium
            }
            Text {
                id: storedName
                objectName: "sidePlaylistName"
                visible: !sideRow.isUncategorized
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                text: sideRow.name
                textFormat: Text.PlainText
                font.pixelSize: 13
                font.weight: sideRow.isCurrent ? Font.Bold : Font.Medium
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        MaterialIcon {
            id: pin
            visible: sideRow.isCurrent
            anchors.verticalCenter: parent.verticalCenter
            name: "location_on"
            size: 14
            color: sideRow.playlistColor
        }
    }

    background: Rectangle {
        objectName: "sideRowBackground"
        radius: 10
        color: sideRow.hovering ? "#FFF8E1"
                                : sideRow.isCurrent ? Qt.rgba(sideRow.playlistColor.r, sideRow.playlistColor.g,
                                                              sideRow.playlistColor.b, 0.18)
                                                    : "transparent"
        border.width: sideRow.hovering || sideRow.isCurrent ? 2 : 0
        border.color: sideRow.hovering ? "#FFB300" : sideRow.playlistColor
        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 10
            pressed: sideRow.pressed
            anchor: sideRow
            active: sideRow.down || sideRow.hovered
            color: Qt.rgba(0, 0, 0, 0.08)
        }
    }

    DropArea {
        anchors.fill: parent
        keys: ["tavlo-video"]
        onEntered: drag => {
            if (!sideRow.controller.acceptsMoveTo(sideRow.playlistId)) {
                drag.accepted = false
                return
            }
            sideRow.hovering = true
        }
        onExited: sideRow.hovering = false
        onDropped: drop => {
            sideRow.hovering = false
            sideRow.controller.moveToPlaylist(sideRow.dragProxy.videoId, sideRow.playlistId)
            drop.accept()
        }
    }
}
