import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme

// The theme's card: a white surface with corners of radius 20 at elevation 2.
T.Pane {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    padding: 0

    background: Rectangle {
        radius: ChildFriendlyTheme.cardRadius
        color: ChildFriendlyTheme.surface
        layer.enabled: control.enabled
        layer.effect: ElevationEffect {
            elevation: ChildFriendlyTheme.cardElevation
        }
    }
}
