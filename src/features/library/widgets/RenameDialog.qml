import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Library

// "名前を変える": a text field with the current name. "やめる" and every other
// way of closing give no name; "決定" gives the trimmed text, and only when
// something is left.
Dialog {
    id: root

    required property RenameDialogController controller

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Connections {
        target: root.controller
        function onOpenChanged() {
            if (root.controller.open)
                root.open()
            else
                root.close()
        }
    }
    Component.onCompleted: if (root.controller.open) root.open()

    onAboutToShow: nameField.text = root.controller.initialName
    onOpened: nameField.forceActiveFocus()
    onClosed: root.controller.cancel()

    background: Rectangle {
        color: "white"
        radius: 24
    }

    header: Text {
        objectName: "renameDialogTitle"
        text: "名前を変える"
        textFormat: Text.PlainText
        font.pixelSize: 22
        font.bold: true
        color: ChildFriendlyTheme.textColor
        padding: 24
        bottomPadding: 0
    }

    // Two lines high; a longer name scrolls inside the field.
    ScrollView {
        id: fieldBox
        objectName: "renameFieldBox"
        width: 420
        implicitWidth: 420
        implicitHeight: 2 * lines.height + nameField.topPadding + nameField.bottomPadding
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        FontMetrics {
            id: lines
            font: nameField.font
        }

        TextArea {
            id: nameField
            objectName: "renameField"
            font.pixelSize: 18
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: 8
                color: "white"
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? ChildFriendlyTheme.primary : ChildFriendlyTheme.outline
            }
        }
    }

    footer: Item {
        implicitHeight: actions.implicitHeight + 32
        implicitWidth: actions.implicitWidth + 48
        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            DialogActionButton {
                objectName: "renameCancel"
                text: "やめる"
                iconName: "close"
                onClicked: root.controller.cancel()
            }
            DialogActionButton {
                objectName: "renameSubmit"
                text: "決定"
                iconName: "check"
                fill: ChildFriendlyTheme.primary
                textColor: "white"
                onClicked: root.controller.submit(nameField.text)
            }
        }
    }
}
