import QtQuick
import QtQuick.Controls
import Tavlo.Settings
import Tavlo.Theme

// App-bar button of kiosk mode: fit-to-screen while the window is held full
// screen, aspect-ratio otherwise. A tap switches kiosk mode.
ToolButton {
    id: root

    required property KioskModeToggle kiosk
    // The icon's colour; when left unset, green while on and grey otherwise.
    property var color: undefined

    readonly property bool kioskOn: root.kiosk.kioskMode
    readonly property string iconName: root.kioskOn ? "fit_screen_rounded" : "aspect_ratio_rounded"
    readonly property color iconColor: root.color !== undefined ? root.color : (root.kioskOn ? "#4CAF50" : "#757575")
    readonly property string toolTipText: root.kioskOn ? "がめんいっぱい中（タップでふつうの画面）" : "ふつうの画面（タップでがめんいっぱい固定）"

    contentItem: MaterialIcon {
        name: root.iconName
        size: 24
        color: root.iconColor
    }

    Accessible.name: root.toolTipText
    ThemeToolTip {
        shown: root.hovered
        text: root.toolTipText
    }

    onClicked: root.kiosk.toggle()
}
