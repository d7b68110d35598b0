import QtQuick
import QtQuick.Dialogs
import Tavlo.Library

// The file dialog behind the repository's file picker: several media files
// (the picker's name filter), opened while a pick waits.
FileDialog {
    id: root

    required property MediaFilePickerBridge bridge

    title: "動画をファイルから追加"
    fileMode: FileDialog.OpenFiles
    nameFilters: root.bridge.nameFilters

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

    onAccepted: root.bridge.accept(root.selectedFiles)
    onRejected: root.bridge.reject()
}
