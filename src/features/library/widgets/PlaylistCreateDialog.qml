import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Library

// "新しいプレイリスト": a name and one of the eight palette colours. "保存"
// closes only with a name that is not blank; "やめる" gives nothing.
Dialog {
    id: root

    required property PlaylistCreateDialogController controller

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

    onAboutToShow: nameField.text = ""
    onOpened: nameField.forceActiveFocus()
    onClosed: root.controller.cancel()

    background: Rectangle {
        color: "white"
        radius: 24
    }

    header: Item {
        implicitWidth: title.implicitWidth + 48
        implicitHeight: title.implicitHeight + 24
        RubyLabel {
            id: title
            x: 24
            y: 24
            label: Labels.make("新しいプレイリスト", "あたらしいプレイリスト", "あたらしいプレイリスト", "New Playlist")
            fontSize: 22
            font.bold: true
        }
    }

    Column {
        spacing: 16

        TextField {
            id: nameField
            objectName: "playlistNameField"
            width: 44 * 8 + 12 * 7
            font.pixelSize: 20
            placeholderText: "なまえを入れてね"
        }

        RubyLabel {
            label: Labels.make("色", "いろ", "いろ", "Color")
        }

        Flow {
            width: 44 * 8 + 12 * 7
            spacing: 12

            Repeater {
                model: root.controller.palette

                // qmllint disable unqualified
                Rectangle {
                    id: swatch

                    required property int index
                    required property color modelData
                    readonly property bool chosen: root.controller.selectedIndex === swatch.index

                    objectName: "paletteColor"
                    width: 44
                    height: 44
                    radius: 22
                    color: swatch.modelData
                    border.width: 3
                    border.color: swatch.chosen ? "black" : "transparent"

                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.controller.selectColor(swatch.index)
                    }
                }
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
            Button {
                objectName: "createCancel"
                flat: true
                leftPadding: 20
                rightPadding: 20
                topPadding: 10
                bottomPadding: 10
                contentItem: RubyLabel {
                    label: Labels.make("やめる", "やめる", "やめる", "Cancel")
                    color: ChildFriendlyTheme.primary
                }
                onClicked: root.controller.cancel()
            }
            Button {
                objectName: "createSave"
                highlighted: true
                leftPadding: 24
                rightPadding: 24
                topPadding: 10
                bottomPadding: 10
                contentItem: RubyLabel {
                    label: Labels.make("保存", "ほぞん", "ほぞん", "Save")
                    color: "white"
                }
                background: Rectangle {
                    radius: 20
                    color: ChildFriendlyTheme.primary
                }
                onClicked: root.controller.submit(nameField.text)
            }
        }
    }
}
