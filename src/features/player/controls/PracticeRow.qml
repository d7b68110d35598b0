import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.Controls
import Tavlo.Voice.Tips

// The practice row: loop group on the left; rest, mirror and rotate on the
// right. Mirror and rotate are greyed for a YouTube video and then report
// why through reasonRequested.
// Properties: controller (required), rubyMode, tipsEnabled.
// Signal: reasonRequested(text).
Item {
    id: row

    required property PlayerController controller
    property int rubyMode: 0
    property bool tipsEnabled: true
    signal reasonRequested(string text)

    readonly property bool youtube: ControlsLogic.isYoutubeVideo(controller.video)

    implicitHeight: Math.max(left.implicitHeight, right.implicitHeight)
    implicitWidth: left.implicitWidth + right.implicitWidth + 16

    component GroupLabel: Text {
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.54)
        font.pointSize: 10
        font.weight: Font.Medium
    }

    Row {
        id: left
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        spacing: 5
        GroupLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: ControlsLogic.caption("loop", row.rubyMode)
        }
        VoiceCommandTip {
            objectName: "loopTip"
            anchors.verticalCenter: parent.verticalCenter
            tipsEnabled: row.tipsEnabled
            commands: [VoiceCommand.loopNone, VoiceCommand.loopOne, VoiceCommand.loopAll]
            LoopGroup {
                loopMode: row.controller.loopMode
                rubyMode: row.rubyMode
                onChangeRequested: mode => row.controller.setLoopMode(mode)
            }
        }
    }

    Row {
        id: right
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        GroupLabel {
            anchors.verticalCenter: parent.verticalCenter
            text: ControlsLogic.caption("rest", row.rubyMode)
        }
        Item { width: 5; height: 1 }
        RestDropdown {
            anchors.verticalCenter: parent.verticalCenter
            restSeconds: row.controller.restSeconds
            onChangeRequested: seconds => row.controller.setRestSeconds(seconds)
        }
        Item { width: 8; height: 1 }
        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 24; color: Qt.rgba(1, 1, 1, 0.12) }
        Item { width: 8; height: 1 }
        VoiceCommandTip {
            objectName: "mirrorTip"
            anchors.verticalCenter: parent.verticalCenter
            tipsEnabled: row.tipsEnabled
            commands: row.youtube ? [] : [VoiceCommand.mirror]
            PillButton {
                objectName: "mirrorToggle"
                rightInset: 3
                rightPadding: 12
                text: ControlsLogic.caption("mirror", row.rubyMode)
                iconName: "flip"
                selected: row.controller.mirrored
                selectedColor: "#FF7B54"
                available: !row.youtube
                disabledReason: "YouTube 動画では「左右反転」は使えません"
                onActivated: row.controller.toggleMirror()
                onReasonRequested: text => row.reasonRequested(text)
            }
        }
        Item { width: 4; height: 1 }
        PillButton {
            objectName: "rotateButton"
            anchors.verticalCenter: parent.verticalCenter
            rightInset: 3
            rightPadding: 12
            text: ControlsLogic.caption("rotate", row.rubyMode)
            iconName: "rotate_90_degrees_cw"
            selected: row.controller.rotation !== 0
            selectedColor: "#FF7B54"
            available: !row.youtube
            disabledReason: "YouTube 動画では「回転」は使えません"
            onActivated: row.controller.rotateQuarter()
            onReasonRequested: text => row.reasonRequested(text)
        }
    }
}
