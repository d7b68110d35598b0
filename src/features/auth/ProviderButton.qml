import QtQuick
import QtQuick.Templates as T
import Tavlo.Theme

// A sign-in provider's button, 50 high: the provider's icon on the left and
// "<label> でつづける" centred, in the provider's colours.
T.AbstractButton {
    id: button

    required property string providerId
    required property string label

    readonly property var look: {
        switch (button.providerId) {
        case "apple":
            return { background: "#000000", border: "transparent", foreground: "#FFFFFF", icon: "apple", letter: "" };
        case "google":
            return { background: "#FFFFFF", border: "#BDBDBD", foreground: "#3C4043", icon: "", letter: "G" };
        case "microsoft":
            return { background: "#FFFFFF", border: "#BDBDBD", foreground: "#5E5E5E", icon: "window", letter: "" };
        case "line":
            return { background: "#06C755", border: "transparent", foreground: "#FFFFFF", icon: "chat_bubble", letter: "" };
        case "facebook":
            return { background: "#1877F2", border: "transparent", foreground: "#FFFFFF", icon: "facebook", letter: "" };
        default:
            return { background: "#607D8B", border: "transparent", foreground: "#FFFFFF", icon: "login", letter: "" };
        }
    }

    implicitHeight: 50
    implicitWidth: 300
    opacity: enabled ? 1 : 0.5

    background: Rectangle {
        radius: 12
        color: button.look.background
        border.width: button.look.border === "transparent" ? 0 : 1
        border.color: button.look.border
    }

    contentItem: Item {
        MaterialIcon {
            visible: button.look.letter === ""
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            name: button.look.icon
            size: 24
            color: button.look.foreground
        }
        Text {
            visible: button.look.letter !== ""
            anchors.left: parent.left
            anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: button.look.letter
            textFormat: Text.PlainText
            font.pixelSize: 22
            font.bold: true
            color: button.look.foreground
        }
        Text {
            anchors.centerIn: parent
            text: button.label + " でつづける"
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.bold: true
            color: button.look.foreground
        }
    }
}
