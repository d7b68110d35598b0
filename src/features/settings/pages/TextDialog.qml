import QtQuick
import QtQuick.Controls

// The message dialog: a growing multi-line field pre-filled with the text;
// "OK" closes it with the text as it stands (also when empty).
Dialog {
    id: dialog

    property string initialText

    signal confirmed(string text)

    title: "メッセージ"
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    font.pixelSize: 20

    onOpened: {
        field.text = dialog.initialText;
        field.forceActiveFocus();
    }

    TextArea {
        id: field
        objectName: "textDialogField"
        implicitWidth: 320
        font.pixelSize: 18
        wrapMode: TextEdit.Wrap
        textFormat: TextEdit.PlainText
    }

    footer: DialogButtonBox {
        Button {
            objectName: "textDialogCancel"
            text: "やめる"
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "textDialogOk"
            text: "OK"
            flat: true
            onClicked: {
                const text = field.text;
                dialog.close();
                dialog.confirmed(text);
            }
        }
    }
}
