import QtQuick
import Tavlo.Animated

// Makes its child grow and shrink about its centre while `active` and
// animations are on: the scale goes from minimumScale to maximumScale and back
// over `duration` milliseconds each way. Otherwise the child shows unchanged.
// The child keeps its own size; the pulse takes the size of its children.
Item {
    id: pulse

    required property bool animationsEnabled
    property bool active: false
    // Taken once, when the pulse is created.
    property int duration: 900
    property real minimumScale: 1
    property real maximumScale: 1.1
    default property alias content: holder.data

    readonly property real currentScale: pulseState.scale
    readonly property bool running: pulseState.running

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    PulseState {
        id: pulseState

        animationsEnabled: pulse.animationsEnabled
        active: pulse.active
        duration: pulse.duration
        minimumScale: pulse.minimumScale
        maximumScale: pulse.maximumScale
    }

    Item {
        id: holder

        objectName: "pulseHolder"
        width: pulse.width
        height: pulse.height
        scale: pulseState.scale
    }

    SequentialAnimation {
        objectName: "pulseClock"
        running: pulseState.running
        loops: Animation.Infinite

        NumberAnimation {
            target: pulseState
            property: "progress"
            from: 0
            to: 1
            duration: pulseState.clockDuration
        }
        NumberAnimation {
            target: pulseState
            property: "progress"
            from: 1
            to: 0
            duration: pulseState.clockDuration
        }
    }
}
