import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.Controls
import Tavlo.Voice.Tips

// The playback row: start, -10 s, play/pause, +10 s and the A-B pick button
// in the centre; the speed slider in the left side box and the volume on the
// right. Each control carries its voice tip.
// Properties: controller, picker (required), compact, tipsEnabled.
Item {
    id: row

    required property PlayerController controller
    required property AbPickController picker
    property bool compact: false
    property bool tipsEnabled: true

    readonly property real navSide: compact ? 50 : 68
    readonly property real playSize: compact ? 58 : 80
    readonly property real sideWidth: ControlsLogic.sideWidth(width, compact)
    readonly property bool active: controller.isPlaying || controller.isResting
                                   || (controller.abCountdown !== undefined && controller.abCountdown !== null)

    implicitHeight: playSize
    implicitWidth: 684

    Row {
        anchors.centerIn: parent
        VoiceCommandTip {
            anchors.verticalCenter: parent.verticalCenter
            width: row.navSide; height: row.navSide
            tipsEnabled: row.tipsEnabled
            commands: [VoiceCommand.restart]
            NavButton {
                objectName: "startButton"
                anchors.fill: parent
                size: row.navSide; iconName: "first_page"; text: "最初から"
                onClicked: row.controller.seekToStart()
            }
        }
        Item { width: 5; height: 1 }
        VoiceCommandTip {
            anchors.verticalCenter: parent.verticalCenter
            width: row.navSide; height: row.navSide
            tipsEnabled: row.tipsEnabled
            commands: [VoiceCommand.seekBack10]
            NavButton {
                objectName: "back10Button"
                anchors.fill: parent
                size: row.navSide; iconName: "replay_10"; text: "10秒戻る"
                onClicked: row.controller.seekRelative(-10000)
            }
        }
        Item { width: 7; height: 1 }
        VoiceCommandTip {
            objectName: "playPauseTip"
            anchors.verticalCenter: parent.verticalCenter
            width: row.playSize; height: row.playSize
            tipsEnabled: row.tipsEnabled
            commands: [VoiceCommand.play, VoiceCommand.stop]
            PlayPauseButton {
                objectName: "playPauseButton"
                anchors.fill: parent
                size: row.playSize
                active: row.active
                onClicked: row.controller.togglePlay()
            }
        }
        Item { width: 7; height: 1 }
        VoiceCommandTip {
            anchors.verticalCenter: parent.verticalCenter
            width: row.navSide; height: row.navSide
            tipsEnabled: row.tipsEnabled
            commands: [VoiceCommand.seekForward10]
            NavButton {
                objectName: "forward10Button"
                anchors.fill: parent
                size: row.navSide; iconName: "forward_10"; text: "10秒進む"
                onClicked: row.controller.seekRelative(10000)
            }
        }
        Item { width: 10; height: 1 }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 1; height: 0.7 * row.navSide
            color: Qt.rgba(1, 1, 1, 0.24)
        }
        Item { width: 10; height: 1 }
        VoiceCommandTip {
            objectName: "abPickTip"
            anchors.verticalCenter: parent.verticalCenter
            width: row.navSide; height: row.navSide
            tipsEnabled: row.tipsEnabled
            commands: [VoiceCommand.fromHere, VoiceCommand.toHere, VoiceCommand.clearAb]
            AbPickButton {
                objectName: "abPickButton"
                anchors.fill: parent
                size: row.navSide
                picker: row.picker
            }
        }
    }

    VoiceCommandTip {
        objectName: "speedTip"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        width: row.sideWidth
        tipsEnabled: row.tipsEnabled
        commands: [VoiceCommand.faster, VoiceCommand.slower, VoiceCommand.speedReset]
        SpeedSlider {
            objectName: "speedControl"
            anchors.fill: parent
            compact: row.compact
            speed: row.controller.speed
            onChangeRequested: s => row.controller.setSpeed(s)
            onResetRequested: row.controller.setSpeed(1.0)
        }
    }

    VolumeControl {
        objectName: "volumeControl"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: row.sideWidth
        showCaption: row.sideWidth >= 110 && !row.compact
        value: row.controller.volume
        onChangeRequested: v => row.controller.setVolume(v)
    }
}
