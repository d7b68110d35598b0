import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavlo.Theme

// What to know about YouTube videos: seven notes and "とじる".
Dialog {
    id: dialog

    readonly property var lines: [
        { icon: "cloud", text: "動画は YouTube から直接再生されます。この端末には保存されません (保存・ダウンロードはできません)。" },
        { icon: "wifi_off", text: "インターネットに接続していないときは再生できません。" },
        { icon: "campaign", text: "最初や途中に広告が流れる場合があります。広告の間は AB リピートやメトロノームなどの表示が一時的に消えます。" },
        { icon: "flip", text: "「左右反転」と「回転」は使えません。" },
        { icon: "speed", text: "再生速度は 0.25〜2 倍の 8 段階のみです (近い速さに自動で合わせます)。" },
        { icon: "sticky_note_2_outlined", text: "メトロノームの画面表示・メモのテロップは動画の上には表示されません (音は鳴ります)。" },
        { icon: "block", text: "非公開・削除済み・埋め込みが許可されていない動画は再生できません。" }
    ]

    modal: true
    anchors.centerIn: Overlay.overlay

    header: Item {
        implicitHeight: headerRow.implicitHeight + 32
        RowLayout {
            id: headerRow
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            MaterialIcon {
                name: "smart_display"
                size: 24
                color: "#FF0000"
            }
            Text {
                text: "YouTube 動画について"
                textFormat: Text.PlainText
                font.pointSize: 17
                font.bold: true
                color: ChildFriendlyTheme.onSurface
            }
        }
    }

    contentItem: ColumnLayout { // qmllint disable deferred-property-id
        spacing: 0
        Repeater {
            model: dialog.lines
            delegate: RowLayout {
                id: line
                required property var modelData
                objectName: "youtubeHelpLine"
                Layout.preferredWidth: 440
                Layout.topMargin: 5
                Layout.bottomMargin: 5
                spacing: 10
                MaterialIcon {
                    Layout.alignment: Qt.AlignTop
                    name: line.modelData.icon
                    size: 18
                    color: "#546E7A"
                }
                Text {
                    Layout.fillWidth: true
                    text: line.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pointSize: 13
                    lineHeight: 1.5
                    color: ChildFriendlyTheme.onSurface
                }
            }
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "youtubeHelpClose"
            text: "とじる"
            flat: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable
        }
    }
}
