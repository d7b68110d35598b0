import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme
import Tavlo.Labels

// A tappable icon with its caption below it. A button without an action is
// given `enabled: false`: it is drawn at 40 % opacity and ignores taps.
T.AbstractButton {
    id: control

    property string iconName
    property label label
    property color foregroundColor: ChildFriendlyTheme.onSurface
    property color backgroundColor: "transparent"
    property real iconSize: 24
    property real minimumWidth: 56
    // The caption's display settings; RubyDisplay's unless set.
    property int rubyMode: RubyDisplay.rubyMode
    property bool adultMode: RubyDisplay.adultMode
    readonly property color contentColor: enabled ? foregroundColor : Qt.rgba(foregroundColor.r, foregroundColor.g,
                                                                               foregroundColor.b, foregroundColor.a * 0.4)

    implicitWidth: Math.max(minimumWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    leftPadding: 8
    rightPadding: 8
    topPadding: 6
    bottomPadding: 6

    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Column {
            anchors.centerIn: parent
            spacing: 2

            MaterialIcon {
                objectName: "labeledIconButtonIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                name: control.iconName
                size: control.iconSize
                color: control.contentColor
            }

            RubyLabel {
                objectName: "labeledIconButtonCaption"
                anchors.horizontalCenter: parent.horizontalCenter
                label: control.label
                rubyMode: control.rubyMode
                adultMode: control.adultMode
                font.weight: Font.DemiBold
                fontSize: 11
                color: control.contentColor
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }

    background: Rectangle {
        radius: 12
        color: control.backgroundColor

        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 12
            pressed: control.pressed
            anchor: control
            active: control.enabled && (control.down || control.visualFocus || control.hovered)
            color: Qt.rgba(control.foregroundColor.r, control.foregroundColor.g, control.foregroundColor.b, 0.12)
        }
    }
}
