import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme
import Tavlo.Labels

// An "add" action: the add-circle icon with the caption beside it.
T.AbstractButton {
    id: control

    property label label
    // The caption's display settings; RubyDisplay's unless set.
    property int rubyMode: RubyDisplay.rubyMode
    property bool adultMode: RubyDisplay.adultMode

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 10
    rightPadding: 10
    topPadding: 8
    bottomPadding: 8

    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: 6

            MaterialIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "add_circle_rounded"
                size: 22
                color: ChildFriendlyTheme.onSurface
            }

            RubyLabel {
                anchors.verticalCenter: parent.verticalCenter
                label: control.label
                rubyMode: control.rubyMode
                adultMode: control.adultMode
                font.weight: Font.DemiBold
                fontSize: 13
                color: ChildFriendlyTheme.onSurface
            }
        }
    }

    background: Item {
        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 12
            pressed: control.pressed
            anchor: control
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: Qt.rgba(ChildFriendlyTheme.onSurface.r, ChildFriendlyTheme.onSurface.g, ChildFriendlyTheme.onSurface.b, 0.12)
        }
    }
}
