import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavlo.Theme
import Tavlo.Player.Controller
import Tavlo.Player.MetronomeUi

// qmllint disable deferred-property-id
// qmllint disable type

// The full-screen tap-sync sheet on dark navy (the video plays on behind it,
// heard, not seen). Every opening starts a fresh attempt; a tap outside
// cannot dismiss it, only its close button and its result face's "決定".
Popup {
    id: sheet

    required property PlayerController controller
    // The open attempt's state (null while closed).
    readonly property TapSyncSheetController attempt: body.item ? body.item.sheetState : null

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    padding: 0
    margins: 0
    closePolicy: Popup.NoAutoClose
    enter: null
    exit: null
    background: Rectangle {
        color: "#0D1B2A"
    }

    contentItem: Loader {
        id: body
        active: sheet.opened || sheet.visible
        sourceComponent: SheetBody {
            // qmllint disable unqualified
            controller: sheet.controller
            onDone: sheet.close()
            // qmllint enable unqualified
        }
    }

    component SheetBody: Item {
        id: page

        required property PlayerController controller
        readonly property alias sheetState: sheetState
        signal done()

        TapSyncSheetController {
            id: sheetState
            controller: page.controller
            onCloseRequested: page.done()
        }

        // Rewind and start once the sheet has shown its first frame.
        Timer {
            interval: 0
            running: true
            onTriggered: sheetState.begin()
        }

        // The top bar.
        RowLayout {
            id: topBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 56
            spacing: 8
            ToolButton {
                objectName: "tapSheetClose"
                contentItem: MaterialIcon {
                    name: "close"
                    size: 26
                    color: "white"
                }
                onClicked: sheetState.close()
            }
            Text {
                Layout.fillWidth: true
                text: "メトロノーム同期"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 20
                font.bold: true
            }
        }

        // Tapping face.
        ColumnLayout {
            objectName: "tapFace"
            visible: !sheetState.hasResult
            anchors.fill: parent
            anchors.topMargin: topBar.height + 8
            anchors.margins: 24
            spacing: 16

            GuideOverlay {
                Layout.fillWidth: true
                taps: sheetState.tapCount
                target: sheetState.target
                duration: page.controller ? page.controller.duration : 0
                position: page.controller ? page.controller.position : 0
            }
            TapMarkers {
                objectName: "tapMarkers"
                Layout.fillWidth: true
                taps: sheetState.taps
                durationMs: page.controller ? page.controller.duration : 0
                positionMs: page.controller ? page.controller.position : 0
            }
            Item { Layout.fillHeight: true }
            Rectangle {
                id: pad
                objectName: "tapPad"
                Layout.fillWidth: true
                Layout.preferredHeight: 180
                radius: 24
                color: sheetState.started ? "#FFC107" : "#424242"
                ColumnLayout {
                    anchors.centerIn: parent
                    spacing: 8
                    MaterialIcon {
                        Layout.alignment: Qt.AlignHCenter
                        visible: sheetState.started
                        name: "touch_app"
                        size: 48
                        color: "black"
                    }
                    Text {
                        objectName: "tapPadText"
                        Layout.alignment: Qt.AlignHCenter
                        text: sheetState.padText
                        textFormat: Text.PlainText
                        font.pixelSize: 24
                        font.bold: true
                        color: sheetState.started ? "black" : "white"
                    }
                }
                // A tap counts when it goes down.
                MouseArea {
                    anchors.fill: parent
                    onPressed: sheetState.tap()
                }
            }
            Button {
                objectName: "tapConfirm"
                Layout.alignment: Qt.AlignHCenter
                visible: sheetState.canConfirm
                flat: true
                Material.foreground: "#66BB6A"
                icon.source: ""
                text: "✓ ここまでで決定"
                onClicked: sheetState.confirm()
            }
        }

        // Result face.
        ColumnLayout {
            objectName: "resultFace"
            visible: sheetState.hasResult
            anchors.fill: parent
            anchors.topMargin: topBar.height + 8
            anchors.margins: 24
            spacing: 16

            Item { Layout.fillHeight: true }
            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "check_circle"
                size: 96
                color: "#66BB6A"
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "テンポを学習しました"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 22
                font.bold: true
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: resultColumn.implicitWidth + 48
                implicitHeight: resultColumn.implicitHeight + 32
                radius: 16
                color: "transparent"
                border.width: 2
                border.color: "#FFC107"
                ColumnLayout {
                    id: resultColumn
                    anchors.centerIn: parent
                    Text {
                        objectName: "resultBpm"
                        Layout.alignment: Qt.AlignHCenter
                        text: sheetState.resultBpmText
                        textFormat: Text.PlainText
                        color: "#FFC107"
                        font.pixelSize: 44
                        font.bold: true
                    }
                    Text {
                        objectName: "resultStart"
                        Layout.alignment: Qt.AlignHCenter
                        text: sheetState.resultStartText
                        textFormat: Text.PlainText
                        color: "#FFC107"
                        font.pixelSize: 18
                    }
                }
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                Button {
                    objectName: "tapAgain"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    flat: true
                    text: "もう一度"
                    Material.foreground: Qt.rgba(1, 1, 1, 0.7)
                    background: Rectangle {
                        radius: 12
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.5)
                    }
                    onClicked: sheetState.again()
                }
                Button {
                    objectName: "tapAccept"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: "決定"
                    Material.background: "#FFC107"
                    Material.foreground: "black"
                    onClicked: sheetState.accept()
                }
            }
        }
    }
}
