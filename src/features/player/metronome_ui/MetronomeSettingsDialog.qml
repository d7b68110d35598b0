import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Player.MetronomeUi

// qmllint disable deferred-property-id

// The metronome's settings over the page: on/off, the tempo with minus, a
// slider and plus (only while on), the tempo start when one is set, and the
// way to the tap-sync sheet. It stays open while values change; a tap
// outside closes it.
Dialog {
    id: dialog

    required property MetronomeLooks looks
    // The tap-sheet button: the dialog has closed, the sheet opens next.
    signal tapSyncRequested()

    readonly property color amber: "#FFC107"

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(480, parent ? parent.width - 32 : 480)
    padding: 20
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        color: "white"
        radius: 24
    }

    contentItem: ColumnLayout {
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MetronomeIcon {
                implicitWidth: 28
                implicitHeight: 28
                color: dialog.amber
                swing: 0
            }
            Text {
                Layout.fillWidth: true
                text: "メトロノーム"
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            ToolButton {
                objectName: "metronomeDialogClose"
                contentItem: MaterialIcon {
                    name: "close"
                    size: 24
                }
                onClicked: dialog.close()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: "#E0E0E0"
        }

        BigOnOffToggle {
            objectName: "metronomeOnOff"
            Layout.fillWidth: true
            value: dialog.looks.on
            onToggled: on => dialog.looks.controller.setMetronomeEnabled(on)
        }

        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                text: "BPM"
                textFormat: Text.PlainText
                font.pixelSize: 18
                color: ChildFriendlyTheme.textColor
            }
            Text {
                objectName: "metronomeDialogBpm"
                text: String(dialog.looks.bpm)
                textFormat: Text.PlainText
                font.pixelSize: 40
                font.bold: true
                color: dialog.looks.bpmColor
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            RoundButton {
                objectName: "metronomeMinus"
                enabled: dialog.looks.on
                contentItem: MaterialIcon {
                    name: "remove"
                    size: 24
                    opacity: parent.enabled ? 1 : 0.38
                }
                onClicked: dialog.looks.stepBpm(-1)
            }
            Slider {
                id: slider
                objectName: "metronomeSlider"
                Layout.fillWidth: true
                enabled: dialog.looks.on
                from: 40
                to: 240
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: dialog.looks.sliderValue
                Material.accent: dialog.amber
                onMoved: dialog.looks.setSliderBpm(slider.value)
            }
            RoundButton {
                objectName: "metronomePlus"
                enabled: dialog.looks.on
                contentItem: MaterialIcon {
                    name: "add"
                    size: 24
                    opacity: parent.enabled ? 1 : 0.38
                }
                onClicked: dialog.looks.stepBpm(1)
            }
        }

        RowLayout {
            objectName: "metronomeOffsetRow"
            Layout.fillWidth: true
            visible: dialog.looks.offsetRowShown
            spacing: 8
            MaterialIcon {
                name: "tune"
                size: 20
                color: "#757575"
            }
            Text {
                objectName: "metronomeOffsetText"
                Layout.fillWidth: true
                text: "テンポ開始: " + dialog.looks.offsetSeconds + " 秒目から"
                textFormat: Text.PlainText
                font.pixelSize: 15
                color: ChildFriendlyTheme.textColor
            }
            Button {
                objectName: "metronomeOffsetReset"
                flat: true
                text: "リセット"
                onClicked: dialog.looks.controller.setMetronomeOffsetMs(0)
            }
        }

        Button {
            objectName: "metronomeTapSyncButton"
            Layout.fillWidth: true
            implicitHeight: 52
            Material.background: "#512DA8"
            Material.foreground: "white"
            contentItem: RowLayout {
                spacing: 8
                Item { Layout.fillWidth: true }
                MaterialIcon {
                    name: "touch_app"
                    size: 22
                    color: "white"
                }
                Text {
                    text: "動画に合わせて手動でテンポ設定"
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 16
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
            }
            onClicked: {
                dialog.close()
                dialog.tapSyncRequested()
            }
        }
    }
}
