import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Settings
import Tavlo.Profiles
import Tavlo.Library

// The library home (/library): the resume banner, then the active profile's
// playlists as tiles behind the favourites tile. Creating a playlist,
// resuming and switching the profile work whatever the edit lock; with the
// lock off the tiles can be dragged, renamed and deleted.
Page {
    id: root

    required property LibraryRepository repository
    required property QtObject router
    required property EditLockNotifier editLock
    required property KioskModeToggle kiosk
    required property ActiveProfile activeProfile
    required property ActiveProfileData activeProfileData
    required property ProfileListModel profiles
    required property ProfileVideoCounts profileVideoCounts
    required property ProfileActions profileActions

    // Places kept for the sync indicator (full form) and the account badge.
    property Component syncIndicator: null
    property Component accountBadge: null

    // The page has been built (announced once its creator can listen): the
    // sync side asks for a tick here.
    signal opened()

    readonly property LibraryPageController controller: pageController
    readonly property ProfileSwitchController profileSwitch: switcher

    background: Rectangle {
        color: ChildFriendlyTheme.pageBackground
    }

    Component.onCompleted: announceOpened.start()
    // One turn of the event loop later, so that whoever built the page listens.
    Timer {
        id: announceOpened
        interval: 0
        onTriggered: root.opened()
    }

    LibraryPageController {
        id: pageController
        repository: root.repository
        router: root.router
        editLock: root.editLock
        activeProfile: root.activeProfile
    }

    ProfileSwitchController {
        id: switcher
        repository: root.repository
        profiles: root.profiles
        counts: root.profileVideoCounts
        editLock: root.editLock
        activeProfile: root.activeProfile
        actions: root.profileActions
    }

    header: ToolBar {
        implicitHeight: 72
        background: Rectangle {
            color: "white"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: "#E0E0E0"
            }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 8

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                // Scaled down when space is short, kept at the left.
                Row {
                    id: titleRow
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    transformOrigin: Item.Left
                    scale: Math.min(1, parent.width / Math.max(1, implicitWidth))
                    RubyLabel {
                        anchors.verticalCenter: parent.verticalCenter
                        label: Labels.make("ライブラリ", "ライブラリ", "ライブラリ", "Library")
                        fontSize: 22
                        font.bold: true
                    }
                    Loader {
                        anchors.verticalCenter: parent.verticalCenter
                        active: root.syncIndicator !== null
                        sourceComponent: root.syncIndicator
                    }
                }
            }

            ProfileSwitchButton {
                objectName: "profileChip"
                Layout.alignment: Qt.AlignVCenter
                profile: root.activeProfileData
                onClicked: profileDialog.open()
            }
            LabeledIconButtonRow {
                objectName: "createPlaylistButton"
                Layout.alignment: Qt.AlignVCenter
                label: Labels.make("新しいプレイリスト", "あたらしいプレイリスト", "あたらしいプレイリスト", "New Playlist")
                onClicked: pageController.requestCreatePlaylist()
            }
            EditLockToggleButton {
                objectName: "editLockButton"
                Layout.alignment: Qt.AlignVCenter
                editLock: root.editLock
            }
            KioskModeToggleButton {
                objectName: "kioskButton"
                Layout.alignment: Qt.AlignVCenter
                kiosk: root.kiosk
            }
            Loader {
                Layout.alignment: Qt.AlignVCenter
                active: root.accountBadge !== null
                sourceComponent: root.accountBadge
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ResumeBannerStrip {
            objectName: "resumeBanner"
            Layout.fillWidth: true
            resume: pageController.resume
        }

        Item {
            id: gridArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                visible: pageController.grid.loading
                running: visible
            }
            Text {
                objectName: "gridError"
                anchors.centerIn: parent
                visible: !pageController.grid.loading && pageController.grid.error !== ""
                text: "エラー: " + pageController.grid.error
                textFormat: Text.PlainText
            }

            GridView {
                id: grid
                objectName: "playlistGrid"

                readonly property real usableWidth: Math.max(0, gridArea.width - 32)
                readonly property int columns: Math.max(1, Math.ceil(usableWidth / 236))

                x: 16
                y: 16
                width: usableWidth + 16
                height: Math.max(0, gridArea.height - 16)
                cellWidth: width / columns
                cellHeight: cellWidth
                clip: true
                visible: !pageController.grid.loading && pageController.grid.error === ""
                model: pageController.grid
                // With the lock off tiles are dragged; scrolling is by the wheel or the bar.
                interactive: !pageController.editable
                ScrollBar.vertical: ScrollBar {}

                WheelHandler {
                    enabled: !grid.interactive
                    onWheel: event => {
                        const maxY = Math.max(grid.originY, grid.contentHeight + grid.originY - grid.height)
                        grid.contentY = Math.max(grid.originY, Math.min(maxY, grid.contentY - event.angleDelta.y))
                    }
                }

                // qmllint disable unqualified
                delegate: Item {
                    id: cell

                    required property int index
                    required property bool isFavorites
                    required property string tileKey
                    required property var playlistId
                    required property string name
                    required property bool isUncategorized
                    required property color playlistColor
                    required property color foregroundColor
                    required property bool editable
                    required property url coverUrl
                    required property int coverQuarterTurns

                    objectName: cell.tileKey
                    width: grid.cellWidth
                    height: grid.cellHeight
                    z: mover.active ? 10 : 0

                    Item {
                        id: tileBox
                        width: grid.cellWidth - 16
                        height: grid.cellHeight - 16
                        transform: Translate {
                            x: mover.active ? mover.centroid.scenePosition.x - mover.centroid.scenePressPosition.x : 0
                            y: mover.active ? mover.centroid.scenePosition.y - mover.centroid.scenePressPosition.y : 0
                        }

                        // One kind of tile per cell, built only for it.
                        Loader {
                            anchors.fill: parent
                            sourceComponent: cell.isFavorites ? favoritesTile : playlistTile
                        }
                        Component {
                            id: favoritesTile
                            FavoritesTile {
                                objectName: "favoritesTile"
                                favoritesCount: pageController.grid.favoritesCount
                                onClicked: pageController.openFavorites()
                            }
                        }
                        Component {
                            id: playlistTile
                            PlaylistTile {
                                objectName: "playlistTile"
                                name: cell.name
                                isUncategorized: cell.isUncategorized
                                playlistColor: cell.playlistColor
                                foregroundColor: cell.foregroundColor
                                editable: cell.editable
                                coverUrl: cell.coverUrl
                                coverQuarterTurns: cell.coverQuarterTurns
                                onClicked: pageController.openPlaylist(cell.playlistId)
                                onRenameRequested: pageController.requestRenamePlaylist(cell.playlistId)
                                onDeleteRequested: pageController.requestDeletePlaylist(cell.playlistId)
                            }
                        }
                    }

                    DragHandler {
                        id: mover
                        target: null
                        enabled: pageController.editable
                        onActiveChanged: {
                            if (active)
                                return
                            const p = grid.contentItem.mapFromItem(null, mover.centroid.scenePosition.x,
                                                                   mover.centroid.scenePosition.y)
                            const at = pageController.gridPositionAt(p.x, p.y, grid.cellWidth, grid.cellHeight,
                                                                     grid.columns, grid.count)
                            pageController.tileDropped(cell.index, at)
                        }
                    }
                }
            }
        }
    }

    PlaylistCreateDialog {
        controller: pageController.createDialog
    }
    RenameDialog {
        controller: pageController.renameDialog
    }
    DeleteConfirmDialog {
        controller: pageController.deleteDialog
    }
    ProfileSwitchDialog {
        id: profileDialog
        objectName: "profileSwitchDialog"
        switcher: switcher
        profiles: root.profiles
        onAddRequested: addProfileDialog.open()
    }
    AddProfileDialog {
        id: addProfileDialog
        actions: root.profileActions
    }
    DeleteProfileDialog {
        actions: root.profileActions
    }
}
