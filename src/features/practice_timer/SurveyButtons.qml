import QtQuick
import Tavlo.PracticeTimer

// The survey's three answers side by side; `answers` holds {emoji, label,
// answer} in the order of the buttons.
Row {
    id: buttons

    required property var answers

    signal answered(string answer)

    spacing: 12

    Repeater {
        model: buttons.answers

        SurveyButton {
            required property var modelData

            objectName: "surveyButton_" + modelData.answer
            emoji: modelData.emoji
            label: modelData.label
            answer: modelData.answer
            onAnswered: a => buttons.answered(a)
        }
    }
}
