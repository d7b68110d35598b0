import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Settings.Pages

// The camera used for recordings: the recorder's list, reloaded once the
// card has been drawn; its error with a retry; a spinner while none is known.
SettingsCard {
    id: card

    required property SettingsPageController controller

    CameraCardController {
        id: cameras
        page: card.controller
    }

    Component.onCompleted: cameras.reloadAfterFrame()

    ColumnLayout {
        spacing: 0
        RowLayout {
            objectName: "cameraError"
            visible: cameras.showError
            Layout.margins: 12
            spacing: 12
            MaterialIcon {
                name: "error"
                size: 24
                color: "#D32F2F"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    text: "カメラを開けませんでした"
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                }
                Text {
                    objectName: "cameraErrorText"
                    text: cameras.errorText
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: "#757575"
                }
            }
            Button {
                objectName: "cameraRetry"
                flat: true
                text: "もう一度試す"
                onClicked: cameras.reload()
            }
        }
        RowLayout {
            objectName: "cameraSearching"
            visible: cameras.searching
            Layout.margins: 12
            spacing: 12
            BusyIndicator {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                running: parent.visible
            }
            Text {
                text: "カメラを探しています…"
                textFormat: Text.PlainText
                font.pixelSize: 16
            }
        }
        // qmllint disable unqualified
        Repeater {
            model: cameras.showError ? [] : cameras.cameras
            delegate: SettingRadioRow {
                required property var modelData
                objectName: "cameraRow"
                Layout.fillWidth: true
                title: modelData.title
                subtitle: modelData.name
                subtitleSize: 12
                selected: cameras.selectedName !== null && cameras.selectedName !== undefined
                          && cameras.selectedName === modelData.name
                onChosen: cameras.select(modelData.name)
            }
        }
    }
}
