import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets

// One line for a video: its position, a drag mark, the thumbnail (turned like
// the video, with the "URL登録" strip for a YouTube video and a star for a
// favourite), the title, the video's sync button and, when editable, the
// rename and delete buttons. A video whose file is only in the cloud is drawn
// at half opacity. The caller decides what a tap does.
T.AbstractButton {
    id: row

    // The video (the roles of VideoListModel).
    required property int index
    required property var videoId
    required property string title
    required property bool isYoutube
    required property bool isFavorite
    required property bool undownloaded
    required property url thumbnailUrl
    required property string placeholderIcon
    required property int quarterTurns
    // The whole videos row, handed on to the sync button.
    required property var video

    property bool isCurrent: false
    property bool editable: false
    property bool showDragHandle: false
    property bool largeButtons: true
    property bool showIndex: true
    // Whether the caller handles renameRequested / deleteRequested.
    property bool canRename: false
    property bool canDelete: false
    // The video's sync button; its place stays empty until the sync side
    // provides it. Its item is given the whole row as `video`, and
    // `labelled` (largeButtons).
    property Component syncButton: null

    signal renameRequested()
    signal deleteRequested()

    readonly property color deleteColor: "#B71C1C"

    opacity: row.undownloaded ? 0.5 : 1.0
    implicitWidth: 480
    implicitHeight: Math.max(64, content.implicitHeight + topPadding + bottomPadding)
    leftPadding: 8
    rightPadding: 8
    topPadding: 8
    bottomPadding: 8

    // qmllint disable deferred-property-id
    contentItem: RowLayout {
        id: content
        spacing: 0

        Text {
            objectName: "videoRowIndex"
            visible: row.showIndex
            Layout.preferredWidth: 24
            text: String(row.index + 1)
            textFormat: Text.PlainText
            color: "#9E9E9E"
            font.pixelSize: 14
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }

        Item {
            objectName: "videoRowDragHandle"
            visible: row.showDragHandle
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            MaterialIcon {
                anchors.centerIn: parent
                name: "drag_indicator"
                size: 20
                color: "#9E9E9E"
            }
        }

        Item { Layout.preferredWidth: 6; Layout.preferredHeight: 1 }

        Item {
            objectName: "videoRowThumbnail"
            Layout.preferredWidth: 64
            Layout.preferredHeight: 48

            RotatedVideoThumb {
                anchors.fill: parent
                source: row.thumbnailUrl
                quarterTurns: row.quarterTurns
                radius: 8
                // qmllint disable unqualified
                placeholder: Rectangle {
                    radius: 8
                    color: "black"
                    MaterialIcon {
                        objectName: "thumbnailPlaceholderIcon"
                        anchors.centerIn: parent
                        name: row.placeholderIcon
                        size: 28
                        color: Qt.rgba(1, 1, 1, 0.7)
                    }
                }
            }

            // "URL登録" along the bottom edge of a YouTube video's picture.
            Rectangle {
                objectName: "youtubeBadge"
                visible: row.isYoutube
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: badgeText.implicitHeight + 2
                color: "#FF9800"
                Text {
                    id: badgeText
                    anchors.centerIn: parent
                    text: "URL登録"
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 9
                    font.bold: true
                }
            }

            MaterialIcon {
                objectName: "favoriteStar"
                visible: row.isFavorite
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 2
                anchors.rightMargin: 2
                name: "star"
                size: 16
                color: "#FFC107"
            }
        }

        Item { Layout.preferredWidth: 12; Layout.preferredHeight: 1 }

        Text {
            objectName: "videoRowTitle"
            Layout.fillWidth: true
            text: row.title
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.weight: row.isCurrent ? Font.Bold : Font.Medium
            color: ChildFriendlyTheme.textColor
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }

        Loader {
            id: syncSlot
            objectName: "videoRowSyncSlot"
            active: row.syncButton !== null
            sourceComponent: row.syncButton

            Binding {
                target: syncSlot.item
                when: syncSlot.item !== null
                property: "video"
                value: row.video
            }
            Binding {
                target: syncSlot.item
                when: syncSlot.item !== null
                property: "labelled"
                value: row.largeButtons
            }
        }

        // The edit buttons, built only in the form that shows.
        Loader {
            active: row.editable && row.canRename
            visible: active
            sourceComponent: row.largeButtons ? largeRename : smallRename
        }
        Loader {
            active: row.editable && row.canDelete
            visible: active
            sourceComponent: row.largeButtons ? largeDelete : smallDelete
        }
    }

    Component {
        id: largeRename
        LabeledIconButton {
            objectName: "videoRowRename"
            iconName: "edit"
            iconSize: 24
            minimumWidth: 56
            label: Labels.make("名前変更", "なまえへんこう", "なまえかえる", "Rename")
            onClicked: row.renameRequested()
        }
    }
    Component {
        id: smallRename
        RowIconButton {
            objectName: "videoRowRenameSmall"
            iconName: "edit"
            onClicked: row.renameRequested()
        }
    }
    Component {
        id: largeDelete
        LabeledIconButton {
            objectName: "videoRowDelete"
            iconName: "delete_outline"
            iconSize: 24
            minimumWidth: 56
            foregroundColor: row.deleteColor
            label: Labels.make("削除", "さくじょ", "けす", "Delete")
            onClicked: row.deleteRequested()
        }
    }
    Component {
        id: smallDelete
        RowIconButton {
            objectName: "videoRowDeleteSmall"
            iconName: "delete_outline"
            color: row.deleteColor
            onClicked: row.deleteRequested()
        }
    }

    background: Rectangle {
        color: row.isCurrent ? "#FFF8E1" : "white"
        radius: 12

        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 12
            pressed: row.pressed
            anchor: row
            active: row.down || row.hovered
            color: Qt.rgba(0, 0, 0, 0.08)
        }
    }
}
