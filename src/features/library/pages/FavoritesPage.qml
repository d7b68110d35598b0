import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Settings
import Tavlo.Library

// Every favourite video of the library (/library/favorites), newest change
// first, read-only whatever the edit lock. A tap opens the video alone.
Page {
    id: root

    required property LibraryRepository repository
    required property QtObject router
    required property EditLockNotifier editLock
    required property KioskModeToggle kiosk

    // The place kept for a video's sync button.
    property Component videoSyncButton: null

    // A local video whose file is not on this device was tapped.
    signal syncStatusRequested(var video, string syncState)

    readonly property FavoritesPageController controller: pageController
    readonly property real backWidth: WidgetMetrics.navButtonWidth(root.width, 76, 150)

    background: Rectangle {
        color: ChildFriendlyTheme.pageBackground
    }

    FavoritesPageController {
        id: pageController
        repository: root.repository
        router: root.router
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
            anchors.rightMargin: 8
            spacing: 8

            Item {
                Layout.preferredWidth: root.backWidth + 8
                Layout.fillHeight: true
                LabeledIconButton {
                    objectName: "backButton"
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "arrow_back"
                    iconSize: 24
                    minimumWidth: root.backWidth
                    label: Labels.make("戻る", "もどる", "もどる", "Back")
                    onClicked: pageController.goBack()
                }
            }
            MaterialIcon {
                Layout.alignment: Qt.AlignVCenter
                name: "star"
                size: 28
                color: "#FFC107"
            }
            RubyLabel {
                Layout.alignment: Qt.AlignVCenter
                label: Labels.make("お気に入り", "おきにいり", "おきにいり", "Faves")
                fontSize: 22
                font.bold: true
            }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
            }
            EditLockToggleButton {
                Layout.alignment: Qt.AlignVCenter
                editLock: root.editLock
            }
            KioskModeToggleButton {
                Layout.alignment: Qt.AlignVCenter
                kiosk: root.kiosk
            }
        }
    }

    Item {
        anchors.fill: parent

        BusyIndicator {
            anchors.centerIn: parent
            visible: pageController.videos.loading
            running: visible
        }
        Text {
            objectName: "favoritesError"
            anchors.centerIn: parent
            visible: !pageController.videos.loading && pageController.videos.error !== ""
            text: "エラー: " + pageController.videos.error
            textFormat: Text.PlainText
        }
        Column {
            objectName: "noFavorites"
            anchors.centerIn: parent
            spacing: 10
            visible: !pageController.videos.loading && pageController.videos.error === ""
                     && pageController.videos.count === 0
            MaterialIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "star_border"
                size: 80
                color: "#BDBDBD"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "お気に入りはまだありません"
                textFormat: Text.PlainText
                font.pixelSize: 18
                color: "#9E9E9E"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "プレーヤーで ★ を押して追加できます"
                textFormat: Text.PlainText
                font.pixelSize: 14
                color: "#9E9E9E"
            }
        }

        ListView {
            id: list
            objectName: "favoritesList"
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
            clip: true
            visible: pageController.videos.count > 0 && pageController.videos.error === ""
            model: pageController.videos
            ScrollBar.vertical: ScrollBar {}

            // qmllint disable unqualified
            delegate: VideoRow {
                id: favoriteRow
                objectName: "favoriteVideoRow"
                width: list.width
                showIndex: true
                largeButtons: true
                isCurrent: false
                editable: false
                showDragHandle: false
                syncButton: root.videoSyncButton
                onClicked: pageController.openVideo(favoriteRow.videoId)
            }
        }
    }
}
