import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Settings
import Tavlo.Auth

// Who is signed in, at the right end of an app bar. Without a session it
// takes no space; with the edit lock on it is an avatar whose tap only
// explains the lock; with the lock off its tap opens the account panel,
// which leads to the devices page and the settings page.
Item {
    id: badge

    required property AuthSessionNotifier session
    required property EditLockNotifier editLock
    required property QtObject router

    readonly property AccountBadgeController controller: badgeController
    readonly property bool panelOpen: panelPopup.opened
    readonly property bool lockedInfoOpen: lockedInfo.opened

    visible: badgeController.display !== AccountBadgeController.Hidden
    implicitWidth: visible ? (badgeController.display === AccountBadgeController.Locked ? lockedAvatar.implicitWidth
                                                                                        : openBox.implicitWidth) : 0
    implicitHeight: visible ? Math.max(lockedAvatar.implicitHeight, openBox.implicitHeight) : 0

    AccountBadgeController {
        id: badgeController
        session: badge.session
        editLock: badge.editLock
        router: badge.router
        onLockedInfoRequested: badge._showLockedInfo()
        onPanelRequested: badge._showPanel()
    }

    function _showLockedInfo() {
        lockedInfo.open();
    }

    // Opens the panel just below the badge, right-aligned with it and never
    // closer than 8 to the window's right edge.
    function _showPanel() {
        const overlay = badge.Overlay.overlay;
        if (!overlay || !badge.visible)
            return;
        const corner = badge.mapToItem(overlay, badge.width, badge.height);
        panelPopup.y = badgeController.topOfPanel(corner.y);
        panelPopup.x = overlay.width - badgeController.rightInsetOfPanel(overlay.width, corner.x) - panelPopup.width;
        panelPopup.open();
    }

    AccountAvatar {
        id: lockedAvatar
        objectName: "accountBadgeLocked"
        anchors.centerIn: parent
        visible: badgeController.display === AccountBadgeController.Locked
        radiusSize: 15
        iconSize: 19

        ToolTip.visible: lockedArea.containsMouse
        ToolTip.text: "アカウント"

        MouseArea {
            id: lockedArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: badgeController.tap()
        }
    }

    Rectangle {
        id: openBox
        objectName: "accountBadgeOpen"
        anchors.centerIn: parent
        visible: badgeController.display === AccountBadgeController.Open
        implicitWidth: Math.min(210, openRow.implicitWidth + 16)
        implicitHeight: openRow.implicitHeight + 8
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: "#F5F5F5"
        border.width: 1
        border.color: "#E0E0E0"

        RowLayout {
            id: openRow
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 6

            AccountAvatar {
                radiusSize: 13
                iconSize: 17
            }
            Text {
                objectName: "accountBadgeLabel"
                Layout.fillWidth: true
                Layout.maximumWidth: 210 - 16 - 26 - 18 - 12
                text: badgeController.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pointSize: 12
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            MaterialIcon {
                name: "expand_more"
                size: 18
                color: "#757575"
            }
        }

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: badgeController.tap()
        }
    }

    // The locked-info dialog.
    Dialog {
        id: lockedInfo
        objectName: "accountLockedInfo"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        header: RowLayout {
            spacing: 10
            AccountAvatar {
                Layout.leftMargin: 24
                Layout.topMargin: 20
                radiusSize: 14
                iconSize: 18
            }
            Text {
                Layout.fillWidth: true
                Layout.rightMargin: 24
                Layout.topMargin: 20
                Layout.maximumWidth: 320
                text: badgeController.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pointSize: 17
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
        }
        contentItem: Text {
            text: "アカウントを表示するには編集モードを解除してください"
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
            color: ChildFriendlyTheme.textColor
        }
        footer: Item {
            implicitHeight: lockedInfoButton.implicitHeight + 16
            Button {
                id: lockedInfoButton
                objectName: "accountLockedInfoClose"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "とじる"
                flat: true
                onClicked: lockedInfo.close()
            }
        }
    }

    // The account panel, a modal layer over the whole window.
    Popup {
        id: panelPopup
        objectName: "accountPanelPopup"
        parent: Overlay.overlay
        modal: true
        dim: true
        padding: 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        Overlay.modal: Rectangle {
            objectName: "accountPanelBarrier"
            color: Qt.rgba(0, 0, 0, 0.26)
        }
        background: null
        contentItem: AccountPanel {
            objectName: "_AccountPanel"
            label: badgeController.label
            addressUnverified: badgeController.addressUnverified
            onDevicesChosen: {
                panelPopup.close();
                badgeController.openDevices();
            }
            onSettingsChosen: {
                panelPopup.close();
                badgeController.openSettings();
            }
        }
    }
}
