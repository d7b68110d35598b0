import QtQuick
import Tavlo.Player.Controls

// The three loop pills: なし (none), ひとつ (one), ぜんぶ (all).
// Properties: loopMode, rubyMode. Signal: changeRequested(mode).
Row {
    id: group

    // The LoopMode value (none 0, one 1, all 2).
    property int loopMode: 2
    property int rubyMode: 0
    signal changeRequested(int mode)

    Repeater {
        model: ControlsLogic.loopChoices()
        // qmllint disable unqualified
        PillButton {
            required property var modelData
            objectName: "loopPill_" + modelData.key
            rightInset: 3
            rightPadding: 12
            text: ControlsLogic.caption(modelData.key, group.rubyMode)
            selected: group.loopMode === modelData.mode
            onActivated: group.changeRequested(modelData.mode)
        }
    }
}
