pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.lottieqt 1.0
import Tavlo.Animated

// Lays a looping Lottie animation over its child (an AnimatedPulse, say),
// centred on it and free to overflow it, while `active` and animations are on
// and the file has loaded. The animation takes no pointer input: taps reach
// the child. A file the player refuses is logged and leaves the child alone.
// The child keeps its own size; the overlay takes the size of its children.
Item {
    id: overlay

    required property bool animationsEnabled
    property bool active: false
    // "assets/animations/listening.json": a path in the program's resources
    // (or an absolute file path).
    required property string animationFile
    property real animationOpacity: 0.5
    property real animationSize: 64
    default property alias content: holder.data

    readonly property bool showingAnimation: overlayState.showAnimation

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    ActiveOverlayState {
        id: overlayState

        animationsEnabled: overlay.animationsEnabled
        active: overlay.active
        animationFile: overlay.animationFile
    }

    Item {
        id: holder

        width: overlay.width
        height: overlay.height
    }

    // Each part is built only while it is shown, by a Repeater of zero or one
    // (Qt 6.4's Loader cannot build the components of a bound file).
    Item {
        objectName: "overlayHost"
        anchors.centerIn: parent
        width: overlay.animationSize
        height: overlay.animationSize
        z: 1
        enabled: false

        Repeater {
            model: overlayState.showAnimation ? 1 : 0
            delegate: overlayAnimationComponent
        }
    }

    Component {
        id: overlayAnimationComponent

        LottieAnimation {
            id: overlayPlayer

            objectName: "overlayAnimation"
            anchors.centerIn: parent
            width: overlayState.asset.frameWidth > 0 ? overlayState.asset.frameWidth : overlay.animationSize
            height: overlayState.asset.frameHeight > 0 ? overlayState.asset.frameHeight : overlay.animationSize
            scale: Math.min(overlay.animationSize / width, overlay.animationSize / height)
            opacity: overlay.animationOpacity
            source: overlayState.asset.source
            loops: LottieAnimation.Infinite
            // Started by AnimationAsset.startPlayback rather than by autoPlay,
            // which can leave Qt Lottie 6.4 stuck on its first frames.
            autoPlay: false
            quality: LottieAnimation.HighQuality
            onStatusChanged: {
                if (status === LottieAnimation.Ready)
                    overlayState.asset.startPlayback(overlayPlayer);
                else if (status === LottieAnimation.Error)
                    overlayState.animationFailed();
            }
        }
    }
}
