import QtQuick

// Covers the window while a camera take is being saved before the exit.
Rectangle {
    color: "#E6101018"

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Column {
        anchors.centerIn: parent
        spacing: 0

        // A white ring of stroke 5 that spins while the take is saved.
        Canvas {
            id: spinner
            anchors.horizontalCenter: parent.horizontalCenter
            width: 60
            height: 60
            onPaint: {
                const ctx = spinner.getContext("2d");
                ctx.reset();
                ctx.lineWidth = 5;
                ctx.lineCap = "round";
                ctx.strokeStyle = "white";
                ctx.beginPath();
                ctx.arc(spinner.width / 2, spinner.height / 2, (spinner.width - ctx.lineWidth) / 2, 0, Math.PI * 1.5);
                ctx.stroke();
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: spinner.visible
            }
        }
        Item {
            width: 1
            height: 26
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "録画を保存しています"
            color: "white"
            font.pixelSize: 21
            font.weight: Font.DemiBold
        }
        Item {
            width: 1
            height: 8
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "そのままお待ちください"
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 14
        }
    }
}
