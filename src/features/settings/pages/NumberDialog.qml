import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Settings.Pages

// The whole-number dialog: a field pre-filled with the value, the unit as a
// suffix inside it. "OK" closes it with the number only when the text is a whole
// number the settings can hold; otherwise the dialog stays open. "やめる",
// Escape and a tap outside close it without a result.
Dialog {
    id: dialog

    required property SettingsPageController controller
    property int initialValue: 0
    property string unit

    signal confirmed(int value)

    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    font.pixelSize: 20

    function accept() {
        const n = dialog.controller.dialogNumber(field.text);
        if (n === null || n === undefined)
            return;
        dialog.close();
        dialog.confirmed(n);
    }

    onOpened: {
        field.text = String(dialog.initialValue);
        field.forceActiveFocus();
        field.selectAll();
    }

    // The unit is a suffix inside the field, after the number.
    TextField {
        id: field
        objectName: "numberDialogField"
        implicitWidth: 220
        font.pixelSize: 18
        inputMethodHints: Qt.ImhFormattedNumbersOnly
        rightPadding: unitText.width + 16
        onAccepted: dialog.accept()
        Text {
            id: unitText
            objectName: "numberDialogUnit"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: dialog.unit
            textFormat: Text.PlainText
            font.pixelSize: 18
            color: "#757575"
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "numberDialogCancel"
            text: "やめる"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "numberDialogOk"
            text: "OK"
            flat: true
            onClicked: dialog.accept()
        }
    }
}
