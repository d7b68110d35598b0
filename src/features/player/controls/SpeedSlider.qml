import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Player.Controls

// SpeedSlider: normal speed at 70 % of the track, 0.2 at the left end and
// 2.0 at the right, in steps of 0.05; a reset back to 1.0 that is inert at
// normal speed. Full form (turtle, caption, rabbit over the slider and a big
// reset) when not compact and at least 130 wide, else the mini form.
// Properties: speed, compact.
// Signals: changeRequested(speed), resetRequested().
Item {
    id: control

    property real speed: 1.0
    property bool compact: false
    signal changeRequested(real speed)
    signal resetRequested()

    readonly property bool normal: ControlsLogic.isNormalSpeed(speed)
    readonly property bool fullForm: !compact && width >= 130
    readonly property color orange: "#FF9800"

    implicitWidth: 180
    implicitHeight: fullForm ? 64 : 36

    Slider {
        id: slider
        objectName: "speedSlider"
        anchors.left: parent.left
        anchors.right: control.fullForm ? bigReset.left : miniReset.left
        anchors.rightMargin: 4
        anchors.bottom: parent.bottom
        height: 32
        from: 0
        to: 1
        value: ControlsLogic.speedToTrack(control.speed)
        padding: 0
        leftPadding: 0
        rightPadding: 0
        background: Item {
            Rectangle {
                x: slider.leftPadding + 10
                y: (slider.height - 12) / 2
                width: slider.availableWidth - 20
                height: 12
                color: Qt.rgba(1, 1, 1, 0.24)
                Rectangle {
                    width: slider.visualPosition * parent.width
                    height: parent.height
                    color: control.orange
                }
            }
        }
        handle: Rectangle {
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: (slider.height - height) / 2
            width: 20
            height: 20
            radius: 10
            color: control.orange
            Rectangle {
                anchors.centerIn: parent
                width: 32
                height: 32
                radius: 16
                color: Qt.rgba(1, 0.6, 0, 0.2)
                visible: slider.pressed
            }
        }
        onMoved: control.changeRequested(ControlsLogic.trackToSpeed(value))
        // The release leaves the thumb where the finger was; the stored speed
        // (snapped to its steps) says where it stands.
        onPressedChanged: {
            if (!pressed)
                value = Qt.binding(() => ControlsLogic.speedToTrack(control.speed));
        }
    }

    // Top row of the full form.
    Item {
        visible: control.fullForm
        anchors.left: slider.left
        anchors.right: slider.right
        anchors.bottom: slider.top
        height: 18
        SpeedAnimalIcon { x: 8; width: 16; height: 16; anchors.verticalCenter: parent.verticalCenter; color: control.orange }
        Text {
            objectName: "speedCaption"
            anchors.centerIn: parent
            width: parent.width - 16 - 32
            horizontalAlignment: Text.AlignHCenter
            text: ControlsLogic.speedCaption(control.speed)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: control.orange
            font.pointSize: 11
            font.weight: Font.DemiBold
        }
        SpeedAnimalIcon {
            rabbit: true
            anchors.right: parent.right
            anchors.rightMargin: 8
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            color: control.orange
        }
    }

    Column {
        id: bigReset
        visible: control.fullForm
        width: control.fullForm ? 50 : 0
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 2
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "もどす"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pointSize: 11
            font.weight: Font.DemiBold
        }
        AbstractButton {
            objectName: "speedResetBig"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 38
            height: 38
            enabled: !control.normal
            background: Rectangle {
                radius: 19
                color: control.normal ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(1, 0.6, 0, 0.18)
                border.width: 1.5
                border.color: control.normal ? Qt.rgba(1, 1, 1, 0.24) : Qt.rgba(1, 0.6, 0, 0.6)
                Behavior on color { ColorAnimation { duration: 200 } }
                Behavior on border.color { ColorAnimation { duration: 200 } }
            }
            contentItem: Item {
                MaterialIcon {
                    anchors.centerIn: parent
                    name: "replay"
                    size: 24
                    color: control.normal ? Qt.rgba(1, 1, 1, 0.38) : control.orange
                    Behavior on color { ColorAnimation { duration: 200 } }
                }
            }
            onClicked: control.resetRequested()
        }
    }

    AbstractButton {
        id: miniReset
        objectName: "speedResetMini"
        visible: !control.fullForm
        width: control.fullForm ? 0 : 30
        height: 30
        anchors.right: parent.right
        anchors.verticalCenter: slider.verticalCenter
        enabled: !control.normal
        hoverEnabled: true
        ThemeToolTip {
            shown: miniReset.hovered
            text: "もどす"
        }
        background: Rectangle { radius: 6; color: miniReset.hovered ? Qt.rgba(1, 1, 1, 0.08) : "transparent" }
        contentItem: Item {
            MaterialIcon {
                anchors.centerIn: parent
                name: "replay"
                size: 18
                color: control.normal ? Qt.rgba(1, 1, 1, 0.24) : control.orange
            }
        }
        onClicked: control.resetRequested()
    }
}
