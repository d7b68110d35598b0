import QtQuick
import QtQuick.Layouts
import Tavlo.Labels
import Tavlo.Widgets

// The curtain during a rest between two queue items: "やすみ", the seconds
// left and, while any are left, "次へ" to end the rest at once.
Rectangle {
    id: overlay

    property int remaining: 0
    signal skipRequested()

    color: Qt.rgba(0, 0, 0, 0.7)

    // Presses on the curtain stay with it: only "次へ" ends the rest, and
    // nothing reaches the picture beneath, where a tap plays or pauses.
    MouseArea {
        objectName: "restCurtainPressCatcher"
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        RubyLabel {
            Layout.alignment: Qt.AlignHCenter
            label: Labels.make("やすみ", "やすみ", "やすみ", "Rest")
            color: "white"
            fontSize: 28
        }
        Text {
            objectName: "restRemaining"
            Layout.alignment: Qt.AlignHCenter
            text: String(overlay.remaining)
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 96
            font.bold: true
        }
        LabeledIconButton {
            objectName: "restSkip"
            Layout.alignment: Qt.AlignHCenter
            visible: overlay.remaining >= 1
            iconName: "skip_next"
            foregroundColor: "black"
            backgroundColor: "#FFC107"
            label: Labels.make("次へ", "つぎへ", "つぎへ", "Next")
            onClicked: overlay.skipRequested()
        }
    }
}
