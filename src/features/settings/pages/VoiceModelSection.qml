import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Settings.Pages

// The voice model section: the recogniser's status with the capture
// diagnostics, and the choice of microphone. The list is reloaded once the
// section has been drawn.
ColumnLayout {
    id: section

    required property SettingsPageController controller

    spacing: 8

    VoiceModelSectionController {
        id: voice
        page: section.controller
    }

    Component.onCompleted: voice.refreshAfterFrame()

    SettingsCard {
        Layout.fillWidth: true
        padding: 16
        ColumnLayout {
            spacing: 8
            RowLayout {
                spacing: 12
                MaterialIcon {
                    name: voice.available ? "mic" : "mic_off"
                    size: 28
                    color: voice.available ? "#4CAF50" : "#FF9800"
                }
                ColumnLayout {
                    spacing: 2
                    Text {
                        objectName: "voiceStatusText"
                        text: voice.statusText
                        textFormat: Text.PlainText
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "voiceListening"
                        visible: voice.listening
                        text: "● 認識中"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        color: "#4CAF50"
                    }
                }
            }
            Text {
                objectName: "voiceLastError"
                visible: voice.lastError !== ""
                Layout.fillWidth: true
                text: "エラー: " + voice.lastError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: "#D32F2F"
            }
            Button {
                objectName: "voiceDiagButton"
                font.pixelSize: 12
                text: "WASAPI 診断ログを表示"
                icon.source: ""
                onClicked: voice.runDiag()
            }
            Rectangle {
                visible: voice.hasDiagnostic
                Layout.fillWidth: true
                implicitHeight: diagText.implicitHeight + 16
                radius: 6
                color: "#F5F5F5"
                border.color: "#BDBDBD"
                TextEdit {
                    id: diagText
                    objectName: "voiceDiagText"
                    anchors.fill: parent
                    anchors.margins: 8
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    text: voice.diagnosticText
                }
            }
        }
    }

    SettingsCard {
        Layout.fillWidth: true
        leftPadding: 16
        topPadding: 12
        rightPadding: 16
        bottomPadding: 16
        ColumnLayout {
            spacing: 4
            RowLayout {
                spacing: 8
                MaterialIcon {
                    name: "input"
                    size: 20
                    color: "#607D8B"
                }
                Text {
                    Layout.fillWidth: true
                    text: "マイクデバイス"
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.bold: true
                }
                Button {
                    objectName: "voiceRefreshDevices"
                    flat: true
                    enabled: !voice.refreshing
                    text: "一覧を更新"
                    onClicked: voice.refreshDevices()
                    BusyIndicator {
                        anchors.left: parent.left
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        height: 14
                        visible: voice.refreshing
                        running: visible
                    }
                }
            }
            Text {
                objectName: "voiceNoDevices"
                visible: voice.devices.length === 0 && !voice.refreshing
                text: "マイクデバイスが見つかりませんでした"
                textFormat: Text.PlainText
                font.pixelSize: 13
                color: "#757575"
            }
            SettingRadioRow {
                objectName: "voiceDefaultDevice"
                visible: voice.devices.length > 0
                Layout.fillWidth: true
                dense: true
                titleSize: 14
                subtitleSize: 11
                title: "システムデフォルト"
                subtitle: "OS が自動選択するデバイスを使用"
                selected: voice.selectedDeviceId === null || voice.selectedDeviceId === undefined
                onChosen: voice.selectDevice(null)
            }
            Rectangle {
                visible: voice.devices.length > 0
                Layout.fillWidth: true
                height: 1
                color: "#E0E0E0"
            }
            // qmllint disable unqualified
            Repeater {
                model: voice.devices
                delegate: SettingRadioRow {
                    required property var modelData
                    objectName: "voiceDevice"
                    Layout.fillWidth: true
                    dense: true
                    titleSize: 14
                    subtitleSize: 10
                    title: modelData.title
                    subtitle: modelData.subtitle
                    selected: voice.selectedDeviceId === modelData.id
                    onChosen: voice.selectDevice(modelData.id)
                }
            }
        }
    }
}
