import QtQuick
import QtQuick.Layouts
import Tavlo.Animated
import Tavlo.PracticeTimer

// Wraps the player page's content: draws it and, while the congratulation is
// shown, a dimmed layer over it with the trophy, the message and, unless the
// active profile has answered today, the survey. A tap on the layer outside
// the answers closes it. CongratsOverlayController decides when it shows.
Item {
    id: host

    required property PracticeServices practice
    property bool animationsEnabled: true
    default property alias content: contentHolder.data
    // The item the wrapped content goes into (for content declared elsewhere).
    readonly property alias contentItem: contentHolder

    readonly property CongratsOverlayController controller: overlay

    CongratsOverlayController {
        id: overlay

        services: host.practice
    }
    Component.onDestruction: overlay.dispose()

    Item {
        id: contentHolder

        anchors.fill: parent
    }

    // Built only while shown, so the trophy's animation runs only then.
    Loader {
        objectName: "congratsLoader"
        anchors.fill: parent
        active: overlay.shown
        sourceComponent: Rectangle {
            objectName: "congratsLayer"
            color: Qt.rgba(0, 0, 0, 0.6)

            MouseArea {
                objectName: "congratsDismissArea"
                anchors.fill: parent
                hoverEnabled: true
                onClicked: overlay.dismiss() // qmllint disable unqualified
            }

            Rectangle {
                // The card's soft shadow.
                x: card.x
                y: card.y + 6
                width: card.width
                height: card.height
                radius: card.radius
                color: Qt.rgba(0, 0, 0, 0.25)
            }
            Rectangle {
                id: card

                objectName: "congratsCard"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, Math.max(420, column.implicitWidth + 64))
                height: column.implicitHeight + 56
                radius: 28
                color: "#FFF8E1"

                ColumnLayout {
                    id: column

                    anchors.centerIn: parent
                    width: parent.width - 64
                    spacing: 16

                    AnimatedBadge {
                        objectName: "congratsBadge"
                        Layout.alignment: Qt.AlignHCenter
                        // qmllint disable unqualified
                        animationsEnabled: host.animationsEnabled
                        // qmllint enable unqualified
                        animationFile: "assets/animations/congrats.json"
                        icon: "emoji_events_rounded"
                        size: 96
                        color: "#FFC107"
                        motion: BadgeMotion.bounce
                    }
                    Text {
                        objectName: "congratsMessage"
                        Layout.fillWidth: true
                        // qmllint disable unqualified
                        text: overlay.message
                        // qmllint enable unqualified
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: "#5B3A00"
                        font.pixelSize: 28
                        font.bold: true
                        lineHeight: 1.4
                    }
                    Text {
                        objectName: "surveyQuestion"
                        Layout.fillWidth: true
                        // qmllint disable unqualified
                        visible: !overlay.answeredToday
                        // qmllint enable unqualified
                        text: "きょうの れんしゅう、どうだった？"
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        color: "#5B3A00"
                        font.pixelSize: 18
                    }
                    SurveyButtons {
                        objectName: "surveyButtons"
                        Layout.alignment: Qt.AlignHCenter
                        // qmllint disable unqualified
                        visible: !overlay.answeredToday
                        answers: overlay.answers
                        onAnswered: answer => overlay.saveAnswer(answer)
                        // qmllint enable unqualified
                    }
                }
            }
        }
    }
}
