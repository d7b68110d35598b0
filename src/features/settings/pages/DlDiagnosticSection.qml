import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Settings.Pages

// The YouTube download test and its history, newest first.
SettingsCard {
    id: card

    required property SettingsPageController controller
    // Where the test's outcome is shown.
    signal snackbarRequested(string text)

    DlDiagnosticSectionController {
        id: diagnostic
        page: card.controller
        onSnackbarRequested: text => card.snackbarRequested(text)
    }

    ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.margins: 12
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "YouTube DL が壊れていないかテストします（短い公式動画を取り込み）"
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                color: "#757575"
            }
            Button {
                objectName: "dlTestButton"
                enabled: !diagnostic.running
                highlighted: true
                text: "動作テスト"
                onClicked: diagnostic.runTest()
                BusyIndicator {
                    objectName: "dlTestSpinner"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    visible: diagnostic.running
                    running: visible
                }
            }
        }
        ColumnLayout {
            objectName: "dlHistory"
            visible: diagnostic.entries.length > 0
            Layout.fillWidth: true
            spacing: 0
            Rectangle {
                Layout.fillWidth: true
                height: 1
                color: "#E0E0E0"
            }
            RowLayout {
                Layout.margins: 12
                Text {
                    Layout.fillWidth: true
                    text: "履歴"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.bold: true
                }
                Button {
                    objectName: "dlClearHistory"
                    flat: true
                    text: "履歴を消す"
                    onClicked: diagnostic.clearLog()
                }
            }
            ListView {
                id: history
                objectName: "dlHistoryList"
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(contentHeight, 240)
                clip: true
                interactive: contentHeight > 240
                model: diagnostic.entries
                delegate: ItemDelegate {
                    id: entry
                    required property var modelData
                    required property int index
                    objectName: "dlEntry"
                    width: ListView.view.width
                    padding: 8
                    contentItem: RowLayout {
                        spacing: 12
                        MaterialIcon {
                            objectName: "dlEntryIcon"
                            readonly property string kind: entry.modelData.icon
                            name: kind === "fallback" ? "recycling" : kind === "ok" ? "check_circle_outline" : "error_outline"
                            size: 22
                            color: kind === "fallback" ? "#FF9800" : kind === "ok" ? "#4CAF50" : "#D32F2F"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                Layout.fillWidth: true
                                text: entry.modelData.url
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 12
                            }
                            Text {
                                objectName: "dlEntrySubtitle"
                                Layout.fillWidth: true
                                text: entry.modelData.subtitle
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                font.pixelSize: 11
                                color: "#757575"
                            }
                        }
                    }
                    Rectangle {
                        visible: entry.index > 0
                        width: parent.width
                        height: 1
                        color: "#EEEEEE"
                    }
                }
            }
        }
    }
}
