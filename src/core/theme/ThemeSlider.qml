import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material.impl
import Tavlo.Theme

// The theme's horizontal slider: a 12 px track with round ends, a thumb of
// radius 16 (elevation 1, 6 while pressed) and a halo of radius 28 while it is
// pressed, hovered or focused.
T.Slider {
    id: control

    readonly property color activeColor: enabled ? ChildFriendlyTheme.primary : Color.transparent(ChildFriendlyTheme.onSurface, 0.38)
    readonly property real thumbRadius: ChildFriendlyTheme.sliderThumbRadius
    readonly property real haloRadius: ChildFriendlyTheme.sliderHaloRadius

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitHandleWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitHandleHeight + topPadding + bottomPadding)
    padding: haloRadius - thumbRadius

    handle: Item {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 2 * control.thumbRadius
        implicitHeight: 2 * control.thumbRadius

        Rectangle {
            objectName: "sliderHalo"
            anchors.centerIn: parent
            width: 2 * control.haloRadius
            height: width
            radius: width / 2
            color: Color.transparent(ChildFriendlyTheme.primary, 0.12)
            visible: control.enabled && (control.pressed || control.hovered || control.visualFocus)
        }

        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: control.activeColor
            layer.enabled: control.enabled
            layer.effect: ElevationEffect {
                elevation: control.pressed ? ChildFriendlyTheme.sliderThumbPressedElevation : ChildFriendlyTheme.sliderThumbElevation // qmllint disable unqualified
            }
        }
    }

    background: Item {
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        implicitWidth: 200
        implicitHeight: ChildFriendlyTheme.sliderTrackHeight
        width: control.availableWidth
        height: ChildFriendlyTheme.sliderTrackHeight

        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: control.enabled ? ChildFriendlyTheme.primaryContainer : Color.transparent(ChildFriendlyTheme.onSurface, 0.12)
        }

        Rectangle {
            x: control.mirrored ? parent.width - width : 0
            width: control.position * parent.width
            height: parent.height
            radius: height / 2
            color: control.activeColor
        }
    }
}
