import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets
import Tavlo.Settings
import Tavlo.Animated

// The player's top bar: back, the queue button, the title (with the YouTube
// badge and its notes), voice help, notes, camera, favourite, edit lock and
// kiosk mode. It holds no state: the page gives it its values and takes its
// intents through the signals.
Rectangle {
    id: bar

    property string title: ""
    property bool hasQueue: false
    property bool sidePanelOpen: false
    property bool isFavorite: false
    property bool notesOpen: false
    property bool cameraOpen: false
    property bool listening: false
    property bool isYoutube: false
    required property EditLockNotifier editLock
    // Null until the window exists; the kiosk button shows once it does.
    property KioskModeToggle kiosk: null
    property real pageWidth: width
    // The animations setting: off, the voice button's pulse and its
    // listening animation stand still.
    property bool animationsEnabled: true

    signal backRequested
    signal listRequested
    signal favoriteRequested
    signal notesRequested
    signal cameraRequested
    signal voiceRequested

    readonly property color greenA200: "#69F0AE"
    readonly property color amber500: "#FFC107"
    readonly property color redA200: "#FF5252"

    color: "black"
    implicitHeight: row.implicitHeight + 12

    function showYoutubeHelp() {
        youtubeHelp.open();
    }

    // Presses on the bar's empty part and on its title stay with the bar:
    // they never reach the picture beneath, where a tap plays or pauses.
    MouseArea {
        objectName: "topBarPressCatcher"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        spacing: 0

        LabeledIconButton {
            objectName: "backButton"
            iconName: "arrow_back_rounded"
            foregroundColor: "white"
            minimumWidth: WidgetMetrics.navButtonWidth(bar.pageWidth, 76, 150)
            label: Labels.make("戻る", "もどる", "もどる", "Back")
            onClicked: bar.backRequested()
        }

        LabeledIconButton {
            objectName: "listButton"
            visible: bar.hasQueue
            Layout.leftMargin: 4
            iconName: bar.sidePanelOpen ? "menu_open_rounded" : "queue_music_rounded"
            foregroundColor: "white"
            backgroundColor: bar.sidePanelOpen ? Qt.rgba(1, 0x7B / 255, 0x54 / 255, 0.4) : "transparent"
            minimumWidth: WidgetMetrics.navButtonWidth(bar.pageWidth, 56, 110)
            label: Labels.make("リスト", "リスト", "リスト", "List")
            onClicked: bar.listRequested()
        }

        RowLayout {
            objectName: "titleBlock"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            spacing: 0

            Text {
                objectName: "titleText"
                Layout.fillWidth: bar.isYoutube ? false : true
                Layout.maximumWidth: parent.width - (bar.isYoutube ? ytBadge.width + helpIcon.width + 12 : 0)
                text: bar.title
                textFormat: Text.PlainText
                color: "white"
                font.pointSize: 18
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Rectangle {
                id: ytBadge
                objectName: "youtubeBadge"
                visible: bar.isYoutube
                Layout.leftMargin: 8
                color: "#FF0000"
                radius: 6
                implicitWidth: badgeRow.implicitWidth + 12
                implicitHeight: badgeRow.implicitHeight + 4
                Row {
                    id: badgeRow
                    anchors.centerIn: parent
                    spacing: 2
                    MaterialIcon {
                        name: "play_arrow"
                        size: 14
                        color: "white"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        text: "YouTube"
                        textFormat: Text.PlainText
                        color: "white"
                        font.pointSize: 11
                        font.bold: true
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }

            ToolButton {
                id: helpIcon
                objectName: "youtubeHelpButton"
                visible: bar.isYoutube
                Layout.leftMargin: 4
                padding: 2
                contentItem: MaterialIcon {
                    name: "help_outline"
                    size: 18
                    color: Qt.rgba(1, 1, 1, 0.7)
                }
                ThemeToolTip {
                    shown: helpIcon.hovered
                    text: "YouTube 動画についての注意"
                }
                onClicked: bar.showYoutubeHelp()
            }

            Item {
                Layout.fillWidth: true
            }
        }

        // While listening: green, pulsing (900 ms, 1 to 1.12) under the
        // looping listening animation.
        AnimatedActiveOverlay {
            objectName: "voiceButtonHolder"
            animationsEnabled: bar.animationsEnabled
            active: bar.listening
            animationFile: "assets/animations/listening.json"
            animationSize: 64
            animationOpacity: 0.5

            AnimatedPulse {
                objectName: "voicePulse"
                animationsEnabled: bar.animationsEnabled
                active: bar.listening
                duration: 900
                minimumScale: 1
                maximumScale: 1.12

                LabeledIconButton {
                    id: voiceButton
                    objectName: "voiceButton"
                    iconName: bar.listening ? "mic_rounded" : "mic_none_rounded"
                    foregroundColor: bar.listening ? bar.greenA200 : "white"
                    backgroundColor: bar.listening ? Qt.rgba(0x69 / 255, 0xF0 / 255, 0xAE / 255, 0.15) : "transparent"
                    label: Labels.make("声で操作", "こえでそうさ", "こえでそうさ", "Voice")
                    onClicked: bar.voiceRequested()
                }
            }
        }

        LabeledIconButton {
            objectName: "notesButton"
            iconName: bar.notesOpen ? "sticky_note_2_rounded" : "sticky_note_2_outlined"
            foregroundColor: bar.notesOpen ? bar.amber500 : "white"
            backgroundColor: bar.notesOpen ? Qt.rgba(1, 0xC1 / 255, 0x07 / 255, 0.2) : "transparent"
            label: Labels.make("メモ", "メモ", "メモ", "Notes")
            onClicked: bar.notesRequested()
        }

        LabeledIconButton {
            objectName: "cameraButton"
            iconName: bar.cameraOpen ? "videocam_rounded" : "videocam_outlined"
            foregroundColor: bar.cameraOpen ? bar.redA200 : "white"
            backgroundColor: bar.cameraOpen ? Qt.rgba(1, 0x52 / 255, 0x52 / 255, 0.2) : "transparent"
            label: Labels.make("カメラ", "カメラ", "カメラ", "Camera")
            onClicked: bar.cameraRequested()
        }

        LabeledIconButton {
            objectName: "favoriteButton"
            iconName: bar.isFavorite ? "star_rounded" : "star_border_rounded"
            foregroundColor: bar.isFavorite ? bar.amber500 : "white"
            label: Labels.make("お気に入り", "おきにいり", "おきにいり", "Faves")
            onClicked: bar.favoriteRequested()
        }

        EditLockToggleButton {
            objectName: "editLockButton"
            editLock: bar.editLock
            color: "white"
        }

        Loader {
            objectName: "kioskButtonHolder"
            active: bar.kiosk !== null
            sourceComponent: KioskModeToggleButton {
                kiosk: bar.kiosk // qmllint disable unqualified
                color: "white"
            }
        }
    }

    YoutubeHelpDialog {
        id: youtubeHelp
        objectName: "youtubeHelpDialog"
    }
}
