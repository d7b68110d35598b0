import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material.impl
import Tavlo.Theme

// The theme's raised button: at least 80 x 64, inner spacing 24 by 16, corners
// of radius 20, bold 18 px text. `highlighted` fills it with the primary colour.
T.Button {
    id: control

    readonly property color contentColor: !enabled ? Color.transparent(ChildFriendlyTheme.onSurface, 0.38)
                                                   : highlighted ? ChildFriendlyTheme.onPrimary
                                                                 : ChildFriendlyTheme.primary

    implicitWidth: Math.max(ChildFriendlyTheme.buttonMinimumWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(ChildFriendlyTheme.buttonMinimumHeight, implicitContentHeight + topPadding + bottomPadding)

    leftPadding: ChildFriendlyTheme.buttonHorizontalPadding
    rightPadding: ChildFriendlyTheme.buttonHorizontalPadding
    topPadding: ChildFriendlyTheme.buttonVerticalPadding
    bottomPadding: ChildFriendlyTheme.buttonVerticalPadding
    spacing: 8
    font: ChildFriendlyTheme.buttonFont

    icon.width: 24
    icon.height: 24
    icon.color: contentColor

    contentItem: IconLabel {
        spacing: control.spacing
        mirrored: control.mirrored
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.contentColor
    }

    background: Rectangle {
        implicitWidth: ChildFriendlyTheme.buttonMinimumWidth
        implicitHeight: ChildFriendlyTheme.buttonMinimumHeight
        radius: ChildFriendlyTheme.buttonRadius
        color: !control.enabled ? Color.transparent(ChildFriendlyTheme.onSurface, 0.12)
                                : control.highlighted ? ChildFriendlyTheme.primary
                                                      : Qt.tint(ChildFriendlyTheme.surface, Color.transparent(ChildFriendlyTheme.primary, 0.05))

        layer.enabled: control.enabled
        layer.effect: ElevationEffect {
            elevation: control.hovered && !control.down ? 3 : 1 // qmllint disable unqualified
        }

        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: ChildFriendlyTheme.buttonRadius
            pressed: control.pressed
            anchor: control
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: Color.transparent(control.contentColor, 0.12)
        }
    }
}
