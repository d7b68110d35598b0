import QtQuick
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Animated
import Tavlo.PracticeTimer

// The practice time badge at the top right of the video area: today's time
// (the timer icon pulses while the stopwatch runs) and, smaller, this week's.
// Once today's goal is reached a tap on it brings the congratulation back.
// Lay it over the video area (it fills its parent); the pill sits `badgeTop` from
// the top and 12 from the right edge.
Item {
    id: overlay

    required property PracticeTimerController timer
    required property ManualCongratsTrigger trigger
    property bool animationsEnabled: true
    // The distance from the top of the video area (`top` is taken by Item).
    property real badgeTop: 12

    readonly property alias pill: pill

    Rectangle {
        id: pill

        objectName: "practiceBadge"
        anchors.top: parent.top
        anchors.topMargin: overlay.badgeTop
        anchors.right: parent.right
        anchors.rightMargin: 12
        width: lines.implicitWidth + 28
        height: lines.implicitHeight + 14
        radius: 18
        color: Qt.rgba(0, 0, 0, 0.55)

        ColumnLayout {
            id: lines

            anchors.centerIn: parent
            spacing: 0

            RowLayout {
                spacing: 8

                AnimatedPulse {
                    objectName: "practiceBadgePulse"
                    Layout.alignment: Qt.AlignVCenter
                    animationsEnabled: overlay.animationsEnabled
                    active: overlay.timer.active
                    duration: 1000
                    maximumScale: 1.18

                    // The icon font has the filled form only: a resting
                    // stopwatch shows it dimmed.
                    MaterialIcon {
                        objectName: "practiceBadgeIcon"
                        name: "timer"
                        size: 24
                        color: "white"
                        opacity: overlay.timer.active ? 1 : 0.55
                    }
                }
                RubyLabel {
                    Layout.alignment: Qt.AlignVCenter
                    label: Labels.make("今日", "きょう", "きょう", "Today")
                    color: "white"
                    fontSize: 14
                }
                Text {
                    objectName: "practiceToday"
                    Layout.alignment: Qt.AlignVCenter
                    text: overlay.timer.todayText
                    textFormat: Text.PlainText
                    color: "white"
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 26
                    font.bold: true
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 6

                RubyLabel {
                    Layout.alignment: Qt.AlignVCenter
                    label: Labels.make("今週", "こんしゅう", "こんしゅう", "Week")
                    color: Qt.rgba(1, 1, 1, 0.85)
                    fontSize: 11
                }
                Text {
                    objectName: "practiceWeek"
                    Layout.alignment: Qt.AlignVCenter
                    text: overlay.timer.weekText
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.85)
                    font.pixelSize: 14
                    font.bold: true
                }
            }
        }

        // Presses on the badge stay with it (they never play or pause the
        // video beneath); once the goal is reached a tap recalls the card.
        MouseArea {
            objectName: "practiceBadgeTap"
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onClicked: mouse => {
                if (mouse.button === Qt.LeftButton && overlay.timer.congratsRecallable)
                    overlay.trigger.increment()
            }
        }
    }
}
