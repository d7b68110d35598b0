import QtQuick
import QtQuick.Controls
import Tavlo.Profiles

// The page of /profiles: who is practising? A tap on a profile selects it;
// while the edit lock is off, profiles without playlist entries carry a
// delete badge and an add card follows the profiles (the add card also shows
// when there is no profile at all).
Rectangle {
    id: root

    required property ProfileSelectorController controller
    required property ProfileListModel profiles

    color: "#1A1A2E"

    Column {
        id: heading
        anchors.top: parent.top
        anchors.topMargin: 32
        anchors.horizontalCenter: parent.horizontalCenter

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tavlo"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 44
            font.bold: true
            font.letterSpacing: 4
        }
        Item { width: 1; height: 4 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "何度でも見て、まねて、上達する動画プレーヤー"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pixelSize: 13
        }
        Item { width: 1; height: 24 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "だれがやる？"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 32
            font.bold: true
            font.letterSpacing: 2
        }
        Item { width: 1; height: 8 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "自分のアイコンを選んでね"
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.54)
            font.pixelSize: 16
        }
    }

    Item {
        id: gridArea
        anchors.top: heading.bottom
        anchors.topMargin: 48
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            objectName: "loadingIndicator"
            anchors.centerIn: parent
            visible: root.profiles.loading
            running: visible
        }

        Text {
            objectName: "errorText"
            anchors.centerIn: parent
            width: parent.width - 48
            visible: !root.profiles.loading && root.profiles.error !== ""
            text: root.profiles.error
            textFormat: Text.PlainText
            color: "#F44336"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        CenteredWrap {
            objectName: "profileGrid"
            visible: !root.profiles.loading && root.profiles.error === ""
            x: 24
            width: parent.width - 48
            y: Math.max(0, (parent.height - height) / 2)
            height: implicitHeight
            spacing: 24
            runSpacing: 24

            Repeater {
                model: root.controller.cards

                // Each card forwards its taps to the controller (an outer id in a delegate).
                // qmllint disable unqualified
                ProfileCard {
                    id: card

                    required property var profileId

                    objectName: "profileCard"
                    onSelectRequested: root.controller.select(card.profileId)
                    onDeleteRequested: root.controller.requestDelete(card.profileId)
                }
            }

            AddProfileCard {
                objectName: "addProfileCard"
                visible: root.controller.addCardVisible
                onAddRequested: addDialog.open()
            }
        }
    }

    AddProfileDialog {
        id: addDialog
        actions: root.controller.actions
    }

    DeleteProfileDialog {
        actions: root.controller.actions
    }

    // Why a tap changed nothing.
    Text {
        objectName: "selectorNotice"
        visible: text.length > 0
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 48, 640)
        horizontalAlignment: Text.AlignHCenter
        text: root.controller.notice
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: "#FFB74D"
        font.pixelSize: 18
        font.bold: true
    }
}
