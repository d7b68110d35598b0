import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Material.impl
import Tavlo.Theme

// A dialog's action: an optional Material icon before the text; filled with
// `fill` when one is given, else flat.
T.Button {
    id: control

    property string iconName
    property color fill: "transparent"
    property color textColor: ChildFriendlyTheme.primary
    readonly property bool filled: control.fill.a > 0

    implicitWidth: Math.max(88, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(48, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: 20
    rightPadding: 20
    topPadding: 10
    bottomPadding: 10

    // qmllint disable deferred-property-id
    contentItem: Item {
        implicitWidth: line.implicitWidth
        implicitHeight: line.implicitHeight
        Row {
            id: line
            anchors.centerIn: parent
            spacing: 6
            MaterialIcon {
                visible: control.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                size: 22
                color: control.textColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                textFormat: Text.PlainText
                color: control.textColor
                font.pixelSize: 16
                font.bold: true
            }
        }
    }

    background: Rectangle {
        radius: 20
        color: control.filled ? (control.down ? Qt.darker(control.fill, 1.15) : control.fill) : "transparent"
        Ripple {
            width: parent.width
            height: parent.height
            clipRadius: 20
            pressed: control.pressed
            anchor: control
            active: control.down || control.hovered
            color: Qt.rgba(control.textColor.r, control.textColor.g, control.textColor.b, 0.12)
        }
    }
}
