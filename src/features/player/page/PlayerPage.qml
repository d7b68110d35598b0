import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Tavlo.Player.Controller
import Tavlo.Player.Engine
import Tavlo.Settings
import Tavlo.Library
import Tavlo.Player.Controls
import Tavlo.Player.Page
import Tavlo.Player.MetronomeUi
import Tavlo.Player.Notes
import Tavlo.Player.SidePanel
import Tavlo.PracticeTimer
import Tavlo.Voice.Ui
import Tavlo.Camera

// The player page for "/player/:videoId" (query playlistId): the video area
// with its layers, the top bar (a row above the video, or floating over it
// while the window is maximised), the controls region and the panels.
// PlayerPageController decides what shows; this file only lays it out and
// forwards intents.
//
// Hosted components go into the named slots below. Each slot is an Item that
// the page places and shows; a component dropped into it fills it
// (anchors.fill: parent) and reads what it needs from `pageController` and
// `pageController.player` (the PlayerController), unless noted. Placed now:
//   fullBarSlot          FullControlsBar (controller, ruby mode, command
//                        tips; take strips while pageController.showCamera);
//                        its height sizes the controls region.
//   minimalBarSlot       MinimalControlsBar; its height as above.
//   youtubeSlot          YoutubeEmbedView for pageController.youtubeId, 16:9,
//                        inset and centred; made only for a YouTube item. It
//                        drives the controller's YouTube path through its bridge.
//   abCountdownSlot      AbCountdownOverlay.
//   abGuideSlot          AbGuideOverlay, on the same AbPickController as the
//                        bars' pick button.
//   audioPlaceholderSlot AudioWaveformPlaceholder (player.isPlaying), made
//                        only while an audio-only item shows.
//   restOverlaySlot      RestOverlay (player.restRemaining, skipRest()).
//   sidePanelSlot, sidePanelOverlaySlot
//                        PlaylistSidePanel (docked, or over the left edge in
//                        narrow windows); its close calls closeSidePanel().
//   notesPanelSlot       NotesPanel (the current video, the whole-second
//                        position, closeNotesPanel(), seekTo on the player).
//   metronomeVisualizerSlot MetronomeVisualizer; memoTelopSlot
//                        MemoTelopOverlay (centred, at most 720 wide, from
//                        left 16 to right 96 at bottom 24); metronomeFabSlot
//                        MetronomeFab (right 16, bottom 16).
//   voiceFeedbackSlot    VoiceFeedbackOverlay (the listening dot).
//   wakeOverlaySlot      WakeAttentionOverlay, fed the recogniser's wake and
//                        command events.
//   Each follows the fields it shows itself: none rebuilds the page on a
//   position report. The top bar's voice button opens the voice help dialog
//   (showVoiceHelpDialog()).
//   practiceTimerSlot    PracticeTimerOverlay, the practice time badge (top =
//                        practiceBadgeTop); the whole content sits in
//                        CongratsOverlayHost, which shows the congratulation.
// Still empty:
//   cameraSlot           the camera picture-in-picture in the camera box
//                        (pageController.cameraBox, aspect); close calls
//                        closeCameraPanel(). The slot lives for the whole
//                        page so the camera keeps its state.
//   layoutToggleSlot     the camera layout toggle, centred, top = layoutToggleTop.
Rectangle {
    id: root

    required property PlayerPageServices services
    required property var videoId
    property var playlistId: null
    required property EditLockNotifier editLock
    property KioskModeToggle kiosk: null
    property LibraryRepository library: null
    // The library's sync button, shown on each queue row of the side panel.
    property Component videoSyncButton: null

    readonly property PlayerPageController pageController: pc
    readonly property PlayerController player: pc.player

    readonly property alias videoArea: videoArea
    readonly property alias pictureItem: picture
    readonly property alias controlsRegion: controlsRegion
    readonly property alias fullBarSlot: fullBarSlot
    readonly property alias minimalBarSlot: minimalBarSlot
    readonly property alias youtubeSlot: youtubeSlot
    readonly property alias audioPlaceholderSlot: audioPlaceholderSlot
    readonly property alias restOverlaySlot: restOverlaySlot
    readonly property alias abCountdownSlot: abCountdownSlot
    readonly property alias practiceTimerSlot: practiceTimerSlot
    readonly property alias sidePanelSlot: sidePanelSlot
    readonly property alias sidePanelOverlaySlot: sidePanelOverlaySlot
    readonly property alias notesPanelSlot: notesPanelSlot
    readonly property alias cameraSlot: cameraSlot
    readonly property alias layoutToggleSlot: layoutToggleSlot
    readonly property alias metronomeVisualizerSlot: metronomeVisualizerSlot
    readonly property alias abGuideSlot: abGuideSlot
    readonly property alias memoTelopSlot: memoTelopSlot
    readonly property alias metronomeFabSlot: metronomeFabSlot
    readonly property alias voiceFeedbackSlot: voiceFeedbackSlot
    readonly property alias wakeOverlaySlot: wakeOverlaySlot
    readonly property alias abPicker: abPicker
    readonly property alias congratsHost: congratsHost
    readonly property alias voiceStatus: voiceStatus
    // The voice help dialog once it has been asked for (null before).
    readonly property var voiceHelpDialog: voiceHelpLoader.item
    // The command tips on the controls follow their setting.
    readonly property bool tipsEnabled: root.services.uiSettings ? root.services.uiSettings.voiceCommandTipsEnabled : true

    color: "black"

    // Something of the controls is open over the page (a menu, a dialog, a
    // tip; popups live in the window's overlay) or a press that began on the
    // controls is held (a slider's drag): the controls stay as they are.
    readonly property bool controlsHeld: {
        const overlay = root.Overlay.overlay;
        let open = false;
        if (overlay) {
            for (let i = 0; i < overlay.children.length; ++i)
                open = overlay.children[i].visible || open;
        }
        return open || controlsPress.active;
    }
    onControlsHeldChanged: pc.setControlsHeld(controlsHeld)

    PlayerPageController {
        id: pc
        services: root.services
        videoId: root.videoId // qmllint disable type
        playlistId: root.playlistId
        window: root.Window.window
        // Playback waits for the window's first frame that shows the page.
        pageOnScreen: root.visible && root.Window.window !== null && root.Window.window.visible
        pageWidth: root.width
        videoAreaWidth: videoArea.width
        videoAreaHeight: videoArea.height
        // The overlay camera box keeps clear of the top bar and keeps its
        // size while the chrome shows and hides.
        // (Both placements of the bar are of one height.)
        topBarHeight: rowTopBarLoader.item ? (rowTopBarLoader.item as Item).implicitHeight
                    : floatingTopBarLoader.item ? (floatingTopBarLoader.item as Item).implicitHeight : 0
        fullControlsHeight: fullBarSlot.implicitHeight
        columnHeight: mainColumn.height
    }

    Component.onCompleted: pc.open()

    // The voice help dialog over the page.
    function showVoiceHelpDialog() {
        voiceHelpLoader.active = true;
        (voiceHelpLoader.item as VoiceHelpDialog).open();
    }

    // The recogniser's state as the voice overlays and the dialog show it.
    VoiceStatus {
        id: voiceStatus
        recognizer: root.services.voiceRecognizer
        uiSettings: root.services.uiSettings
    }
    Connections {
        target: pc
        function onVoiceHelpRequested() {
            root.showVoiceHelpDialog();
        }
    }
    Component.onDestruction: pc.dispose()

    // The A-B marking shared by the bars' pick button and the guide overlay.
    AbPickController {
        id: abPicker
        controller: root.player
    }

    // The whole content sits inside the congratulation host, which lays the
    // congratulation over it.
    CongratsOverlayHost {
        id: congratsHost
        objectName: "congratsHost"
        anchors.fill: parent
        practice: root.services.practice
        animationsEnabled: root.services.uiSettings ? root.services.uiSettings.animationsEnabled : true
    }

    RowLayout {
        parent: congratsHost.contentItem
        anchors.fill: parent
        spacing: 0

        Item {
            id: sidePanelSlot
            objectName: "sidePanelSlot"
            visible: pc.sidePanelDocked
            Layout.fillHeight: true
            Layout.preferredWidth: visible ? 364 : 0
            Loader {
                anchors.fill: parent
                active: parent.visible && root.player !== null
                sourceComponent: sidePanelComponent
                onLoaded: (item as PlaylistSidePanel).overlay = false
            }
        }

        Item {
            id: notesPanelSlot
            objectName: "notesPanelSlot"
            visible: pc.notesPanelShown
            Layout.fillHeight: true
            Layout.preferredWidth: visible ? 300 : 0
            Loader {
                anchors.fill: parent
                active: parent.visible && root.player !== null
                sourceComponent: NotesPanel {
                    objectName: "notesPanel"
                    // qmllint disable unqualified
                    database: root.services.database
                    syncPush: root.services.syncPush
                    videoId: root.player.video ? root.player.video.id : 0
                    positionMs: notesPosition.positionMs // qmllint disable type
                    onCloseRequested: pc.closeNotesPanel()
                    onSeekRequested: ms => root.player.seekTo(ms)
                    WholeSecondPosition {
                        id: notesPosition
                        player: root.player
                    }
                    // qmllint enable unqualified
                }
            }
        }

        Item {
            id: mainColumn
            objectName: "mainColumn"
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Activity: entering, every move and every press (observed only).
            HoverHandler {
                onPointChanged: pc.pointerMoved(point.scenePosition)
                onHoveredChanged: if (hovered) pc.userActivity()
            }
            PointHandler {
                acceptedButtons: Qt.AllButtons
                onActiveChanged: if (active) pc.userActivity()
            }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                // The top bar as a row above the video (while the window is
                // not maximised); made the first time it shows, then kept.
                Loader {
                    id: rowTopBarLoader
                    property bool built: false
                    Layout.fillWidth: true
                    visible: pc.topBarInRow
                    active: built || pc.topBarInRow
                    // The latch follows the flag (loading runs inside the
                    // evaluation of `active`).
                    Component.onCompleted: if (pc.topBarInRow) built = true
                    Connections {
                        target: pc
                        function onLayoutChanged() {
                            if (pc.topBarInRow)
                                rowTopBarLoader.built = true;
                        }
                    }
                    sourceComponent: PlayerTopBar {
                        objectName: "rowTopBar"
                        // qmllint disable unqualified
                        title: pc.title
                        hasQueue: pc.hasQueue
                        sidePanelOpen: pc.showSidePanel
                        isFavorite: pc.isFavorite
                        notesOpen: pc.showNotes
                        cameraOpen: pc.showCamera
                        listening: root.services.voiceListening
                        animationsEnabled: root.services.uiSettings ? root.services.uiSettings.animationsEnabled : true
                        isYoutube: pc.isYoutube
                        editLock: root.editLock
                        kiosk: root.kiosk
                        pageWidth: root.width
                        onBackRequested: pc.goBack()
                        onListRequested: pc.toggleSidePanel()
                        onFavoriteRequested: pc.toggleFavorite()
                        onNotesRequested: pc.toggleNotesPanel()
                        onCameraRequested: pc.toggleCameraPanel()
                        onVoiceRequested: pc.requestVoiceHelp()
                        // qmllint enable unqualified
                    }
                }

                Item {
                    id: videoArea
                    objectName: "videoArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true

                    // 1. The picture.
                    Item {
                        id: pictureLayer
                        anchors.fill: parent
                        anchors.leftMargin: pc.pictureLeftInset

                        MpvVideoItem {
                            id: picture
                            objectName: "picture"
                            anchors.fill: parent
                            visible: !pc.isYoutube
                            engine: root.player ? root.player.engine : null
                            mirrored: root.player ? root.player.mirrored : false
                            quarterTurns: root.player ? root.player.rotation : 0
                            transform: Translate {
                                x: pc.pictureShiftX
                            }
                        }

                        Item {
                            id: youtubeSlot
                            objectName: "youtubeSlot"
                            visible: pc.isYoutube
                            // Inset 8 / 64 / 96 and, below, 88 when the video has
                            // notes (room for their telops) or 16; then 16:9 centred.
                            readonly property real bottomInset: youtubeNotes.count > 0 ? 88 : 16
                            readonly property real availW: Math.max(0, parent.width - 8 - 96)
                            readonly property real availH: Math.max(0, parent.height - 64 - bottomInset)

                            NotesByVideoModel {
                                id: youtubeNotes
                                database: root.services.database
                                videoId: pc.isYoutube && root.player && root.player.video ? root.player.video.id : 0 // qmllint disable type
                            }
                            width: Math.min(availW, availH * 16 / 9)
                            height: width * 9 / 16
                            x: 8 + (availW - width) / 2
                            y: 64 + (availH - height) / 2

                            // Made for a YouTube item only, and read by its
                            // address, so a local video neither loads the web
                            // engine's QML nor starts the engine.
                            Loader {
                                id: youtubeLoader
                                objectName: "youtubeLoader"
                                anchors.fill: parent
                                readonly property bool wanted: pc.isYoutube && root.player !== null
                                function follow() {
                                    if (!wanted)
                                        setSource("")
                                    else if (!item)
                                        setSource("qrc:/qt/qml/Tavlo/Player/Youtube/YoutubeEmbedView.qml",
                                                  { objectName: "youtubeView", controller: root.player, youtubeId: pc.youtubeId })
                                }
                                onWantedChanged: follow()
                                Component.onCompleted: follow()
                            }
                            // A new id goes to the same view, which loads the page for it.
                            Binding {
                                target: youtubeLoader.item
                                property: "youtubeId"
                                value: pc.youtubeId
                                when: youtubeLoader.item !== null
                            }
                        }

                        // Layers above the picture take their own presses, so
                        // a tap reaches this only where the picture shows.
                        TapHandler {
                            objectName: "pictureTap"
                            onTapped: pc.tapPicture()
                        }
                    }

                    // 2 - 5.
                    Item {
                        id: audioPlaceholderSlot
                        objectName: "audioPlaceholderSlot"
                        anchors.fill: parent
                        visible: root.player ? root.player.isAudioOnly : false
                        Loader {
                            anchors.fill: parent
                            active: parent.visible
                            sourceComponent: AudioWaveformPlaceholder {
                                objectName: "audioPlaceholder"
                                // qmllint disable unqualified
                                isPlaying: root.player ? root.player.isPlaying : false
                                // qmllint enable unqualified
                            }
                        }
                    }
                    Item {
                        id: restOverlaySlot
                        objectName: "restOverlaySlot"
                        anchors.fill: parent
                        visible: (root.player ? root.player.isResting : false) && pc.contentActive
                        // Made at the first rest, then kept.
                        Loader {
                            id: restOverlayLoader
                            property bool built: false
                            anchors.fill: parent
                            active: built || restOverlaySlot.visible
                            Connections {
                                target: restOverlaySlot
                                function onVisibleChanged() {
                                    if (restOverlaySlot.visible)
                                        restOverlayLoader.built = true;
                                }
                            }
                            sourceComponent: RestOverlay {
                                objectName: "restOverlay"
                                // qmllint disable unqualified
                                visible: restOverlaySlot.visible
                                remaining: root.player ? root.player.restRemaining : 0
                                onSkipRequested: root.player.skipRest()
                                // qmllint enable unqualified
                            }
                        }
                    }
                    Item {
                        id: abCountdownSlot
                        objectName: "abCountdownSlot"
                        anchors.fill: parent
                        visible: pc.contentActive
                        AbCountdownOverlay {
                            objectName: "abCountdownOverlay"
                            anchors.fill: parent
                            controller: root.player
                        }
                    }
                    Item {
                        id: practiceTimerSlot
                        objectName: "practiceTimerSlot"
                        anchors.fill: parent
                        Loader {
                            anchors.fill: parent
                            active: root.services.practice !== null && root.services.practice.timer !== null
                            sourceComponent: PracticeTimerOverlay {
                                objectName: "practiceTimerOverlay"
                                // qmllint disable unqualified
                                timer: root.services.practice.timer
                                trigger: root.services.practice.trigger
                                animationsEnabled: root.services.uiSettings ? root.services.uiSettings.animationsEnabled : true
                                badgeTop: pc.practiceBadgeTop
                                // qmllint enable unqualified
                            }
                        }
                    }

                    // The item shown cannot be played: said over the black
                    // picture. It takes no input, so back, next and the
                    // lists stay at hand.
                    Column {
                        objectName: "unplayableMessage"
                        anchors.centerIn: parent
                        width: Math.min(parent.width - 48, 640)
                        spacing: 8
                        visible: root.player !== null && root.player.playError.length > 0
                        Text {
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: "この動画は再生できません"
                            textFormat: Text.PlainText
                            color: "white"
                            font.pointSize: 20
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        Text {
                            objectName: "unplayableName"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: root.player ? root.player.playError : ""
                            textFormat: Text.PlainText
                            color: Qt.rgba(1, 1, 1, 0.75)
                            font.pointSize: 13
                            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        }
                    }

                    // 6. The tap hint of the hide mode.
                    TapHint {
                        id: tapHint
                        objectName: "tapHint"
                        visible: pc.showTapHint || tapHint.pressed
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 12
                    }

                    // 7. The top bar floating over the top edge while maximised.
                    // Made the first time it shows (the window maximised), then kept.
                    Loader {
                        id: floatingTopBarLoader
                        property bool built: false
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        visible: pc.topBarFloating
                        active: built || pc.topBarFloating
                        Component.onCompleted: if (pc.topBarFloating) built = true
                        Connections {
                            target: pc
                            function onLayoutChanged() {
                                if (pc.topBarFloating)
                                    floatingTopBarLoader.built = true;
                            }
                        }
                        sourceComponent: PlayerTopBar {
                            objectName: "floatingTopBar"
                            // qmllint disable unqualified
                            title: pc.title
                            hasQueue: pc.hasQueue
                            sidePanelOpen: pc.showSidePanel
                            isFavorite: pc.isFavorite
                            notesOpen: pc.showNotes
                            cameraOpen: pc.showCamera
                            listening: root.services.voiceListening
                            animationsEnabled: root.services.uiSettings ? root.services.uiSettings.animationsEnabled : true
                            isYoutube: pc.isYoutube
                            editLock: root.editLock
                            kiosk: root.kiosk
                            pageWidth: root.width
                            onBackRequested: pc.goBack()
                            onListRequested: pc.toggleSidePanel()
                            onFavoriteRequested: pc.toggleFavorite()
                            onNotesRequested: pc.toggleNotesPanel()
                            onCameraRequested: pc.toggleCameraPanel()
                            onVoiceRequested: pc.requestVoiceHelp()
                            // qmllint enable unqualified
                        }
                    }

                    // 8. The side panel over the left edge (narrow windows).
                    Item {
                        id: sidePanelOverlaySlot
                        objectName: "sidePanelOverlaySlot"
                        visible: pc.sidePanelOverlay
                        anchors.left: parent.left
                        anchors.top: parent.top
                        anchors.bottom: parent.bottom
                        width: Math.min(364, parent.width * 0.8)
                        Loader {
                            anchors.fill: parent
                            active: parent.visible && root.player !== null
                            sourceComponent: sidePanelComponent
                            onLoaded: (item as PlaylistSidePanel).overlay = true
                        }
                    }

                    // 9 - 10. The camera box and its layout toggle.
                    // The box keeps one identity while the panel is open:
                    // a change of layout only moves its slot.
                    Item {
                        id: cameraSlot
                        objectName: "cameraSlot"
                        visible: pc.showCamera
                        x: pc.cameraBox.x
                        y: pc.cameraBox.y
                        width: pc.cameraBox.width
                        height: pc.cameraBox.height
                        // Presses on the box stay with it: they never reach the picture beneath.
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.AllButtons
                        }
                        Loader {
                            anchors.fill: parent
                            active: pc.showCamera && root.services.cameraPip !== null && root.player !== null
                            sourceComponent: CameraPip {
                                objectName: "cameraPip"
                                // qmllint disable unqualified
                                services: root.services.cameraPip
                                player: root.player
                                aspectRatio: pc.aspect
                                onCloseRequested: pc.closeCameraPanel()
                                // qmllint enable unqualified
                            }
                        }
                    }
                    Item {
                        id: layoutToggleSlot
                        objectName: "layoutToggleSlot"
                        visible: pc.showCamera
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: pc.layoutToggleTop
                        width: childrenRect.width
                        height: childrenRect.height
                        LayoutModeToggleButton {
                            page: pc
                        }
                    }

                    // 11 - 16.
                    Item {
                        id: metronomeVisualizerSlot
                        objectName: "metronomeVisualizerSlot"
                        anchors.fill: parent
                        visible: !pc.isYoutube
                        MetronomeVisualizer {
                            objectName: "metronomeVisualizer"
                            anchors.fill: parent
                            controller: root.player
                            uiSettings: root.services.uiSettings
                        }
                    }
                    Item {
                        id: abGuideSlot
                        objectName: "abGuideSlot"
                        anchors.fill: parent
                        visible: pc.contentActive
                        AbGuideOverlay {
                            objectName: "abGuideOverlay"
                            anchors.fill: parent
                            picker: abPicker
                        }
                    }
                    Item {
                        id: memoTelopSlot
                        objectName: "memoTelopSlot"
                        visible: !pc.isYoutube || pc.contentActive
                        readonly property real stripWidth: Math.max(0, parent.width - 16 - 96)
                        width: Math.min(720, stripWidth)
                        height: childrenRect.height
                        x: 16 + (stripWidth - width) / 2
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 24
                        MemoTelopOverlay {
                            objectName: "memoTelop"
                            width: parent.width
                            controller: root.player
                            database: root.services.database
                        }
                    }
                    Item {
                        id: metronomeFabSlot
                        objectName: "metronomeFabSlot"
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 16
                        width: childrenRect.width
                        height: childrenRect.height
                        MetronomeFab {
                            objectName: "metronomeFab"
                            controller: root.player
                            uiSettings: root.services.uiSettings
                        }
                    }
                    Item {
                        id: voiceFeedbackSlot
                        objectName: "voiceFeedbackSlot"
                        anchors.fill: parent
                        enabled: false
                        VoiceFeedbackOverlay {
                            objectName: "voiceFeedbackOverlay"
                            anchors.fill: parent
                            status: voiceStatus
                        }
                    }
                    Item {
                        id: wakeOverlaySlot
                        objectName: "wakeOverlaySlot"
                        anchors.fill: parent
                        enabled: false
                        WakeAttentionOverlay {
                            id: wakeOverlay
                            objectName: "wakeOverlay"
                            anchors.fill: parent
                        }
                        Connections {
                            target: root.services
                            function onWakeDetected() {
                                wakeOverlay.wake();
                            }
                            function onCommandRecognized(command: int) {
                                wakeOverlay.resolve(command);
                            }
                        }
                    }

                    // Files dropped on the video area join the page's playlist.
                    Loader {
                        objectName: "dropTargetLoader"
                        anchors.fill: parent
                        active: pc.dropTargetEnabled && root.library !== null
                        sourceComponent: DropTargetArea {
                            // qmllint disable unqualified
                            repository: root.library
                            playlistId: pc.playlistId
                            // qmllint enable unqualified
                        }
                    }
                }

                // The controls region: its height follows the chosen bar.
                Item {
                    id: controlsRegion
                    objectName: "controlsRegion"
                    Layout.fillWidth: true
                    Layout.preferredHeight: pc.fullBarShown ? fullBarSlot.implicitHeight
                                          : pc.minimalBarShown ? minimalBarSlot.implicitHeight : 0
                    clip: true

                    Behavior on Layout.preferredHeight {
                        NumberAnimation {
                            duration: 180
                            easing.type: Easing.OutCubic
                        }
                    }

                    HoverHandler {
                        onHoveredChanged: hovered ? pc.pointerEnteredControls() : pc.pointerLeftControls()
                    }
                    PointHandler {
                        id: controlsPress
                        acceptedButtons: Qt.AllButtons
                    }

                    // The full bar is built with the page, the minimal one the
                    // first time it shows; both are then kept, so switching
                    // between them only changes which one shows.
                    Item {
                        id: fullBarSlot
                        objectName: "fullBarSlot"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        visible: pc.fullBarShown
                        implicitHeight: fullBarLoader.item ? (fullBarLoader.item as Item).implicitHeight : 0
                        height: implicitHeight

                        Loader {
                            id: fullBarLoader
                            anchors.fill: parent
                            active: root.player !== null
                            sourceComponent: FullControlsBar {
                                objectName: "fullControlsBar"
                                // qmllint disable unqualified
                                controller: root.player
                                picker: abPicker
                                rubyMode: pc.controlsRubyMode
                                tipsEnabled: root.tipsEnabled
                                showTakes: pc.showCamera && root.services.cameraPip !== null
                                takeStrip: takeStripComponent
                                onReasonRequested: text => pageSnackbar.show(text, 3000)
                                // qmllint enable unqualified
                            }
                        }
                    }

                    Item {
                        id: minimalBarSlot
                        objectName: "minimalBarSlot"
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.top: parent.top
                        visible: pc.minimalBarShown
                        implicitHeight: minimalBarLoader.item ? (minimalBarLoader.item as Item).implicitHeight : 0
                        height: implicitHeight

                        Loader {
                            id: minimalBarLoader
                            property bool built: false
                            anchors.fill: parent
                            // Kept once asked for. The latch follows the flag, not
                            // `loaded`: loading runs inside the evaluation of `active`.
                            active: root.player !== null && (built || pc.minimalBarShown)

                            Connections {
                                target: pc
                                function onMinimalBarShownChanged() {
                                    if (pc.minimalBarShown)
                                        minimalBarLoader.built = true;
                                }
                            }
                            sourceComponent: MinimalControlsBar {
                                objectName: "minimalControlsBar"
                                // qmllint disable unqualified
                                controller: root.player
                                picker: abPicker
                                rubyMode: pc.controlsRubyMode
                                tipsEnabled: root.tipsEnabled
                                // qmllint enable unqualified
                            }
                        }
                    }
                }
            }
        }
    }

    // The take strips above the seek row while the camera panel is open.
    Component {
        id: takeStripComponent
        RecordingChunkBalloons {
            objectName: "recordingChunkBalloons"
            // qmllint disable unqualified
            services: root.services.cameraPip
            controller: root.player
            videoId: root.player && root.player.video ? root.player.video.id : undefined
            duration: root.player ? root.player.duration : 0
            // qmllint enable unqualified
        }
    }

    // The queue beside the video or over its left edge.
    Component {
        id: sidePanelComponent
        PlaylistSidePanel {
            objectName: "playlistSidePanel"
            // qmllint disable unqualified
            controller: root.player
            repository: root.library
            editLock: root.editLock
            playlistId: pc.playlistId
            syncButton: root.videoSyncButton
            onCloseRequested: pc.closeSidePanel()
            // qmllint enable unqualified
        }
    }

    // Made the first time it is asked for (its command cards are many), then kept.
    Loader {
        id: voiceHelpLoader
        active: false
        sourceComponent: VoiceHelpDialog {
            objectName: "voiceHelpDialog"
            // qmllint disable unqualified
            parent: root.Overlay.overlay
            status: voiceStatus
            database: root.services.database
            // qmllint enable unqualified
        }
    }

    // Why a greyed control does nothing, for 3 s.
    Snackbar {
        id: pageSnackbar
        objectName: "pageSnackbar"
    }

    // A failed write is said once; playing goes on.
    Connections {
        target: root.player
        function onSaveFailed(message: string) {
            pageSnackbar.show(message, 3000);
        }
    }
}
