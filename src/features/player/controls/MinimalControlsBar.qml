import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.Controls

// MinimalControlsBar: the compact bar of the auto-hide's minimize mode: the
// seek row and the compact playback row; no practice row, no take strips,
// no volume caption and only the mini speed slider.
//
// Properties: controller, picker (required), rubyMode (unused), tipsEnabled.
Rectangle {
    id: bar

    required property PlayerController controller
    required property AbPickController picker
    property int rubyMode: 0
    property bool tipsEnabled: true

    color: "#CC1A1A1A"
    implicitHeight: column.implicitHeight + 4 + 14
    implicitWidth: 800

    Column {
        id: column
        x: 16
        y: 4
        width: bar.width - 32

        SeekRow {
            objectName: "seekRow"
            width: parent.width
            controller: bar.controller
        }
        Item { width: 1; height: 4 }
        PlaybackRow {
            objectName: "playbackRow"
            width: parent.width
            controller: bar.controller
            picker: bar.picker
            compact: true
            tipsEnabled: bar.tipsEnabled
        }
    }
}
