import QtQuick
import QtQuick.Dialogs
import Tavlo.Library

// The file dialog behind the repository's file picker: several media files
// (the picker's name filter), opened in the user's videos folder while a
// pick waits. The desktop's own dialog serves where the platform theme has
// one (GTK, the desktop portal); Qt Quick's dialog otherwise.
FileDialog {
    id: root

    required property MediaFilePickerBridge bridge

    title: "動画をファイルから追加"
    fileMode: FileDialog.OpenFiles
    nameFilters: root.bridge.nameFilters
    currentFolder: root.bridge.startFolder

    Connections {
        target: root.bridge
        function onOpenChanged() {
            if (root.bridge.open)
                root.open()
            else
                root.close()
        }
    }
    Component.onCompleted: if (root.bridge.open) root.open()
    Component.onDestruction: root.bridge.reject()

    // Qt Quick's own dialog is narrower than the filter's name.
    onVisibleChanged: if (visible) root.bridge.widenQuickDialog(root.parentWindow)
    onAccepted: root.bridge.accept(root.selectedFiles)
    onRejected: root.bridge.reject()
}
