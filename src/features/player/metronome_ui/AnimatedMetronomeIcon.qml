import QtQuick
import Tavlo.Player.MetronomeUi

// The metronome icon whose arm swings to +1 on a true beat and to -1 on a
// false one while active, and stands upright otherwise; each change of the
// target animates from where the arm is.
MetronomeIcon {
    id: icon

    property real size: 36
    property bool beat: false
    property bool active: false
    property int swingDuration: 250

    width: size
    height: size
    swing: !active ? 0 : (beat ? 1 : -1)

    Behavior on swing {
        NumberAnimation {
            duration: icon.swingDuration
            easing.type: Easing.InOutQuad
        }
    }
}
