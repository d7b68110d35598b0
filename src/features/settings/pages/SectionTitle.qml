import QtQuick

// A section's heading above its card.
Text {
    textFormat: Text.PlainText
    font.pixelSize: 16
    font.bold: true
    color: "#212121"
}
