import QtQuick
import Tavlo.Voice.Ui

// The wake overlay: over a dimmed picture, a comic speech bubble asks
// "なあに？" after the wake word, then shows the understood command with a
// burst of stars and closes. WakeOverlayController decides the phases and
// the timing; this file runs the three animations it asks for. It takes no
// pointer input.
//
// Intents: wake() and resolve(commandId), from the recogniser's events.
Item {
    id: overlay

    readonly property alias logic: ctrl
    property real appearT: 0
    property real closeT: 0
    property real burstT: 0
    readonly property int phase: ctrl.phase

    function wake() {
        ctrl.wake();
    }
    function resolve(commandId: int) {
        ctrl.resolve(commandId);
    }

    enabled: false
    visible: ctrl.phase !== WakeOverlayController.Idle

    WakeOverlayController {
        id: ctrl
        onAppearStarted: appearAnim.restart()
        onCloseReset: {
            closeAnim.stop();
            overlay.closeT = 0;
        }
        onCloseStarted: closeAnim.restart()
        onBurstStarted: burstAnim.restart()
    }

    NumberAnimation {
        id: appearAnim
        target: overlay
        property: "appearT"
        from: 0
        to: 1
        duration: 240
    }
    NumberAnimation {
        id: closeAnim
        target: overlay
        property: "closeT"
        from: 0
        to: 1
        duration: 260
        onFinished: ctrl.closeAnimationFinished()
    }
    NumberAnimation {
        id: burstAnim
        target: overlay
        property: "burstT"
        from: 0
        to: 1
        duration: 600
    }

    Rectangle {
        objectName: "wakeBackdrop"
        anchors.fill: parent
        color: "black"
        opacity: ctrl.backdropOpacity(ctrl.phase, overlay.appearT, overlay.closeT)
    }

    Item {
        id: bubble
        objectName: "wakeBubble"
        anchors.centerIn: parent
        width: 320
        height: 220
        scale: ctrl.bubbleScale(ctrl.phase, overlay.appearT, overlay.closeT)

        WakeBubbleShape {
            anchors.fill: parent
            color: ctrl.bubbleColor
        }

        // The body inset 28 left and right, 26 at the top, 50 at the bottom.
        Item {
            x: 28
            y: 26
            width: parent.width - 56
            height: parent.height - 76

            Column {
                anchors.centerIn: parent
                width: parent.width
                spacing: 6

                Text {
                    objectName: "wakeSymbol"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: ctrl.symbol
                    textFormat: Text.PlainText
                    font.family: "Noto Color Emoji"
                    font.pixelSize: 56
                }
                Item {
                    width: parent.width
                    height: label.implicitHeight

                    // The label's shadow: black at 20 %, one point down.
                    Text {
                        y: 1
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: label.text
                        textFormat: Text.PlainText
                        font: label.font
                        lineHeight: 1.1
                        wrapMode: Text.Wrap
                        color: Qt.rgba(0, 0, 0, 0.2)
                    }
                    Text {
                        id: label
                        objectName: "wakeLabel"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: ctrl.label
                        textFormat: Text.PlainText
                        font.pixelSize: ctrl.showsCommand ? 24 : 32
                        font.weight: Font.Black
                        lineHeight: 1.1
                        wrapMode: Text.Wrap
                        color: "#333333"
                    }
                }
            }
        }
    }

    StarBurst {
        objectName: "wakeStarBurst"
        anchors.centerIn: parent
        width: 420
        height: 420
        visible: ctrl.phase === WakeOverlayController.Resolved
        progress: overlay.burstT
    }
}
