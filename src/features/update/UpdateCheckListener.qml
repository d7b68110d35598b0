import QtQuick
import Tavlo.Update

// Around every page: shows its content unchanged; while it exists, the
// update checks run (controller) and each offered version's dialog opens
// above whatever page is open.
Item {
    id: root

    required property UpdateCheckListenerController controller
    default property alias content: holder.data

    Item {
        id: holder
        anchors.fill: parent
    }

    Component {
        id: dialogComponent
        UpdateDialog {}
    }

    Connections {
        target: root.controller
        function onDialogRequested(dialog) {
            const shown = dialogComponent.createObject(root, { controller: dialog });
            if (!shown) {
                root.controller.dialogClosed(dialog);
                return;
            }
            shown.dialogClosed.connect(function () {
                shown.destroy();
                root.controller.dialogClosed(dialog);
            });
            shown.open();
        }
    }

    Component.onCompleted: root.controller.mount()
    Component.onDestruction: root.controller.unmount()
}
