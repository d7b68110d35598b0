import QtQuick
import QtQuick.Shapes

// An indeterminate progress ring: a three-quarter arc of `strokeWidth` in
// `color`, turning once a second while `running`.
Item {
    id: ring

    property color color: "#0288D1"
    property real strokeWidth: 2
    property bool running: true

    implicitWidth: 20
    implicitHeight: 20

    Shape {
        id: arc
        anchors.fill: parent

        ShapePath {
            strokeColor: ring.color
            strokeWidth: ring.strokeWidth
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: ring.width / 2
                centerY: ring.height / 2
                radiusX: Math.max(0, ring.width / 2 - ring.strokeWidth)
                radiusY: Math.max(0, ring.height / 2 - ring.strokeWidth)
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: ring.running && ring.visible
        }
    }
}
