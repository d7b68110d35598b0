import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme
import Tavlo.Profiles

// The active profile as a pill: its emoji in a tinted circle, its name and a
// swap icon. Nothing while no profile is active.
T.AbstractButton {
    id: chip

    required property ActiveProfileData profile
    /// The name is cut with an ellipsis beyond this width.
    property real nameMaxWidth: 220

    visible: chip.profile.hasProfile
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 6
    rightPadding: 12
    topPadding: 4
    bottomPadding: 4

    contentItem: Row {
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 16
            color: Qt.rgba(chip.profile.color.r, chip.profile.color.g, chip.profile.color.b, 0.25)
            border.width: 2
            border.color: chip.profile.color
            Text {
                anchors.centerIn: parent
                text: chip.profile.emoji
                textFormat: Text.PlainText
                font.family: "Noto Color Emoji"
                font.pixelSize: 16
            }
        }
        Text {
            objectName: "profileChipName"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, chip.nameMaxWidth)
            text: chip.profile.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 14
            font.bold: true
            color: ChildFriendlyTheme.textColor
        }
        MaterialIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "swap_horiz"
            size: 20
        }
    }

    background: Rectangle {
        radius: height / 2
        color: "white"
        border.width: 1
        border.color: "#E0E0E0"
        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: height / 2
            pressed: chip.pressed
            anchor: chip
            active: chip.down || chip.hovered
            color: Qt.rgba(0, 0, 0, 0.08)
        }
    }
}
