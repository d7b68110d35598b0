import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.Controls

// A stand-in for the player page's slots: the video area with the A-B guide
// and countdown, and the full or the minimal controls bar below it.
Item {
    id: host

    required property PlayerController controller
    required property AbPickController picker
    property bool tipsEnabled: true
    property bool minimal: false
    property int rubyMode: 0
    property string lastReason

    width: 900
    height: 700

    Item {
        objectName: "videoArea"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: bars.top

        AbGuideOverlay {
            objectName: "guide"
            anchors.fill: parent
            picker: host.picker
        }
        AbCountdownOverlay {
            objectName: "countdown"
            anchors.fill: parent
            controller: host.controller
        }
    }

    Item {
        id: bars
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: host.minimal ? minimalBar.implicitHeight : fullBar.implicitHeight

        FullControlsBar {
            id: fullBar
            objectName: "fullBar"
            visible: !host.minimal
            anchors.fill: parent
            controller: host.controller
            picker: host.picker
            rubyMode: host.rubyMode
            tipsEnabled: host.tipsEnabled
            onReasonRequested: text => host.lastReason = text
        }
        MinimalControlsBar {
            id: minimalBar
            objectName: "minimalBar"
            visible: host.minimal
            anchors.fill: parent
            controller: host.controller
            picker: host.picker
            tipsEnabled: host.tipsEnabled
        }
    }
}
