import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.MetronomeUi
import Tavlo.Settings

// qmllint disable unqualified

// The beat over the video while the metronome beats: a swinging pendulum
// (analog), a pulsing dot (digital) or nothing (hidden). It takes no input.
Item {
    id: visualizer

    required property PlayerController controller
    property UiSettings uiSettings: null
    readonly property alias looks: looks

    MetronomeLooks {
        id: looks
        controller: visualizer.controller
        uiSettings: visualizer.uiSettings
    }

    Loader {
        objectName: "metronomeVisual"
        anchors.centerIn: parent
        active: looks.visual !== MetronomeLooks.NoVisual
        sourceComponent: looks.visual === MetronomeLooks.Pendulum ? pendulum : pulse
    }

    Component {
        id: pendulum
        Rectangle {
            objectName: "analogPendulum"
            width: 140
            height: 100
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.45)
            Rectangle {
                id: rod
                x: (parent.width - width) / 2
                y: parent.height - height - 6
                width: 6
                height: 80
                radius: 3
                color: "#FFC107"
                border.width: 2
                border.color: Qt.rgba(1, 0.76, 0.03, 0.35)
                transformOrigin: Item.Bottom
                rotation: looks.beat ? 21.6 : -21.6
                Behavior on rotation {
                    NumberAnimation {
                        duration: 200
                        easing.type: Easing.InOutQuad
                    }
                }
            }
        }
    }

    Component {
        id: pulse
        Item {
            width: 80
            height: 80
            Rectangle {
                id: glow
                anchors.centerIn: dot
                width: dot.width + 24
                height: width
                radius: width / 2
                color: "#4CAF50"
                opacity: looks.beat ? 0.25 : 0
            }
            Rectangle {
                id: dot
                objectName: "digitalPulse"
                anchors.centerIn: parent
                width: looks.beat ? 80 : 50
                height: width
                radius: width / 2
                color: "#4CAF50"
                opacity: looks.beat ? 0.85 : 0.25
                Behavior on width {
                    NumberAnimation {
                        duration: 80
                        easing.type: Easing.OutQuad
                    }
                }
                Behavior on opacity {
                    NumberAnimation {
                        duration: 80
                        easing.type: Easing.OutQuad
                    }
                }
            }
        }
    }
}
