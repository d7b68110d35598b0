import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Player.Notes

// qmllint disable deferred-property-id
// qmllint disable unqualified

// "タイムメモ": the video's memos in time order, an entry button that adds a
// memo at the playback time or changes the memo nearest to it, and the form.
// A tap on a memo seeks there. Memo texts may come from other devices and
// are shown as plain text.
Rectangle {
    id: panel

    required property QtObject database
    property QtObject syncPush: null
    required property var videoId
    // Whole seconds, in ms.
    property real positionMs: 0
    signal closeRequested()
    signal seekRequested(real positionMs)

    readonly property alias controller: notes
    readonly property color amber: "#FFC107"

    implicitWidth: 300
    color: "#FAFAFA"

    NotesPanelController {
        id: notes
        database: panel.database
        syncPush: panel.syncPush
        videoId: panel.videoId // qmllint disable type
        positionMs: panel.positionMs // qmllint disable type
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            MaterialIcon {
                name: "sticky_note_2"
                size: 24
                color: panel.amber
            }
            Text {
                Layout.fillWidth: true
                text: "タイムメモ"
                textFormat: Text.PlainText
                font.pixelSize: 18
                font.bold: true
                color: ChildFriendlyTheme.textColor
            }
            ToolButton {
                objectName: "notesClose"
                contentItem: MaterialIcon {
                    name: "close"
                    size: 22
                }
                onClicked: panel.closeRequested()
            }
        }

        // The entry button.
        Button {
            id: entry
            objectName: "notesEntry"
            visible: !notes.formOpen
            Layout.fillWidth: true
            flat: true
            implicitHeight: entryRow.implicitHeight + 20
            background: Rectangle {
                radius: 12
                color: notes.hasCurrentNote ? Qt.rgba(1, 0.6, 0, 0.08) : "transparent"
                border.width: 2
                border.color: notes.hasCurrentNote ? "#FF9800" : panel.amber
            }
            contentItem: RowLayout {
                id: entryRow
                spacing: 8
                MaterialIcon {
                    name: notes.hasCurrentNote ? "edit" : "add"
                    size: 22
                    color: notes.hasCurrentNote ? "#FF9800" : panel.amber
                }
                Text {
                    objectName: "notesEntryText"
                    Layout.fillWidth: true
                    text: notes.entryText
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.bold: true
                    color: ChildFriendlyTheme.textColor
                }
            }
            onClicked: {
                notes.openForm()
                field.forceActiveFocus()
            }
        }

        // The form.
        ColumnLayout {
            objectName: "notesForm"
            visible: notes.formOpen
            Layout.fillWidth: true
            spacing: 6

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "notesFormPrefix"
                    Layout.alignment: Qt.AlignTop
                    topPadding: 10
                    text: notes.formPrefix
                    textFormat: Text.PlainText
                    font.pixelSize: 15
                    font.bold: true
                    color: "#FF9800"
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(field.implicitHeight, lines.height * 3 + 24)
                    FontMetrics {
                        id: lines
                        font: field.font
                    }
                    TextArea {
                        id: field
                        objectName: "notesField"
                        placeholderText: "メモを入力..."
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 15
                        text: notes.text
                        onTextChanged: notes.text = field.text
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "notesCancel"
                    flat: true
                    text: "やめる"
                    onClicked: notes.cancelForm()
                }
                Button {
                    objectName: "notesSave"
                    text: notes.editing ? "保存" : "追加"
                    Material.background: panel.amber
                    onClicked: notes.save()
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: "#E0E0E0"
        }

        // The memo list.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                anchors.centerIn: parent
                running: notes.notes.loading
                visible: running
            }
            Text {
                objectName: "notesError"
                anchors.centerIn: parent
                width: parent.width
                visible: !notes.notes.loading && notes.notes.error !== ""
                text: notes.notes.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: "#D32F2F"
            }
            Text {
                objectName: "notesEmpty"
                anchors.centerIn: parent
                visible: !notes.notes.loading && notes.notes.error === "" && notes.notes.count === 0
                text: "メモはまだありません"
                textFormat: Text.PlainText
                color: "#9E9E9E"
            }
            ListView {
                id: list
                objectName: "notesList"
                anchors.fill: parent
                clip: true
                spacing: 4
                model: notes.notes
                delegate: ItemDelegate {
                    id: line
                    required property var noteId
                    required property real positionMs
                    required property string body
                    required property string timeText
                    width: ListView.view.width
                    onClicked: panel.seekRequested(line.positionMs)
                    contentItem: RowLayout {
                        spacing: 8
                        Rectangle {
                            Layout.alignment: Qt.AlignTop
                            implicitWidth: chip.implicitWidth + 12
                            implicitHeight: chip.implicitHeight + 6
                            radius: 8
                            color: panel.amber
                            Text {
                                id: chip
                                anchors.centerIn: parent
                                text: line.timeText
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.bold: true
                                color: "black"
                            }
                        }
                        Text {
                            objectName: "noteBody"
                            Layout.fillWidth: true
                            text: line.body
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: ChildFriendlyTheme.textColor
                        }
                        ToolButton {
                            objectName: "noteDelete"
                            contentItem: MaterialIcon {
                                name: "delete_outline"
                                size: 18
                                color: "#B71C1C"
                            }
                            onClicked: notes.deleteNote(line.noteId)
                        }
                    }
                }
            }
        }
    }
}
