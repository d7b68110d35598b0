import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavlo.Theme

// An application window in the child-friendly theme: the Material style's light
// theme coloured from the theme's scheme, the cream page background and the
// Japanese UI font at the body size.
ApplicationWindow {
    id: window

    Material.theme: Material.Light
    Material.primary: ChildFriendlyTheme.primary
    Material.accent: ChildFriendlyTheme.primary
    Material.background: ChildFriendlyTheme.pageBackground
    Material.foreground: ChildFriendlyTheme.textColor

    color: ChildFriendlyTheme.pageBackground
    font: ChildFriendlyTheme.bodyMedium

    Behavior on color {
        ColorAnimation {
            duration: ChildFriendlyTheme.themeAnimationDuration
        }
    }
}
