import QtQuick
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Voice.Ui

// The help dialog's test panel: the input level with its bar and figure,
// a hint on what is wrong, and what was heard last beside the last command
// that was accepted.
ColumnLayout {
    id: panel

    required property VoiceStatus status
    required property VoiceHelpController controller

    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 10
        MaterialIcon {
            objectName: "levelIcon"
            name: panel.status.quiet ? "mic_off" : "graphic_eq"
            size: 22
            color: "#69F0AE"
        }
        // The level bar: a faint track and a gradient fill.
        Rectangle {
            id: track
            objectName: "levelTrack"
            Layout.fillWidth: true
            implicitHeight: 10
            radius: 5
            color: Qt.rgba(1, 1, 1, 0.12)
            Rectangle {
                objectName: "levelFill"
                height: parent.height
                radius: 5
                width: track.width * panel.status.levelFraction
                Behavior on width {
                    NumberAnimation {
                        duration: 80
                    }
                }
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop {
                        position: 0
                        color: "#B9F6CA"
                    }
                    GradientStop {
                        position: 0.6
                        color: "#FFF59D"
                    }
                    GradientStop {
                        position: 1
                        color: "#FF9800"
                    }
                }
            }
        }
        Text {
            objectName: "levelText"
            text: panel.status.levelText
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 14
            font.bold: true
        }
    }

    Text {
        objectName: "testHint"
        Layout.fillWidth: true
        visible: text.length > 0
        text: panel.controller.hintText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: panel.controller.hintKind === "lowVolume" ? "#FF9800"
             : panel.controller.hintKind === "noData" ? "#9E9E9E"
             : panel.controller.hintKind === "error" ? "#FF5252" : Qt.rgba(1, 1, 1, 0.8)
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        visible: panel.status.lastRawText.length > 0
        color: Qt.rgba(1, 1, 1, 0.15)
    }
    RowLayout {
        Layout.fillWidth: true
        visible: panel.status.lastRawText.length > 0
        spacing: 8
        MaterialIcon {
            name: "chat_bubble_outline"
            size: 20
            color: Qt.rgba(1, 1, 1, 0.7)
        }
        Text {
            objectName: "rawText"
            Layout.fillWidth: true
            text: "「" + panel.status.lastRawText + "」"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 16
            elide: Text.ElideRight
        }
    }
    RowLayout {
        objectName: "noMatchRow"
        visible: panel.status.lastRawText.length > 0 && panel.status.lastMatchedCommand < 0
        spacing: 6
        MaterialIcon {
            name: "close"
            size: 20
            color: "#FF5252"
        }
        Text {
            text: "コマンド認識なし"
            textFormat: Text.PlainText
            color: "#FF5252"
            font.pixelSize: 14
        }
    }
    RowLayout {
        objectName: "matchRow"
        visible: panel.status.lastRawText.length > 0 && panel.status.lastMatchedCommand >= 0
        spacing: 6
        MaterialIcon {
            name: "check"
            size: 20
            color: "#69F0AE"
        }
        Rectangle {
            objectName: "matchPill"
            radius: height / 2
            color: "#2E7D32"
            implicitWidth: pillRow.implicitWidth + 20
            implicitHeight: pillRow.implicitHeight + 8
            Row {
                id: pillRow
                anchors.centerIn: parent
                spacing: 6
                MaterialIcon {
                    objectName: "matchIcon"
                    name: panel.controller.matchIcon
                    size: 18
                    color: "white"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "matchLabel"
                    text: panel.controller.matchLabel
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 14
                    font.bold: true
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Text {
        objectName: "speakPrompt"
        visible: panel.status.lastRawText.length === 0 && panel.status.listening
        text: "マイクに向かって話してみてね"
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.8)
        font.pixelSize: 14
    }
}
