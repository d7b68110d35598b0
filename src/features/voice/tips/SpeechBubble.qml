import QtQuick
import Tavlo.Theme

// The bubble of a command tip: a header and one line per phrase on an orange
// body whose tail points down at the control. It pops up with an elastic
// overshoot in 280 ms and shrinks and fades in 180 ms; it takes no pointer
// input.
//
// Properties: lines (the phrase lines), lineParts (each line as the pieces
// it may break between: a line wraps only there, and a piece too wide for
// the bubble is set smaller), showing (true while the tip is shown),
// dropAtOnce (a hide that skips the shrink).
Item {
    id: bubble

    property var lines: []
    property var lineParts: []
    property bool showing: false
    property bool dropAtOnce: false
    // 0 hidden ... 1 fully shown.
    property real t: 0

    width: 260
    height: body.implicitHeight
    visible: t > 0
    enabled: false
    opacity: Math.max(0, Math.min(1, t))
    transform: Scale {
        origin.x: bubble.width / 2
        origin.y: bubble.height
        xScale: 0.4 + 0.6 * bubble.elasticOut(Math.max(0, Math.min(1, bubble.t)))
        yScale: xScale
    }

    function elasticOut(v) {
        const period = 0.4;
        const s = period / 4;
        return Math.pow(2, -10 * v) * Math.sin((v - s) * (Math.PI * 2) / period) + 1;
    }

    onShowingChanged: {
        if (showing) {
            shrink.stop();
            t = 0;
            pop.start();
        } else if (dropAtOnce) {
            pop.stop();
            shrink.stop();
            t = 0;
        } else {
            pop.stop();
            shrink.start();
        }
    }
    onDropAtOnceChanged: if (dropAtOnce && !showing) {
        shrink.stop();
        t = 0;
    }

    NumberAnimation { id: pop; target: bubble; property: "t"; to: 1; duration: 280 }
    NumberAnimation { id: shrink; target: bubble; property: "t"; to: 0; duration: 180 }

    // The body is built and painted only while the bubble is up: a page holds
    // many tips, and a hidden one should cost nothing.
    Loader {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        active: bubble.showing || bubble.t > 0
        sourceComponent: bodyComponent
    }

    Component {
        id: bodyComponent

        Item {
            implicitHeight: content.implicitHeight

            Canvas {
                id: shape
                anchors.fill: parent
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d");
                    const w = width, h = height, r = 18, tail = 12;
                    ctx.reset();
                    function outline(dy) {
                        ctx.beginPath();
                        ctx.moveTo(r, dy);
                        ctx.lineTo(w - r, dy);
                        ctx.arcTo(w, dy, w, dy + r, r);
                        ctx.lineTo(w, dy + h - tail - r);
                        ctx.arcTo(w, dy + h - tail, w - r, dy + h - tail, r);
                        ctx.lineTo(w / 2 + tail, dy + h - tail);
                        ctx.lineTo(w / 2, dy + h);
                        ctx.lineTo(w / 2 - tail, dy + h - tail);
                        ctx.lineTo(r, dy + h - tail);
                        ctx.arcTo(0, dy + h - tail, 0, dy + h - tail - r, r);
                        ctx.lineTo(0, dy + r);
                        ctx.arcTo(0, dy, r, dy, r);
                        ctx.closePath();
                    }
                    ctx.save();
                    ctx.shadowColor = Qt.rgba(0, 0, 0, 0.35);
                    ctx.shadowBlur = 12;
                    ctx.shadowOffsetY = 3;
                    outline(0);
                    const g = ctx.createLinearGradient(0, 0, w, h);
                    g.addColorStop(0, "#FFB347");
                    g.addColorStop(1, "#FF7E3C");
                    ctx.fillStyle = g;
                    ctx.fill();
                    ctx.restore();
                    outline(0);
                    ctx.lineWidth = 2;
                    ctx.strokeStyle = Qt.rgba(1, 1, 1, 0.7);
                    ctx.stroke();
                }
            }

            Column {
                id: content
                width: parent.width
                topPadding: 14
                bottomPadding: 22
                leftPadding: 18
                rightPadding: 18

                Row {
                    spacing: 6
                    MaterialIcon { name: "mic"; size: 16; color: "white"; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: "こえでも できるよ！"
                        textFormat: Text.PlainText
                        color: "white"
                        font.pointSize: 13
                        font.bold: true
                    }
                }
                Item { width: 1; height: 8 }
                Repeater {
                    // qmllint disable unqualified
                    model: bubble.lineParts
                    // qmllint disable unqualified
                    Flow {
                        id: line
                        objectName: "voiceTipLine"
                        required property var modelData
                        width: content.width - content.leftPadding - content.rightPadding
                        topPadding: 2
                        bottomPadding: 2
                        Repeater {
                            model: line.modelData
                            Text {
                                objectName: "voiceTipPart"
                                required property string modelData
                                width: Math.min(implicitWidth, line.width)
                                text: modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.NoWrap
                                fontSizeMode: Text.HorizontalFit
                                minimumPointSize: 9
                                color: "white"
                                font.pointSize: 17
                                font.weight: Font.Black
                                lineHeight: 1.3
                            }
                        }
                    }
                }
            }
        }
    }
}
