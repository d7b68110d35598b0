import QtQuick
import QtQuick.Controls

// A tooltip that stays inside the window and never covers the control it
// belongs to: above the control where there is room, else below it, and
// moved sideways to keep inside the window. Declare it inside the control
// (its parent) and bind `shown`, e.g. to the control's `hovered`.
ToolTip {
    id: tip

    property bool shown: false
    readonly property real gap: 6
    // Where the control sits in the window, read again at each show.
    readonly property real controlTop: tip.shown && tip.parent ? tip.parent.mapToItem(null, 0, 0).y : 0

    visible: tip.shown && tip.text.length > 0
    delay: 300
    margins: 8
    y: tip.controlTop - tip.implicitHeight - tip.gap >= tip.margins ? -tip.implicitHeight - tip.gap
                                                                    : (tip.parent ? tip.parent.height + tip.gap : 0)
}
