import QtQuick
import Tavlo.Theme
import Tavlo.Labels

// One label laid out for one form. The layout (plain text or ruby lines, font
// sizes, line boxes) comes from Labels.layout; this item only draws it.
Item {
    id: root

    property label label
    property int mode: RubyMode.kanjiWithRuby
    // The text style: font (family, weight), size in logical pixels (-1 keeps
    // the font's own size) and colour.
    property font font: ChildFriendlyTheme.bodyMedium
    property real fontSize: -1
    property color color: ChildFriendlyTheme.textColor
    // Alignment of a plain text's lines; ruby lines are always centred.
    property int horizontalAlignment: Text.AlignLeft

    readonly property rubyLayout layout: Labels.layout(label, mode, font, fontSize)

    implicitWidth: layout.ruby ? lines.implicitWidth : plainText.implicitWidth
    implicitHeight: layout.ruby ? lines.implicitHeight : plainText.implicitHeight

    Text {
        id: plainText

        objectName: "rubyPlainText"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: !root.layout.ruby
        text: root.layout.ruby ? "" : root.layout.text
        textFormat: Text.PlainText
        font: root.layout.textFont
        color: root.color
        horizontalAlignment: root.horizontalAlignment
    }

    Column {
        id: lines

        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.layout.ruby

        Repeater {
            model: root.layout.ruby ? root.layout.lineCount : 0

            // One kanji line with its reading above it, both centred.
            // qmllint disable unqualified
            delegate: Column {
                id: line

                required property int index
                readonly property string kanji: root.layout.kanjiLines[index]
                readonly property string reading: root.layout.readingLines[index]

                objectName: "rubyLine"
                anchors.horizontalCenter: parent.horizontalCenter

                Item {
                    objectName: "rubyReadingBox"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: line.reading !== ""
                    width: readingText.implicitWidth
                    height: root.layout.readingLineHeight

                    Text {
                        id: readingText

                        objectName: "rubyReading"
                        y: root.layout.readingTextY
                        text: line.reading
                        textFormat: Text.PlainText
                        font: root.layout.readingFont
                        color: root.color
                    }
                }

                Item {
                    objectName: "rubyKanjiBox"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: kanjiText.implicitWidth
                    height: root.layout.kanjiLineHeight

                    Text {
                        id: kanjiText

                        objectName: "rubyKanji"
                        y: root.layout.kanjiTextY
                        text: line.kanji
                        textFormat: Text.PlainText
                        font: root.layout.textFont
                        color: root.color
                    }
                }
            }
            // qmllint enable unqualified
        }
    }
}
