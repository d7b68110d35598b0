import QtQuick

// A disc filled with a gradient running from the top left to the bottom
// right corner of its square: startColor at the corner, midColor at
// midPosition along the diagonal, endColor at the far corner.
//
// Drawn as a vertical gradient on a circle turned by 45 degrees (a turned
// circle is the same circle, with smooth edges). The circle covers only the
// middle of the corner-to-corner line, from `inset` to 1 - `inset`, so the
// stops are moved onto that stretch and the colours at its ends interpolated.
Rectangle {
    id: root

    required property real diameter
    required property color startColor
    required property color midColor
    property real midPosition: 0.5
    required property color endColor

    // (1 - 1/sqrt(2)) / 2: where the circle meets the diagonal.
    readonly property real inset: 0.1464466

    function mix(a: color, b: color, t: real): color {
        return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t)
    }
    // The colour at position t of the corner-to-corner gradient.
    function colorAt(t: real): color {
        if (t <= root.midPosition)
            return root.mix(root.startColor, root.midColor, t / root.midPosition)
        return root.mix(root.midColor, root.endColor, (t - root.midPosition) / (1 - root.midPosition))
    }

    width: root.diameter
    height: root.diameter
    radius: root.diameter / 2
    rotation: -45
    gradient: Gradient {
        GradientStop { position: 0.0; color: root.colorAt(root.inset) }
        GradientStop {
            position: Math.min(1, Math.max(0, (root.midPosition - root.inset) / (1 - 2 * root.inset)))
            color: root.midColor
        }
        GradientStop { position: 1.0; color: root.colorAt(1 - root.inset) }
    }
}
