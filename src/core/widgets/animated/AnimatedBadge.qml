pragma ComponentBehavior: Bound
import QtQuick
import Qt.labs.lottieqt 1.0
import Tavlo.Theme
import Tavlo.Animated

// A badge that plays its Lottie animation file, repeating, in a size x size
// box; while the file is not known yet, cannot be loaded or cannot be played,
// its icon moves by `motion` instead. With animations off it is the icon,
// still. BadgeState decides which of the three is shown.
Item {
    id: badge

    required property bool animationsEnabled
    // "assets/animations/congrats.json": a path in the program's resources
    // (or an absolute file path).
    required property string animationFile
    property string icon: "emoji_events_rounded"
    property real size: 96
    property color color: "#FFC107"
    property int motion: BadgeMotion.pulse

    readonly property int display: badgeState.display

    implicitWidth: badgeState.boxSize
    implicitHeight: badgeState.boxSize

    BadgeState {
        id: badgeState

        animationsEnabled: badge.animationsEnabled
        animationFile: badge.animationFile
        motion: badge.motion
        size: badge.size
    }

    MaterialIcon {
        objectName: "badgeStillIcon"
        anchors.centerIn: parent
        visible: badgeState.display === BadgeState.Still
        name: badge.icon
        size: badge.size
        color: badge.color
    }

    // Each part is built only while it is shown, by a Repeater of zero or one
    // (Qt 6.4's Loader cannot build the components of a bound file).
    Item {
        objectName: "badgeFileHost"
        anchors.centerIn: parent
        width: badge.size
        height: badge.size

        Repeater {
            model: badgeState.display === BadgeState.File ? 1 : 0
            delegate: fileAnimationComponent
        }
    }

    Item {
        objectName: "badgeMotionHost"
        anchors.centerIn: parent
        width: badgeState.boxSize
        height: badgeState.boxSize

        Repeater {
            model: badgeState.display === BadgeState.Drawn ? 1 : 0
            delegate: drawnMotionComponent
        }
    }

    Component {
        id: fileAnimationComponent

        LottieAnimation {
            id: badgePlayer

            objectName: "badgeAnimation"
            anchors.centerIn: parent
            width: badgeState.asset.frameWidth > 0 ? badgeState.asset.frameWidth : badge.size
            height: badgeState.asset.frameHeight > 0 ? badgeState.asset.frameHeight : badge.size
            scale: Math.min(badge.size / width, badge.size / height)
            source: badgeState.asset.source
            loops: LottieAnimation.Infinite
            // Started by AnimationAsset.startPlayback rather than by autoPlay,
            // which can leave Qt Lottie 6.4 stuck on its first frames.
            autoPlay: false
            quality: LottieAnimation.HighQuality
            onStatusChanged: {
                if (status === LottieAnimation.Ready)
                    badgeState.asset.startPlayback(badgePlayer);
                else if (status === LottieAnimation.Error)
                    badgeState.animationFailed();
            }
        }
    }

    Component {
        id: drawnMotionComponent

        Item {
            objectName: "badgeMotion"
            anchors.fill: parent

            Repeater {
                model: badge.motion === BadgeMotion.ripple ? 3 : 0

                Rectangle {
                    required property int index

                    objectName: "badgeRing"
                    anchors.centerIn: parent
                    width: badgeState.ringDiameters[index]
                    height: width
                    radius: width / 2
                    color: "transparent"
                    border.width: 2
                    border.color: badge.color
                    opacity: badgeState.ringOpacities[index]
                }
            }

            // Lifted in the page's vertical, turned and scaled about its centre.
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: -badgeState.iconLift
                width: badge.size
                height: badge.size

                MaterialIcon {
                    objectName: "badgeMotionIcon"
                    anchors.centerIn: parent
                    name: badge.icon
                    size: badge.size
                    color: badge.color
                    scale: badgeState.iconScale
                    rotation: badgeState.iconRotation
                }
            }

            SequentialAnimation {
                objectName: "badgeSwingClock"
                running: badgeState.clocksRunning
                loops: Animation.Infinite

                NumberAnimation {
                    target: badgeState
                    property: "swing"
                    from: 0
                    to: 1
                    duration: badgeState.swingDuration
                }
                NumberAnimation {
                    target: badgeState
                    property: "swing"
                    from: 1
                    to: 0
                    duration: badgeState.swingDuration
                }
            }

            NumberAnimation {
                objectName: "badgeRippleClock"
                target: badgeState
                property: "ripple"
                from: 0
                to: 1
                duration: badgeState.rippleDuration
                loops: Animation.Infinite
                running: badgeState.clocksRunning
            }
        }
    }
}
