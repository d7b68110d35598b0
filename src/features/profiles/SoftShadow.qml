import QtQuick
import QtQuick.Shapes

// The blurred shadow of a disc: a disc of `shapeDiameter` in `color`,
// blurred as a shadow with the blur radius `blur` is (a Gaussian blur with a
// standard deviation of 0.57735 * blur + 0.5). Drawn as a radial gradient
// that follows the blurred edge; the item is larger than the disc by the
// blur's reach on every side and should be centred where the disc is.
Item {
    id: root

    required property real shapeDiameter
    required property real blur
    required property color color

    readonly property real sigma: 0.57735 * root.blur + 0.5
    readonly property real shapeRadius: root.shapeDiameter / 2
    readonly property real outerRadius: root.shapeRadius + 3 * root.sigma
    // Where the falloff starts: inside it the shadow is at full strength.
    readonly property real innerRadius: Math.max(0, root.shapeRadius - 3 * root.sigma)

    width: 2 * root.outerRadius
    height: 2 * root.outerRadius

    // Complementary error function (Abramowitz and Stegun 7.1.26).
    function erfc(x: real): real {
        const z = Math.abs(x)
        const t = 1 / (1 + 0.3275911 * z)
        const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))))
        const r = poly * Math.exp(-z * z)
        return x >= 0 ? r : 2 - r
    }
    // Distance from the centre of stop i of 8 across the falloff.
    function rho(i: int): real {
        return root.innerRadius + (root.outerRadius - root.innerRadius) * i / 8
    }
    function stopPosition(i: int): real {
        return root.rho(i) / root.outerRadius
    }
    function stopColor(i: int): color {
        const strength = 0.5 * root.erfc((root.rho(i) - root.shapeRadius) / (root.sigma * Math.SQRT2))
        return Qt.rgba(root.color.r, root.color.g, root.color.b, root.color.a * strength)
    }

    Shape {
        anchors.fill: parent

        ShapePath {
            strokeWidth: -1
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: root.outerRadius
                centerY: root.outerRadius
                centerRadius: root.outerRadius
                focalX: root.outerRadius
                focalY: root.outerRadius
                focalRadius: 0
                GradientStop { position: 0.0; color: root.stopColor(0) }
                GradientStop { position: root.stopPosition(1); color: root.stopColor(1) }
                GradientStop { position: root.stopPosition(2); color: root.stopColor(2) }
                GradientStop { position: root.stopPosition(3); color: root.stopColor(3) }
                GradientStop { position: root.stopPosition(4); color: root.stopColor(4) }
                GradientStop { position: root.stopPosition(5); color: root.stopColor(5) }
                GradientStop { position: root.stopPosition(6); color: root.stopColor(6) }
                GradientStop { position: root.stopPosition(7); color: root.stopColor(7) }
                GradientStop { position: 1.0; color: root.stopColor(8) }
            }
            startX: 2 * root.outerRadius
            startY: root.outerRadius

            PathAngleArc {
                centerX: root.outerRadius
                centerY: root.outerRadius
                radiusX: root.outerRadius
                radiusY: root.outerRadius
                startAngle: 0
                sweepAngle: 360
                moveToStart: false
            }
        }
    }
}
