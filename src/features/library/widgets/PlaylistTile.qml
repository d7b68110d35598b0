import QtQuick
import QtQuick.Templates as T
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

    // Raised: a soft shadow of three faint rounded layers below the tile,
    // deeper while pressed. (An elevation effect renders every tile through
    // a layer and three blurred shadows each frame: too costly for a grid.)
    readonly property real shadowStep: tile.down ? 2 : 1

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
            color: tile.playlistColor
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

            // Only the name that shows is built: the reading label for the
            // uncategorized playlist, the stored name for the others.
            Loader {
                id: nameText
                width: parent.width
                sourceComponent: tile.isUncategorized ? uncategorizedName : storedName
            }

            // Built only while editable: most tiles never show them.
            Loader {
                id: buttons
                active: tile.editable
                visible: active
                anchors.horizontalCenter: parent.horizontalCenter
                sourceComponent: editButtons
            }
        }
    }

    Component {
        id: uncategorizedName
        Item {
            implicitHeight: uncategorizedLabel.implicitHeight
            RubyLabel {
                id: uncategorizedLabel
                objectName: "tileUncategorizedName"
                anchors.horizontalCenter: parent.horizontalCenter
                label: Labels.make("未分類", "みぶんるい", "みぶんるい", "Unsorted")
                fontSize: 18
                font.bold: true
                color: tile.foregroundColor
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
    Component {
        id: storedName
        Text {
            objectName: "tileName"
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
    Component {
        id: editButtons
        Row {
            objectName: "tileEditButtons"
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
