import QtQuick
import QtQuick.Controls
import Tavlo.Theme

// A pill of the practice row. When `available` is false it is greyed; a tap
// then reports its reason (reasonRequested) and hovering shows the reason as
// a tooltip; without a reason it does nothing.
// Properties: text, iconName, selected, selectedColor, available, disabledReason.
// Signals: activated(), reasonRequested(text).
AbstractButton {
    id: pill

    property string iconName
    property bool selected: false
    property color selectedColor: "#FF9800"
    property bool available: true
    property string disabledReason
    signal activated()
    signal reasonRequested(string text)

    readonly property color foreground: available ? "white" : Qt.rgba(1, 1, 1, 0.24)

    hoverEnabled: true
    leftPadding: 9
    rightPadding: 9
    topPadding: 6
    bottomPadding: 6
    ThemeToolTip {
        shown: !pill.available && pill.disabledReason.length > 0 && pill.hovered
        text: pill.disabledReason
    }

    background: Rectangle {
        radius: 7
        color: !pill.available ? "#212121" : (pill.selected ? pill.selectedColor : "#424242")
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    contentItem: Row {
        spacing: 3
        MaterialIcon {
            visible: pill.iconName.length > 0
            anchors.verticalCenter: parent.verticalCenter
            name: pill.iconName
            size: 13
            color: pill.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            textFormat: Text.PlainText
            color: pill.foreground
            font.pointSize: 12
            font.weight: Font.DemiBold
        }
    }

    onClicked: {
        if (available)
            activated();
        else if (disabledReason.length > 0)
            reasonRequested(disabledReason);
    }
}
