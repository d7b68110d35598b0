import QtQuick
import Tavlo.Theme
import Tavlo.Voice.Ui

// The listening dot: a small pulsing ear in the lower left corner of the
// video area, there exactly while its setting is on and voice control is
// enabled and available. It is made anew each time it shows, so its pulse
// starts from 0. It takes no pointer input.
Item {
    id: overlay

    required property VoiceStatus status

    enabled: false

    Loader {
        objectName: "listeningDotLoader"
        x: 14
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        active: overlay.status.dotShown
        sourceComponent: ListeningDot {}
    }

    component ListeningDot: Rectangle {
        id: dot
        objectName: "listeningDot"

        property real t: 0

        width: 26
        height: 26
        radius: 13
        color: Qt.rgba(0, 0, 0, 0.45)
        border.width: 1.2
        border.color: Qt.rgba(1, 1, 1, 0.45 + 0.35 * dot.t)

        SequentialAnimation {
            running: true
            loops: Animation.Infinite
            NumberAnimation {
                target: dot
                property: "t"
                from: 0
                to: 1
                duration: 1400
            }
            NumberAnimation {
                target: dot
                property: "t"
                from: 1
                to: 0
                duration: 1400
            }
        }

        MaterialIcon {
            anchors.centerIn: parent
            name: "hearing"
            size: 14
            color: Qt.rgba(1, 1, 1, 0.85)
        }
    }
}
