import QtQuick
import Tavlo.Player.Controls

// AbGuideOverlay: laid over the whole video area; shows which marking step
// is next (the two-step card), the settling celebration, or the repeating
// badge, cross-fading 250 ms between them. Takes no touches.
//
// Properties: picker (required AbPickController).
Item {
    id: overlay

    required property AbPickController picker

    enabled: false

    PickerGuide {
        objectName: "abPickerGuide"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: 30
        settling: overlay.picker.cardSettling
        opacity: overlay.picker.showsCard ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }

    LoopingHop {
        objectName: "abLoopingBadge"
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 88
        opacity: overlay.picker.showsBadge ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.InOutQuad } }
    }
}
