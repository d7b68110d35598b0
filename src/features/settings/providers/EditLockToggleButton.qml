import QtQuick
import QtQuick.Controls
import Tavlo.Settings
import Tavlo.Theme

// App-bar button of the edit lock: a closed padlock while locked, an open one
// otherwise. A tap toggles the lock, with no confirmation.
ToolButton {
    id: root

    required property EditLockNotifier editLock
    // The icon's colour; when left unset, green while locked and orange otherwise.
    property var color: undefined

    readonly property bool locked: root.editLock.locked
    readonly property string iconName: root.locked ? "lock_rounded" : "lock_open_rounded"
    readonly property color iconColor: root.color !== undefined ? root.color : (root.locked ? "#4CAF50" : "#F57C00")
    readonly property string toolTipText: root.locked ? "操作ロック中（タップでロック解除）" : "ロック解除中（タップでロック）"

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

    onClicked: root.editLock.toggle()
}
