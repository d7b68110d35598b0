import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Settings
import Tavlo.Profiles
import Tavlo.Library

// The page of one playlist (/library/<id>): its videos in their order, the
// side pane of the profile's playlists, adding files (dialog or drop) and,
// with the edit lock off, dragging, renaming and removing videos.
Page {
    id: root

    required property var playlistId
    required property LibraryRepository repository
    required property QtObject router
    required property EditLockNotifier editLock
    required property KioskModeToggle kiosk
    required property ActiveProfile activeProfile
    required property MediaFilePickerBridge filePicker

    // Places kept for the sync side (compact indicator, a video's sync
    // button), the account badge and the YouTube add dialog (created with
    // `playlistId` and `database`, opened, its snackbarRequested shown here;
    // Tavlo.Library.Youtube's YoutubeAddDialog fits). Nothing shows while
    // they are not given.
    property Component syncIndicator: null
    property Component videoSyncButton: null
    property Component accountBadge: null
    property Component youtubeAddDialog: null

    // A local video whose file is not on this device was tapped.
    signal syncStatusRequested(var video, string syncState)
    // The page has been built (announced once its creator can listen): the
    // sync side asks for a tick here.
    signal opened()

    readonly property PlaylistDetailController controller: pageController
    readonly property real backWidth: WidgetMetrics.navButtonWidth(root.width, 76, 150)
    readonly property real paneButtonWidth: WidgetMetrics.navButtonWidth(root.width, 56, 110)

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

    PlaylistDetailController {
        id: pageController
        repository: root.repository
        router: root.router
        editLock: root.editLock
        activeProfile: root.activeProfile
        playlistId: root.playlistId
        onSnackbarRequested: (text, durationMs) => pageSnackbar.show(text, durationMs)
        onSyncStatusRequested: (video, syncState) => root.syncStatusRequested(video, syncState)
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
            spacing: 0

            Row {
                Layout.preferredWidth: root.backWidth + root.paneButtonWidth + 12
                Layout.alignment: Qt.AlignVCenter
                spacing: 4
                LabeledIconButton {
                    objectName: "backButton"
                    iconName: "arrow_back"
                    iconSize: 24
                    minimumWidth: root.backWidth
                    label: Labels.make("戻る", "もどる", "もどる", "Back")
                    onClicked: pageController.goBack()
                }
                LabeledIconButton {
                    objectName: "sidePaneButton"
                    iconName: pageController.paneOpen ? "menu_open" : "playlist_play"
                    iconSize: 24
                    minimumWidth: root.paneButtonWidth
                    backgroundColor: pageController.paneOpen ? Qt.rgba(1, 0.757, 0.027, 0.2) : "transparent"
                    label: Labels.make("リスト", "リスト", "リスト", "List")
                    onClicked: pageController.toggleSidePane()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                spacing: 8
                RubyLabel {
                    label: Labels.make("一覧", "いちらん", "いちらん", "List")
                    fontSize: 22
                    font.bold: true
                }
                Loader {
                    active: root.syncIndicator !== null
                    sourceComponent: root.syncIndicator
                }
                Text {
                    objectName: "playlistNameText"
                    Layout.fillWidth: true
                    visible: pageController.playlistNameKnown
                    text: pageController.playlistName
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: "#757575"
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            LabeledIconButtonRow {
                id: addButton
                objectName: "addButton"
                Layout.alignment: Qt.AlignVCenter
                label: Labels.make("追加", "ついか", "ついか", "Add")
                onClicked: {
                    if (addButton.width > 0)
                        addMenu.open()
                }

                Menu {
                    id: addMenu
                    objectName: "addMenu"
                    // Right below the button, kept inside the page.
                    y: addButton.height
                    width: Math.max(addButton.width, 260)
                    x: addButton.width - width

                    MenuItem {
                        objectName: "addFromFile"
                        height: 48
                        contentItem: Row {
                            spacing: 10
                            MaterialIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "movie"
                                size: 22
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "動画をファイルから追加"
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                            }
                        }
                        onTriggered: pageController.addFromPicker()
                    }
                    MenuItem {
                        objectName: "addFromYoutube"
                        visible: root.youtubeAddDialog !== null
                        height: visible ? 48 : 0
                        contentItem: Row {
                            spacing: 10
                            MaterialIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "play_circle_filled"
                                size: 22
                                color: "#E53935"
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "YouTube から追加"
                                textFormat: Text.PlainText
                                font.pixelSize: 15
                            }
                        }
                        onTriggered: {
                            if (root.youtubeAddDialog === null)
                                return
                            const dialog = root.youtubeAddDialog.createObject(root, {
                                "playlistId": root.playlistId,
                                "database": pageController.database
                            })
                            if (!dialog)
                                return
                            if (dialog.snackbarRequested)
                                dialog.snackbarRequested.connect(text => pageSnackbar.show(text, 0))
                            dialog.open()
                        }
                    }
                }
            }

            EditLockToggleButton {
                objectName: "editLockButton"
                Layout.alignment: Qt.AlignVCenter
                editLock: root.editLock
            }
            KioskModeToggleButton {
                Layout.alignment: Qt.AlignVCenter
                kiosk: root.kiosk
            }
            Loader {
                Layout.alignment: Qt.AlignVCenter
                active: root.accountBadge !== null
                sourceComponent: root.accountBadge
            }
            Item { Layout.preferredWidth: 8; Layout.preferredHeight: 1 }
        }
    }

    Item {
        id: body
        anchors.fill: parent

        // Where a dragged row's pointer is: over the side pane or not.
        function pointerMoved(scenePosition: point) {
            const local = body.mapFromItem(null, scenePosition.x, scenePosition.y)
            proxyItem.x = local.x
            proxyItem.y = local.y
            const inPane = sidePane.visible && sidePane.width > 0
                && sidePane.contains(sidePane.mapFromItem(null, scenePosition.x, scenePosition.y))
            pageController.pointerOverSidePane(inPane)
        }

        RowLayout {
            anchors.fill: parent
            spacing: 0

            // The room of a pane the user opened: the list stands beside it.
            // A pane that a drag opened lies over the list's left edge
            // instead, so the list stays where the pointer took hold of it.
            Item {
                objectName: "sidePaneRoom"
                visible: pageController.paneOpen && !pageController.paneOpenedByDrag
                Layout.preferredWidth: sidePane.width + 1
                Layout.fillHeight: true
            }

            DropTargetArea {
                id: dropArea
                objectName: "dropTargetArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                repository: root.repository
                playlistId: root.playlistId
                snackbar: pageSnackbar

                BusyIndicator {
                    anchors.centerIn: parent
                    visible: pageController.videos.loading
                    running: visible
                }

                Text {
                    objectName: "videosError"
                    anchors.centerIn: parent
                    visible: !pageController.videos.loading && pageController.videos.error !== ""
                    text: "エラー: " + pageController.videos.error
                    textFormat: Text.PlainText
                }

                Column {
                    objectName: "emptyList"
                    anchors.centerIn: parent
                    spacing: 12
                    visible: !pageController.videos.loading && pageController.videos.error === "" && pageController.videos.count === 0
                    MaterialIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "video_library"
                        size: 80
                        color: "#BDBDBD"
                    }
                    RubyLabel {
                        anchors.horizontalCenter: parent.horizontalCenter
                        label: Labels.make("ここに動画を入れる", "ここにどうがをいれる", "ここにどうがをいれる", "Drop videos here")
                        fontSize: 18
                        color: "#9E9E9E"
                    }
                }

                ListView {
                    id: readOnlyList
                    objectName: "readOnlyList"
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    clip: true
                    visible: !pageController.editable && pageController.videos.count > 0 && pageController.videos.error === ""
                    model: pageController.editable ? null : pageController.videos
                    // Rows leaving the view are kept for the ones entering it.
                    reuseItems: true
                    ScrollBar.vertical: ScrollBar {}

                    // qmllint disable unqualified
                    delegate: VideoRow {
                        id: plainRow
                        objectName: "readOnlyVideoRow"
                        width: readOnlyList.width
                        showIndex: true
                        largeButtons: true
                        isCurrent: false
                        editable: false
                        showDragHandle: false
                        syncButton: root.videoSyncButton
                        onClicked: pageController.openVideo(plainRow.videoId)
                    }
                }

                ListView {
                    id: editableList
                    objectName: "editableList"
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    clip: true
                    visible: pageController.editable && pageController.videos.count > 0 && pageController.videos.error === ""
                    model: pageController.editable ? pageController.videos : null
                    reuseItems: true
                    // Rows are dragged to reorder; scrolling is by the wheel or the bar.
                    interactive: false
                    ScrollBar.vertical: ScrollBar {}

                    WheelHandler {
                        onWheel: event => {
                            const maxY = Math.max(editableList.originY,
                                                  editableList.contentHeight + editableList.originY - editableList.height)
                            editableList.contentY = Math.max(editableList.originY,
                                                             Math.min(maxY, editableList.contentY - event.angleDelta.y))
                        }
                    }

                    // qmllint disable unqualified
                    delegate: DragVideoRow {
                        width: editableList.width
                        controller: pageController
                        dragProxy: proxyItem
                        syncButton: root.videoSyncButton
                        onPointerMoved: scenePosition => body.pointerMoved(scenePosition)
                    }
                }
            }
        }

        LibrarySidePane {
            id: sidePane
            objectName: "sidePane"
            visible: pageController.paneOpen
            anchors.left: parent.left
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 220
            controller: pageController
            dragProxy: proxyItem

            // A video dragged over the pane outside its rows reaches no row
            // of the list beneath it.
            DropArea {
                z: -1
                anchors.fill: parent
                keys: ["tavlo-video"]
            }
        }
        Rectangle {
            visible: pageController.paneOpen
            anchors.left: sidePane.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: "#E0E0E0"
        }

        Snackbar {
            id: pageSnackbar
        }

        VideoDragProxy {
            id: proxyItem
            objectName: "videoDragProxy"
            overSidePane: pageController.drag.inLeftPane
        }
    }

    RenameDialog {
        controller: pageController.renameDialog
    }
    DeleteConfirmDialog {
        controller: pageController.deleteDialog
    }
    MediaFileDialog {
        bridge: root.filePicker
        parentWindow: root.Window.window
    }
}
