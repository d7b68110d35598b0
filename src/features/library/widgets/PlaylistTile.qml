import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Library

// A playlist as a raised square tile in its colour: the first video's
// thumbnail as cover (or an inbox / playlist icon), the name ("未分類" for the
// uncategorized playlist) and, when editable, the rename and delete buttons.
T.AbstractButton {
    id: tile

    required property string name
    required property bool isUncategorized
    required property color playlistColor
    required property color foregroundColor
    required property bool editable
    required property url coverUrl
    required property int coverQuarterTurns

    signal renameRequested()
    signal deleteRequested()

    implicitWidth: 220
    implicitHeight: 220
    padding: 0

    background: Rectangle {
        radius: 16
        color: tile.playlistColor
        layer.enabled: true
        layer.effect: ElevationEffect {
            elevation: tile.down ? 6 : 3 // qmllint disable unqualified
        }
    }

    // qmllint disable deferred-property-id
    contentItem: Item {
        Column {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 6

            Item {
                id: coverBox
                width: parent.width
                height: parent.height - nameText.height - buttons.height - parent.spacing * 2

                RotatedVideoThumb {
                    objectName: "tileCover"
                    anchors.fill: parent
                    source: tile.coverUrl
                    quarterTurns: tile.coverQuarterTurns
                    radius: 12
                    // qmllint disable unqualified
                    placeholder: Rectangle {
                        radius: 12
                        color: Qt.rgba(0, 0, 0, 0.12)
                        MaterialIcon {
                            anchors.centerIn: parent
                            name: tile.isUncategorized ? "inbox" : "playlist_play"
                            size: 44
                            color: tile.foregroundColor
                        }
                    }
                }
            }

            Item {
                id: nameText
                width: parent.width
                height: tile.isUncategorized ? uncategorizedLabel.implicitHeight : storedName.implicitHeight

                RubyLabel {
                    id: uncategorizedLabel
                    objectName: "tileUncategorizedName"
                    visible: tile.isUncategorized
                    anchors.horizontalCenter: parent.horizontalCenter
                    label: Labels.make("未分類", "みぶんるい", "みぶんるい", "Unsorted")
                    fontSize: 18
                    font.bold: true
                    color: tile.foregroundColor
                    horizontalAlignment: Text.AlignHCenter
                }
                Text {
                    id: storedName
                    objectName: "tileName"
                    visible: !tile.isUncategorized
                    width: parent.width
                    text: tile.name
                    textFormat: Text.PlainText
                    font.pixelSize: 18
                    font.bold: true
                    color: tile.foregroundColor
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
            }

            Row {
                id: buttons
                objectName: "tileEditButtons"
                visible: tile.editable
                height: visible ? implicitHeight : 0
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 4
                LabeledIconButton {
                    objectName: "tileRename"
                    iconName: "edit"
                    iconSize: 18
                    minimumWidth: 50
                    foregroundColor: tile.foregroundColor
                    label: Labels.make("名前変更", "なまえへんこう", "なまえかえる", "Rename")
                    onClicked: tile.renameRequested()
                }
                LabeledIconButton {
                    objectName: "tileDelete"
                    iconName: "delete"
                    iconSize: 18
                    minimumWidth: 50
                    foregroundColor: tile.foregroundColor
                    label: Labels.make("削除", "さくじょ", "けす", "Delete")
                    onClicked: tile.deleteRequested()
                }
            }
        }
    }
}
