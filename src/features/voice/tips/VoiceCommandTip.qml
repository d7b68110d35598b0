import QtQuick
import QtQuick.Controls
import Tavlo.Voice.Tips

// VoiceCommandTip: wraps one control and, while the command-tips setting is
// on and `commands` is not empty, shows above it a speech bubble with the
// spoken phrases of those commands when the pointer enters the control or the
// control is long-pressed; the bubble goes when the pointer leaves or 5 s
// after it was shown. Taps and drags still reach the control.
//
// Properties:
//   commands: list of VoiceCommand values (VoiceCommand.play, ...), in order.
//   tipsEnabled: the command-tips setting (bind UiSettings.voiceCommandTipsEnabled).
//   logic (read-only): the VoiceTipController deciding for this tip.
// Child: the one control, given as the tip's child; it should fill the tip
// (anchors.fill: parent). The tip's implicit size is the control's.
Item {
    id: tip

    property var commands: []
    property bool tipsEnabled: true
    default property alias content: holder.data
    readonly property alias logic: logic
    readonly property Item control: holder.children.length > 0 ? holder.children[0] : null

    implicitWidth: control ? control.implicitWidth : 0
    implicitHeight: control ? control.implicitHeight : 0

    function showTip() {
        logic.show(tip.Window.window !== null && tip.visible && tip.width > 0 && tip.height > 0);
    }

    VoiceTipController {
        id: logic
        commands: tip.commands
        tipsEnabled: tip.tipsEnabled
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    // On the tip itself, the control's parent: the control takes presses,
    // taps and drags as usual, and handlers of a parent still see them.
    // Neither handler takes a grab that would keep them from the control.
    HoverHandler {
        objectName: "voiceTipHover"
        enabled: logic.active
        onHoveredChanged: hovered ? tip.showTip() : logic.hide(false)
    }
    TapHandler {
        objectName: "voiceTipLongPress"
        enabled: logic.active
        gesturePolicy: TapHandler.DragThreshold
        grabPermissions: PointerHandler.ApprovesTakeOverByAnything
        onLongPressed: tip.showTip()
    }

    Component.onDestruction: logic.hide(true)

    SpeechBubble {
        id: bubble
        objectName: "voiceTipBubble"
        parent: tip.Overlay.overlay
        lines: logic.lines
        lineParts: logic.lineParts
        showing: logic.shown
        dropAtOnce: logic.hideImmediately
        z: 1000

        property point anchorPoint: Qt.point(0, 0)
        readonly property point placement: logic.bubblePlacement(parent ? parent.width : 0,
                                                                              parent ? parent.height : 0,
                                                                              anchorPoint)
        x: placement.x
        y: (parent ? parent.height : 0) - placement.y - height

        Connections {
            target: logic
            function onShownChanged() {
                if (logic.shown)
                    bubble.anchorPoint = tip.mapToItem(null, tip.width / 2, 0);
            }
        }
    }
}
