import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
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

    background: Rectangle {
        radius: 16
        color: tile.empty ? "#F5F5F5" : "#FFF8E1"
        border.width: 2
        border.color: tile.empty ? "#BDBDBD" : "#FFC107"
        layer.enabled: true
        layer.effect: ElevationEffect {
            elevation: tile.empty ? 1 : 4 // qmllint disable unqualified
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
