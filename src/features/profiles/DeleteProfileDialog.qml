import QtQuick
import QtQuick.Controls
import Tavlo.Profiles

// Asks whether to delete a profile. It opens when a deletion waits for an
// answer; "けす" answers yes, "やめる" and every other way of closing it answer no.
Dialog {
    id: root

    required property ProfileActions actions

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24
    topPadding: 8

    Connections {
        target: root.actions
        function onDeleteConfirmationChanged() {
            if (root.actions.deleteConfirmationPending)
                root.open()
            else
                root.close()
        }
    }

    onClosed: root.actions.answerDeleteConfirmation(false)
    Component.onDestruction: root.actions.answerDeleteConfirmation(false)

    background: Rectangle {
        color: "#2A2A3E"
        radius: 20
    }

    header: Text {
        text: "「" + root.actions.deleteConfirmationName + "」をけしますか？"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 20
        padding: 24
        bottomPadding: 8
    }

    contentItem: Text {
        text: "このプロファイルとプレイリストがきえます。\nもとにもどせません。"
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: 15
        lineHeight: 1.5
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
                onClicked: root.actions.answerDeleteConfirmation(false)
            }
            DialogRaisedButton {
                text: "けす"
                fill: "#FF5252"
                textColor: "white"
                onClicked: root.actions.answerDeleteConfirmation(true)
            }
        }
    }
}
