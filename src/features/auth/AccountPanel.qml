pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme

// The account panel's card: the account's label, a note while the address
// is not verified, and the buttons to the devices and settings pages.
Item {
    id: panel

    required property string label
    required property bool addressUnverified

    signal devicesChosen()
    signal settingsChosen()

    implicitWidth: 330
    implicitHeight: column.implicitHeight + 32

    // The raised card's shadow, in soft layers below it.
    Repeater {
        model: 4
        delegate: Rectangle {
            required property int index
            x: -index
            y: 2 + index
            width: panel.width + 2 * index
            height: panel.height + index
            radius: 16 + index
            color: Qt.rgba(0, 0, 0, 0.07)
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "white"
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        Text {
            objectName: "accountPanelLabel"
            Layout.fillWidth: true
            text: panel.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pointSize: 15
            font.bold: true
            color: ChildFriendlyTheme.textColor
        }

        RowLayout {
            objectName: "accountPanelUnverified"
            visible: panel.addressUnverified
            spacing: 6
            MaterialIcon {
                name: "mark_email_unread"
                size: 15
                color: "#EF6C00"
            }
            Text {
                text: "メールアドレスが未確認です"
                textFormat: Text.PlainText
                font.pointSize: 11.5
                color: ChildFriendlyTheme.textColor
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: [{ name: "accountPanelDevices", icon: "devices", text: "端末の管理" },
                        { name: "accountPanelSettings", icon: "settings", text: "設定" }]
                delegate: Button {
                    id: choice
                    required property var modelData
                    required property int index
                    objectName: choice.modelData.name
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    flat: true
                    contentItem: Row {
                        spacing: 6
                        MaterialIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: choice.modelData.icon
                            size: 18
                            color: ChildFriendlyTheme.primary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: choice.modelData.text
                            textFormat: Text.PlainText
                            font.pointSize: 12
                            color: ChildFriendlyTheme.primary
                        }
                    }
                    onClicked: choice.index === 0 ? panel.devicesChosen() : panel.settingsChosen()
                }
            }
        }
    }
}
