import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Sync

// The sync indicator of the library and playlist title rows: the engine's
// activity as an icon in its colour (a spinning ring while a tick runs) and,
// when not compact, its short text; the tooltip tells the activity, and a
// tap syncs now.
AbstractButton {
    id: indicator

    required property SyncEngine engine
    property bool compact: false

    readonly property SyncIndicatorController controller: indicatorController
    readonly property real square: indicator.compact ? 16 : 20

    padding: 0
    hoverEnabled: true
    implicitWidth: content.implicitWidth
    implicitHeight: Math.max(indicator.square, content.implicitHeight)

    SyncIndicatorController {
        id: indicatorController
        engine: indicator.engine
    }

    onClicked: indicatorController.tap()

    // qmllint disable deferred-property-id
    contentItem: Row {
        id: content
        spacing: 6

        Item {
            width: indicator.square
            height: indicator.square
            anchors.verticalCenter: parent.verticalCenter

            MaterialIcon {
                objectName: "syncIndicatorIcon"
                anchors.fill: parent
                visible: !indicatorController.look.spinning
                name: indicatorController.look.icon
                size: indicator.square
                color: indicatorController.look.color
            }
            SpinningRing {
                objectName: "syncIndicatorRing"
                anchors.fill: parent
                visible: indicatorController.look.spinning
                running: visible
                strokeWidth: 2.2
                color: indicatorController.look.color
            }
        }

        Text {
            objectName: "syncIndicatorText"
            anchors.verticalCenter: parent.verticalCenter
            visible: !indicator.compact && indicatorController.look.shortText !== ""
            text: indicatorController.look.shortText
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.bold: true
            color: indicatorController.look.color
        }
    }

    background: Item {}

    ThemeToolTip {
        shown: indicator.hovered
        text: indicatorController.look.tooltip
    }
}
