pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Settings
import Tavlo.Voice.Ui

// The voice help dialog: switch voice control on and off, learn the wake
// word and every command with its other phrases, switch the two voice hints
// and try the microphone in the test panel. VoiceHelpController decides;
// this file lays it out. open() shows it in normal mode.
Dialog {
    id: dialog

    required property VoiceStatus status
    // The program's AppDatabase, where the hint switches are stored.
    property QtObject database: null
    readonly property VoiceHelpController controller: help
    readonly property UiSettings uiSettings: status.uiSettings

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(640, (parent ? parent.width : 640) - 64)
    height: Math.min(implicitHeight, (parent ? parent.height : 800) - 64)
    leftPadding: 20
    rightPadding: 20
    topPadding: 4
    bottomPadding: 4
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.65)
    }
    background: Rectangle {
        color: "#12121F"
        radius: 28
    }

    onAboutToShow: help.opened()

    VoiceHelpController {
        id: help
        status: dialog.status
        database: dialog.database
    }

    header: Item {
        implicitHeight: headerRow.implicitHeight + 32
        RowLayout {
            id: headerRow
            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 12
            anchors.topMargin: 16
            anchors.bottomMargin: 16
            spacing: 12

            Rectangle {
                objectName: "statusMark"
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: dialog.status.listening ? Qt.rgba(0x69 / 255, 0xF0 / 255, 0xAE / 255, 0.2) : Qt.rgba(1, 1, 1, 0.08)
                Behavior on color {
                    ColorAnimation {
                        duration: 400
                    }
                }
                MaterialIcon {
                    anchors.centerIn: parent
                    name: dialog.status.listening ? "mic" : "mic_off"
                    size: 22
                    color: dialog.status.listening ? "#69F0AE" : Qt.rgba(1, 1, 1, 0.6)
                }
            }
            Text {
                Layout.fillWidth: true
                text: "声で操作"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                font.bold: true
            }
            Text {
                objectName: "onOffText"
                text: dialog.status.enabled ? "ON" : "OFF"
                textFormat: Text.PlainText
                color: dialog.status.enabled ? "#69F0AE" : "#9E9E9E"
                font.pixelSize: 14
                font.bold: true
            }
            Switch {
                objectName: "voiceSwitch"
                checked: dialog.status.enabled
                onToggled: dialog.status.setEnabled(checked)
            }
            ToolButton {
                objectName: "closeButton"
                contentItem: MaterialIcon {
                    name: "close"
                    size: 22
                    color: "white"
                }
                onClicked: dialog.close()
            }
        }
    }

    Flickable {
        objectName: "helpBody"
        anchors.fill: parent
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 14

            // Voice control on but not startable.
            ColumnLayout {
                objectName: "unavailableBanner"
                visible: help.unavailable
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    spacing: 8
                    MaterialIcon {
                        name: "mic_off"
                        size: 22
                        color: "#FF5252"
                    }
                    Text {
                        text: "音声認識を開始できませんでした"
                        textFormat: Text.PlainText
                        color: "#FF5252"
                        font.pixelSize: 15
                        font.bold: true
                    }
                }
                Text {
                    objectName: "unavailableError"
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: dialog.status.lastError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: 13
                }
                Text {
                    Layout.fillWidth: true
                    text: "考えられる原因:\n・マイクが接続されていない、または権限がない\n・Windows の音声認識がインストールされていない"
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Qt.rgba(1, 1, 1, 0.7)
                    font.pixelSize: 13
                }
            }

            // The wake banner.
            RowLayout {
                objectName: "wakeBanner"
                visible: !help.unavailable
                Layout.fillWidth: true
                spacing: 8
                MaterialIcon {
                    name: "record_voice_over"
                    size: 22
                    color: "#FFB74D"
                }
                Row {
                    visible: help.wakePhraseShown
                    Text {
                        objectName: "wakePhraseStart"
                        text: "「" + dialog.status.wakeWord + "、"
                        textFormat: Text.PlainText
                        color: "#FF9800"
                        font.pixelSize: 18
                        font.bold: true
                    }
                    Text {
                        text: "コマンド"
                        textFormat: Text.PlainText
                        color: "#9E9E9E"
                        font.pixelSize: 18
                        font.italic: true
                    }
                    Text {
                        text: "」"
                        textFormat: Text.PlainText
                        color: "#FF9800"
                        font.pixelSize: 18
                        font.bold: true
                    }
                }
                Text {
                    objectName: "noWakeText"
                    visible: !help.wakePhraseShown
                    text: "前置詞なしで直接話してね"
                    textFormat: Text.PlainText
                    color: "#FF9800"
                    font.pixelSize: 16
                    font.bold: true
                }
            }

            // The test panel in test mode.
            VoiceTestPanel {
                objectName: "testPanel"
                Layout.fillWidth: true
                visible: !help.unavailable && help.testMode
                status: dialog.status
                controller: help
            }

            // The command grid.
            ColumnLayout {
                objectName: "commandGrid"
                visible: !help.unavailable && !help.testMode
                Layout.fillWidth: true
                spacing: 8

                Repeater {
                    model: help.groups
                    delegate: ColumnLayout {
                        id: group
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            objectName: "groupTitle"
                            text: group.modelData.title
                            textFormat: Text.PlainText
                            color: group.modelData.color
                            font.pixelSize: 13
                            font.bold: true
                        }
                        Row {
                            id: cardRow
                            Layout.fillWidth: true
                            spacing: 8
                            readonly property int count: group.modelData.cards.length
                            readonly property real cardWidth: (width - spacing * (count - 1)) / count
                            Repeater {
                                model: group.modelData.cards
                                delegate: Rectangle {
                                    id: card
                                    required property var modelData
                                    objectName: "commandCard"
                                    width: cardRow.cardWidth
                                    height: 58
                                    radius: 12
                                    color: Qt.rgba(group.modelData.color.r, group.modelData.color.g, group.modelData.color.b, 0.14)
                                    border.color: Qt.rgba(group.modelData.color.r, group.modelData.color.g, group.modelData.color.b, 0.4)
                                    Column {
                                        anchors.fill: parent
                                        anchors.margins: 4
                                        spacing: 1
                                        MaterialIcon {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            name: card.modelData.icon
                                            size: 20
                                            color: group.modelData.color
                                        }
                                        Text {
                                            width: parent.width
                                            horizontalAlignment: Text.AlignHCenter
                                            text: card.modelData.label
                                            textFormat: Text.PlainText
                                            color: "white"
                                            font.pixelSize: 12
                                            font.bold: true
                                            elide: Text.ElideRight
                                            maximumLineCount: 1
                                        }
                                        AliasMarquee {
                                            objectName: "aliasMarquee"
                                            width: parent.width
                                            visible: card.modelData.aliases.length > 0
                                            aliases: card.modelData.aliases
                                        }
                                    }
                                }
                            }
                        }
                    }
                }

                // The two hint switches.
                Repeater {
                    model: [
                        { key: "feedback", icon: "hearing", title: "こえはんのうマーク", subtitle: "画面の左下にお返事マーク" },
                        { key: "tips", icon: "tips_and_updates", title: "こえヒント", subtitle: "ボタンに合わせると 言いかたを ふきだしで おしえる" }
                    ]
                    delegate: RowLayout {
                        id: hintRow
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 10
                        MaterialIcon {
                            name: hintRow.modelData.icon
                            size: 22
                            color: "#FFD93D"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Text {
                                text: hintRow.modelData.title
                                textFormat: Text.PlainText
                                color: "white"
                                font.pixelSize: 14
                                font.bold: true
                            }
                            Text {
                                Layout.fillWidth: true
                                text: hintRow.modelData.subtitle
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Qt.rgba(1, 1, 1, 0.6)
                                font.pixelSize: 12
                            }
                        }
                        Switch {
                            objectName: hintRow.modelData.key === "feedback" ? "feedbackSwitch" : "tipsSwitch"
                            checked: dialog.uiSettings ? (hintRow.modelData.key === "feedback" ? dialog.uiSettings.voiceFeedbackOverlayEnabled
                                                                                                 : dialog.uiSettings.voiceCommandTipsEnabled) : true
                            onToggled: hintRow.modelData.key === "feedback" ? help.setFeedbackOverlayEnabled(checked)
                                                                             : help.setCommandTipsEnabled(checked)
                        }
                    }
                }
            }
        }
    }

    footer: Item {
        implicitHeight: 64
        Button {
            objectName: "testButton"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            visible: !help.testMode
            highlighted: true
            enabled: dialog.status.enabled
            text: "テスト"
            onClicked: help.enterTest()
        }
        Button {
            objectName: "leaveTestButton"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            visible: help.testMode
            flat: true
            text: "テスト終了"
            onClicked: help.leaveTest()
        }
    }
}
