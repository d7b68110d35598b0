import QtQuick
import QtQuick.Templates as T
import Tavlo.Theme

// A card of the settings page: the theme's white surface and corners, with
// a drawn border in place of the elevation shadow, so that the long list of
// cards scrolls without an offscreen layer per card.
T.Pane {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    padding: 0

    background: Rectangle {
        radius: ChildFriendlyTheme.cardRadius
        color: ChildFriendlyTheme.surface
        border.color: "#E0E0E0"
    }
}
