import QtQuick
import Tavlo.Animated
import Tavlo.Player.Controller
import Tavlo.Player.MetronomeUi
import Tavlo.Settings

// The round metronome button over the video: amber with the tempo when on,
// dark when off; its icon swings with the visual beat and the whole button
// pulses while beating. A tap opens the metronome's settings.
Item {
    id: fab

    required property PlayerController controller
    property UiSettings uiSettings: null
    readonly property alias looks: looks
    readonly property alias settingsDialog: dialog
    readonly property alias tapSheet: sheet

    implicitWidth: 64
    implicitHeight: 64

    MetronomeLooks {
        id: looks
        controller: fab.controller
        uiSettings: fab.uiSettings
    }

    AnimatedPulse {
        id: pulse
        objectName: "metronomeFabPulse"
        anchors.fill: parent
        animationsEnabled: fab.uiSettings ? fab.uiSettings.animationsEnabled : true
        active: looks.beating
        duration: 900
        maximumScale: 1.1

        Rectangle {
            id: circle
            objectName: "metronomeFabCircle"
            width: 64
            height: 64
            radius: 32
            color: looks.fabColor

            AnimatedMetronomeIcon {
                objectName: "metronomeFabIcon"
                anchors.centerIn: parent
                size: 36
                color: looks.iconColor
                beat: looks.beat
                active: looks.beating
                swingDuration: 250
            }

            Text {
                objectName: "metronomeFabBpm"
                visible: looks.on
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 3
                text: String(looks.bpm)
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 11
                font.bold: true
            }

            TapHandler {
                onTapped: dialog.open()
            }
        }
    }

    MetronomeSettingsDialog {
        id: dialog
        objectName: "metronomeSettingsDialog"
        looks: looks
        onTapSyncRequested: sheet.open()
    }

    MetronomeTapSyncSheet {
        id: sheet
        objectName: "metronomeTapSyncSheet"
        controller: fab.controller
    }
}
