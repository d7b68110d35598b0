import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Material.impl
import Tavlo.Theme

// The theme's icon button: at least 56 x 56, a 32 px Material icon named by
// `iconName`, a press highlight with corners of radius 16.
T.ToolButton {
    id: control

    property string iconName
    property color color: ChildFriendlyTheme.onSurfaceVariant
    readonly property color contentColor: enabled ? color : Color.transparent(ChildFriendlyTheme.onSurface, 0.38)

    implicitWidth: Math.max(ChildFriendlyTheme.iconButtonMinimumSize, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(ChildFriendlyTheme.iconButtonMinimumSize, implicitContentHeight + topPadding + bottomPadding)
    padding: 8

    contentItem: MaterialIcon {
        name: control.iconName
        size: ChildFriendlyTheme.iconButtonIconSize
        color: control.contentColor
    }

    background: Item {
        implicitWidth: ChildFriendlyTheme.iconButtonMinimumSize
        implicitHeight: ChildFriendlyTheme.iconButtonMinimumSize

        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: ChildFriendlyTheme.iconButtonRadius
            pressed: control.pressed
            anchor: control
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: Color.transparent(control.contentColor, 0.12)
        }
    }
}
