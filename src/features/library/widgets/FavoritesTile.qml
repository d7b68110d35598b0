import QtQuick
import QtQuick.Templates as T
import Tavlo.Theme
import Tavlo.Labels

// The favourites tile: grey with "まだありません" while there are none, amber
// with the count otherwise. Leads to the favourites page either way.
T.AbstractButton {
    id: tile

    required property int favoritesCount
    readonly property bool empty: tile.favoritesCount <= 0

    implicitWidth: 220
    implicitHeight: 220

    // Flatter while empty, more raised with favourites: a soft shadow of
    // three faint rounded layers, as the playlist tiles have.
    readonly property real shadowStep: tile.empty ? 0.5 : 1.4

    background: Item {
        Rectangle {
            x: -tile.shadowStep * 1.5
            y: tile.shadowStep * 1.5
            width: parent.width + tile.shadowStep * 3
            height: parent.height + tile.shadowStep * 3
            radius: 16 + tile.shadowStep * 1.5
            color: Qt.rgba(0, 0, 0, 0.04)
        }
        Rectangle {
            x: -tile.shadowStep
            y: tile.shadowStep
            width: parent.width + tile.shadowStep * 2
            height: parent.height + tile.shadowStep * 2
            radius: 16 + tile.shadowStep
            color: Qt.rgba(0, 0, 0, 0.065)
        }
        Rectangle {
            x: -tile.shadowStep / 2
            y: tile.shadowStep / 2
            width: parent.width + tile.shadowStep
            height: parent.height + tile.shadowStep
            radius: 16 + tile.shadowStep / 2
            color: Qt.rgba(0, 0, 0, 0.09)
        }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: tile.empty ? "#F5F5F5" : "#FFF8E1"
            border.width: 2
            border.color: tile.empty ? "#BDBDBD" : "#FFC107"
        }
    }

    contentItem: Item {
        Column {
            anchors.centerIn: parent
            spacing: 6

            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: tile.empty ? "star_border" : "star"
                size: 48
                color: tile.empty ? "#9E9E9E" : "#FFC107"
            }
            RubyLabel {
                anchors.horizontalCenter: parent.horizontalCenter
                label: Labels.make("お気に入り", "おきにいり", "おきにいり", "Faves")
                fontSize: 16
                font.bold: true
                color: tile.empty ? "#757575" : "#FF8F00"
            }
            Text {
                objectName: "favoritesTileCount"
                anchors.horizontalCenter: parent.horizontalCenter
                text: tile.empty ? "まだありません" : tile.favoritesCount + " 件"
                textFormat: Text.PlainText
                font.pixelSize: tile.empty ? 12 : 13
                color: tile.empty ? "#BDBDBD" : "#FFA000"
            }
        }
    }
}
