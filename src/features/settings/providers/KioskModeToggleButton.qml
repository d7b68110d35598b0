import QtQuick
import QtQuick.Controls
import Tavlo.Settings

// App-bar button of kiosk mode: fit-to-screen while the window is held full
// screen, aspect-ratio otherwise. A tap switches kiosk mode.
ToolButton {
    id: root

    required property KioskModeToggle kiosk
    // The icon's colour; when left unset, green while on and grey otherwise.
    property var color: undefined

    readonly property bool kioskOn: root.kiosk.kioskMode
    readonly property string glyph: root.kioskOn ? "\uea10" : "\ue85b" // fit_screen / aspect_ratio
    readonly property color iconColor: root.color !== undefined ? root.color : (root.kioskOn ? "#4CAF50" : "#757575")
    readonly property string toolTipText: root.kioskOn ? "がめんいっぱい中（タップでふつうの画面）" : "ふつうの画面（タップでがめんいっぱい固定）"

    contentItem: Text {
        text: root.glyph
        textFormat: Text.PlainText
        font.family: "Material Icons"
        font.pixelSize: 24
        color: root.iconColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    Accessible.name: root.toolTipText
    ToolTip.visible: root.hovered
    ToolTip.text: root.toolTipText

    onClicked: root.kiosk.toggle()
}
