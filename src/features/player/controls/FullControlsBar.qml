import QtQuick
import Tavlo.Player.Controller
import Tavlo.Player.Controls

// FullControlsBar: the strip under the video: the take strips (when the
// camera box is open and a video is loaded), the seek row, the playback row
// and the practice row. It holds no state of its own; the position-following
// parts follow the controller by themselves, so the page need not rebuild it.
//
// Properties:
//   controller (required PlayerController), picker (required AbPickController,
//   the one the page's AbGuideOverlay shows too), rubyMode (RubyMode number),
//   tipsEnabled (the command-tips setting), showTakes (the camera box is open),
//   takeStrip (Component shown above the seek row while showTakes).
// Signal: reasonRequested(text): a greyed pill was tapped; the page shows the
//   text in a snackbar for 3 s.
Rectangle {
    id: bar

    required property PlayerController controller
    required property AbPickController picker
    property int rubyMode: 0
    property bool tipsEnabled: true
    property bool showTakes: false
    property Component takeStrip: null
    signal reasonRequested(string text)

    color: "#1A1A1A"
    implicitHeight: column.implicitHeight + 4 + 16
    implicitWidth: 800

    Column {
        id: column
        x: 16
        y: 4
        width: bar.width - 32

        Loader {
            width: parent.width
            active: bar.showTakes && bar.takeStrip !== null && bar.controller.video !== undefined
            sourceComponent: bar.takeStrip
        }
        SeekRow {
            objectName: "seekRow"
            width: parent.width
            controller: bar.controller
        }
        Item { width: 1; height: 6 }
        PlaybackRow {
            objectName: "playbackRow"
            width: parent.width
            controller: bar.controller
            picker: bar.picker
            compact: false
            tipsEnabled: bar.tipsEnabled
        }
        Item { width: 1; height: 6 }
        PracticeRow {
            objectName: "practiceRow"
            width: parent.width
            controller: bar.controller
            rubyMode: bar.rubyMode
            tipsEnabled: bar.tipsEnabled
            onReasonRequested: text => bar.reasonRequested(text)
        }
    }
}
