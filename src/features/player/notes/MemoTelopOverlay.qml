import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.Notes

// qmllint disable unqualified

// The memo passed last, as a telop for 5 s after its time. It follows the
// player's position by the whole second itself; a new memo fades and slides
// in while the old one fades out.
Item {
    id: overlay

    required property PlayerController controller
    required property QtObject database
    readonly property alias telop: telop

    implicitWidth: parent ? parent.width : 0
    implicitHeight: current.implicitHeight

    MemoTelopController {
        id: telop
        player: overlay.controller
        database: overlay.database
        onTelopChanged: overlay.swap()
    }

    property bool useA: true
    function swap() {
        const incoming = useA ? bubbleB : bubbleA
        const outgoing = useA ? bubbleA : bubbleB
        useA = !useA
        incoming.key = telop.telopKey
        incoming.text = telop.telopText
        outgoing.shown = false
        incoming.shown = telop.showing
    }
    readonly property Item current: useA ? bubbleA : bubbleB

    component Slot: TelopBubble {
        id: slot
        property string key: "telop-empty"
        property bool shown: false
        objectName: key
        anchors.horizontalCenter: parent.horizontalCenter
        y: shown ? 0 : height / 4
        opacity: shown ? 1 : 0
        visible: opacity > 0
        width: Math.min(implicitWidth, overlay.width)
        Behavior on opacity {
            NumberAnimation {
                duration: 220
                easing.type: slot.shown ? Easing.OutQuad : Easing.InQuad
            }
        }
        Behavior on y {
            NumberAnimation {
                duration: 220
                easing.type: Easing.OutQuad
            }
        }
    }

    Slot {
        id: bubbleA
    }
    Slot {
        id: bubbleB
    }

    Component.onCompleted: swap()
}
