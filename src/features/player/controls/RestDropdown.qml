import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavlo.Player.Controls

// The rest drop-down: なし, 3, 5, 10, 15, 30 or 60 びょう. A stored value that
// is not a choice shows なし until a choice is made.
// Properties: restSeconds. Signal: changeRequested(seconds).
ComboBox {
    id: box

    property int restSeconds: 0
    signal changeRequested(int seconds)

    readonly property var choices: ControlsLogic.restChoices()

    objectName: "restDropdown"
    Material.theme: Material.Dark
    Material.background: "#212121"
    model: choices.map(s => ControlsLogic.restChoiceText(s))
    currentIndex: ControlsLogic.restChoiceIndex(restSeconds)
    implicitWidth: 110
    font.pointSize: 11
    onActivated: index => {
        if (index >= 0 && index < choices.length)
            changeRequested(choices[index]);
    }
}
