import QtQuick

// A profile's round badge: a diagonal gradient of the profile's colour with a
// white ring, a coloured glow, a drop shadow, a gloss over the top and the
// emoji in the middle. The selected state shows as a stronger ring and glow.
Item {
    id: root

    required property color color
    required property string emoji
    required property real diameter
    property bool selected: false

    width: root.diameter
    height: root.diameter

    function mix(a: color, b: color, t: real): color {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }

    // Glow: the colour, spread 2 pixels beyond the circle, then blurred.
    SoftShadow {
        anchors.centerIn: parent
        shapeDiameter: root.diameter + 4
        blur: root.diameter * (root.selected ? 0.22 : 0.15)
        color: Qt.rgba(root.color.r, root.color.g, root.color.b, root.selected ? 0.65 : 0.45)
    }

    // Drop shadow, a little below the circle.
    SoftShadow {
        anchors.centerIn: parent
        anchors.verticalCenterOffset: root.diameter * 0.035
        shapeDiameter: root.diameter
        blur: root.diameter * 0.08
        color: Qt.rgba(0, 0, 0, 0.3)
    }

    DiagonalGradientDisc {
        anchors.centerIn: parent
        diameter: root.diameter
        startColor: root.mix(root.color, "white", 0.22)
        midColor: root.color
        midPosition: 0.55
        endColor: root.mix(root.color, "black", 0.18)
    }

    // Gloss over the top 48 % of the circle.
    Item {
        width: root.diameter
        height: root.diameter * 0.48
        clip: true

        Rectangle {
            width: root.diameter
            height: root.diameter
            radius: width / 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(1, 1, 1, 0.32) }
                GradientStop { position: 0.48; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: root.diameter * (root.selected ? 0.035 : 0.025)
        border.color: root.selected ? "white" : Qt.rgba(1, 1, 1, 0.85)
    }

    // The emoji's soft shadow, drawn as the blurred shadow of a disc of the
    // emoji's size (emoji are roughly round; no blur of the glyph itself).
    SoftShadow {
        anchors.centerIn: emojiText
        anchors.verticalCenterOffset: 2
        shapeDiameter: root.diameter * 0.45 * 0.8
        blur: 6
        color: Qt.rgba(0, 0, 0, 0.26)
    }

    Text {
        id: emojiText
        anchors.centerIn: parent
        text: root.emoji
        textFormat: Text.PlainText
        font.family: "Noto Color Emoji"
        font.pixelSize: root.diameter * 0.45
    }
}
