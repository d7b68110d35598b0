import QtQuick

// The other phrases of a command card: one alias as a single line scaled to
// fit; two or more one at a time in a 14-high strip, the next sliding in
// from below every 2200 ms (480 ms, ease-out cubic), the first again after
// the last.
Item {
    id: marquee

    required property var aliases
    property color color: Qt.rgba(1, 1, 1, 0.7)
    // The alias shown now (its index in `aliases`).
    property int index: 0
    property int previousIndex: -1
    property real slide: 1

    readonly property bool cycles: aliases.length >= 2

    implicitHeight: 14
    clip: true

    Timer {
        objectName: "aliasTimer"
        interval: 2200
        repeat: true
        running: marquee.cycles && marquee.visible
        onTriggered: {
            marquee.previousIndex = marquee.index;
            marquee.index = (marquee.index + 1) % marquee.aliases.length;
            slideAnim.restart();
        }
    }
    NumberAnimation {
        id: slideAnim
        target: marquee
        property: "slide"
        from: 0
        to: 1
        duration: 480
        easing.type: Easing.OutCubic
    }

    Text {
        objectName: "aliasText"
        width: marquee.width
        height: 14
        y: marquee.cycles ? (1 - marquee.slide) * 14 : 0
        text: marquee.aliases.length > 0 ? marquee.aliases[marquee.index] : ""
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: marquee.color
        font.pixelSize: 11
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 6
        elide: marquee.cycles ? Text.ElideRight : Text.ElideNone
    }
    Text {
        width: marquee.width
        height: 14
        visible: marquee.cycles && marquee.previousIndex >= 0 && marquee.slide < 1
        y: -marquee.slide * 14
        text: marquee.previousIndex >= 0 ? marquee.aliases[marquee.previousIndex] : ""
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: marquee.color
        font.pixelSize: 11
        elide: Text.ElideRight
    }
}
