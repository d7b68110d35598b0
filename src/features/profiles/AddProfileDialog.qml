import QtQuick
import QtQuick.Controls
import Tavlo.Profiles

// The dialog that makes a new profile: an emoji, a colour and a name. Every
// opening starts afresh; "つくる" asks for the profile and the dialog closes
// once it has been made. Enter in the name field does not create.
Dialog {
    id: root

    required property ProfileActions actions

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    topPadding: 8

    AddProfileForm {
        id: form
        actions: root.actions
        onCloseRequested: root.close()
    }

    onAboutToShow: {
        form.reset()
        nameField.text = ""
    }
    onOpened: nameField.forceActiveFocus()

    background: Rectangle {
        color: "#2A2A3E"
        radius: 20
    }

    header: Text {
        text: "あたらしいプロファイル"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 20
        padding: 24
        bottomPadding: 8
    }

    Column {
        width: 360
        spacing: 8

        Text {
            text: "アイコン"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }

        Flow {
            width: 360
            spacing: 8

            Repeater {
                model: form.emojiChoices

                // The choices read the form's state (outer ids in a delegate).
                // qmllint disable unqualified
                Rectangle {
                    id: emojiChoice

                    required property int index
                    required property string modelData
                    readonly property bool chosen: form.emojiIndex === emojiChoice.index

                    objectName: "emojiChoice"
                    width: 44
                    height: 44
                    radius: 22
                    color: emojiChoice.chosen ? Qt.rgba(form.color.r, form.color.g, form.color.b, 77 / 255)
                                              : Qt.rgba(1, 1, 1, 0.1)
                    border.width: emojiChoice.chosen ? 2 : 0
                    border.color: emojiChoice.chosen ? form.color : "transparent"

                    Behavior on color { ColorAnimation { duration: 150 } }
                    Behavior on border.width { NumberAnimation { duration: 150 } }
                    Behavior on border.color { ColorAnimation { duration: 150 } }

                    Text {
                        anchors.centerIn: parent
                        text: emojiChoice.modelData
                        textFormat: Text.PlainText
                        font.family: "Noto Color Emoji"
                        font.pixelSize: 22
                    }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: form.chooseEmoji(emojiChoice.index)
                    }
                }
            }
        }

        Item { width: 1; height: 8 }

        Text {
            text: "いろ"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }

        Flow {
            width: 360
            spacing: 10

            Repeater {
                model: form.colorChoices

                // qmllint disable unqualified
                Rectangle {
                    id: colorChoice

                    required property int index
                    required property color modelData
                    readonly property bool chosen: form.colorIndex === colorChoice.index

                    objectName: "colorChoice"
                    width: 32
                    height: 32
                    radius: 16
                    color: colorChoice.modelData
                    border.width: colorChoice.chosen ? 3 : 0
                    border.color: colorChoice.chosen ? "white" : "transparent"

                    Behavior on border.width { NumberAnimation { duration: 150 } }
                    Behavior on border.color { ColorAnimation { duration: 150 } }

                    MouseArea {
                        anchors.fill: parent
                        onClicked: form.chooseColor(colorChoice.index)
                    }
                }
            }
        }

        Item { width: 1; height: 8 }

        Text {
            text: "なまえ"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }

        TextField {
            id: nameField
            objectName: "nameField"
            width: 360
            color: "white"
            font.pixelSize: 18
            placeholderText: "なまえをいれてね"
            placeholderTextColor: Qt.rgba(1, 1, 1, 0.38)
            leftPadding: 14
            rightPadding: 14
            topPadding: 12
            bottomPadding: 12
            background: Rectangle {
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.1)
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(1, 1, 1, 0.38)
            }
        }
    }

    footer: Item {
        implicitHeight: actionsRow.implicitHeight + 32
        implicitWidth: actionsRow.implicitWidth + 48

        Row {
            id: actionsRow
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            DialogTextButton {
                text: "やめる"
                onClicked: root.close()
            }
            DialogRaisedButton {
                objectName: "createButton"
                text: "つくる"
                fill: "#FF7B54"
                onClicked: form.submit(nameField.text)
            }
        }
    }
}
