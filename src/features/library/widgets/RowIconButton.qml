import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme

// A plain icon button of the compact rows: a 22 px icon, at least 36 x 36.
T.ToolButton {
    id: control

    property string iconName
    property color color: ChildFriendlyTheme.onSurfaceVariant

    implicitWidth: Math.max(36, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(36, implicitContentHeight + topPadding + bottomPadding)
    padding: 7

    contentItem: MaterialIcon {
        name: control.iconName
        size: 22
        color: control.color
    }

    background: Item {
        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 18
            pressed: control.pressed
            anchor: control
            active: control.down || control.hovered
            color: Qt.rgba(control.color.r, control.color.g, control.color.b, 0.12)
        }
    }
}
