import QtQuick
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Widgets

// A test page: one labelled icon button per display form (and the adult
// display mode), the same label large, the add action, a disabled button and
// the theme's controls.
ThemedApplicationWindow {
    id: page

    readonly property var forms: [
        { key: "kanjiWithRuby", title: "kanjiWithRuby", mode: RubyMode.kanjiWithRuby, adult: false },
        { key: "kanjiOnly", title: "kanjiOnly", mode: RubyMode.kanjiOnly, adult: false },
        { key: "hiraganaOnly", title: "hiraganaOnly", mode: RubyMode.hiraganaOnly, adult: false },
        { key: "english", title: "english", mode: RubyMode.english, adult: false },
        { key: "adult", title: "adult + kanjiWithRuby", mode: RubyMode.kanjiWithRuby, adult: true }
    ]

    width: 1000
    height: 640
    visible: true
    title: "Ruby modes"

    Column {
        x: 24
        y: 16
        spacing: 16

        Row {
            spacing: 12

            Text {
                text: "ルビ表示のテスト"
                textFormat: Text.PlainText
                font: ChildFriendlyTheme.titleLarge
                color: ChildFriendlyTheme.textColor
            }

            Text {
                objectName: "emoji"
                text: "😀"
                textFormat: Text.PlainText
                font: ChildFriendlyTheme.titleLarge
            }
        }

        Row {
            spacing: 12

            Repeater {
                model: page.forms

                delegate: ThemeCard {
                    id: card

                    required property var modelData

                    width: 176
                    height: 200

                    Column {
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12
                        spacing: 10

                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: card.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: ChildFriendlyTheme.onSurfaceVariant
                        }

                        LabeledIconButton {
                            objectName: "button_" + card.modelData.key
                            anchors.horizontalCenter: parent.horizontalCenter
                            iconName: "drive_file_rename_outline_rounded"
                            label: Labels.make("名前変更", "なまえへんこう", "なまえかえる", "Rename")
                            rubyMode: card.modelData.mode
                            adultMode: card.modelData.adult
                            backgroundColor: ChildFriendlyTheme.primaryContainer
                        }

                        RubyLabel {
                            objectName: "large_" + card.modelData.key
                            anchors.horizontalCenter: parent.horizontalCenter
                            label: Labels.make("今日の\n練習", "きょうの\nれんしゅう", "きょうの\nれんしゅう", "")
                            rubyMode: card.modelData.mode
                            adultMode: card.modelData.adult
                            fontSize: 28
                            horizontalAlignment: Text.AlignHCenter
                        }
                    }
                }
            }
        }

        Row {
            spacing: 24

            LabeledIconButtonRow {
                objectName: "addRow"
                label: Labels.make("追加", "ついか", "ついか", "Add")
            }

            LabeledIconButton {
                objectName: "disabledButton"
                enabled: false
                iconName: "delete_rounded"
                label: Labels.make("削除", "さくじょ", "けす", "Delete")
            }

            LabeledIconButton {
                iconName: "arrow_back_rounded"
                label: Labels.make("戻る", "もどる", "もどる", "Back")
                width: WidgetMetrics.navButtonWidth(page.width, 76, 150)
            }

            ThemeButton {
                text: "保存する"
                highlighted: true
            }

            ThemeButton {
                text: "やめる"
            }

            ThemeIconButton {
                iconName: "lock_rounded"
            }

            ThemeSlider {
                width: 200
                value: 0.4
            }
        }
    }
}
