import QtQuick
import QtQuick.Controls
import QtMultimedia
import Tavlo.Camera
import Tavlo.Player.Controller
import Tavlo.Player.Engine
import Tavlo.Theme

// CameraPip: the camera box. Over no take it shows the live camera (grey
// under a veil while it stands by, in colour while recording), over a
// stored take it plays that take in step with the lesson. On top: the
// countdown, the title bar with the camera switch and the close button, the
// "REC" badge, the record button and the delete button for the take shown.
// The decisions are CameraPipController's.
//
// Properties: services (required CameraPipServices), player (required
// PlayerController), aspectRatio (width / height the page keeps the box at).
// Signal: closeRequested(): the close button (the page closes its camera panel).
Rectangle {
    id: box

    required property CameraPipServices services
    required property PlayerController player
    property real aspectRatio: 16 / 9
    readonly property CameraPipController controller: pip
    readonly property color redAccent: "#FF5252"
    signal closeRequested

    radius: 14
    color: "#151515"
    border.color: Qt.rgba(1, 1, 1, 0.22)
    border.width: 1

    CameraPipController {
        id: pip
        services: box.services
        player: box.player
        // The camera's frames reach the live view only while it shows.
        liveSink: liveView.videoSink
    }

    // After the box's first frame the camera opens (nothing when it is open already).
    property bool firstFrameSeen: false
    Connections {
        target: box.Window.window
        enabled: !box.firstFrameSeen
        function onFrameSwapped() {
            box.firstFrameSeen = true;
            pip.firstFrameShown();
        }
    }

    function _confirmDeleteChunk() {
        if (!pip.showDelete)
            return;
        deleteDialog.takeId = pip.currentTake.id;
        deleteDialog.message = pip.deleteMessage;
        deleteDialog.open();
    }


    // 1. The live picture or the take, drawn in one pass of one shader
    // (placed and mirrored, grey and veiled, corners rounded). The take's
    // frames are sampled from its player's texture as they are; the live
    // view gives no texture of its own, so it goes through a layer, only
    // while it shows.
    Item {
        id: picture
        objectName: "pipPicture"
        anchors.fill: parent

        Rectangle {
            // Neither picture (the spinner, the error panel): the black ground.
            anchors.fill: parent
            visible: !live.visible && !takePicture.visible
            radius: box.radius
            color: "black"
        }
        Item {
            id: live
            anchors.fill: parent
            visible: pip.liveShown
            layer.enabled: visible
            layer.effect: ShaderEffect {
                // qmllint disable unqualified
                property real grey: pip.greyscale ? 1 : 0
                property real veil: pip.greyscale ? 0.3 : 0
                property real radius: box.radius
                property real mirrored: 0
                property size size: Qt.size(live.width, live.height)
                property rect picture: Qt.rect(0, 0, live.width, live.height)
                // qmllint enable unqualified
                fragmentShader: "qrc:/qt/qml/Tavlo/Camera/shaders/pip_picture.frag.qsb"
            }

            Rectangle {
                anchors.fill: parent
                color: "black"
            }
            VideoOutput {
                id: liveView
                objectName: "pipLiveView"
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectCrop
            }
        }
        MpvVideoItem {
            id: takeView
            objectName: "pipTakeView"
            anchors.fill: parent
            // Also while the live picture shows: a take the lesson comes to
            // opens beforehand, which needs the picture's render context.
            visible: pip.takePlayer !== null
            // Drawn by takePicture from its texture; its frames go on.
            opacity: 0
            engine: pip.takePlayer
            cover: true
            mirrored: pip.takeMirrored
            renderSize: pip.takeOutputSize
        }
        ShaderEffect {
            id: takePicture
            objectName: "pipTakePicture"
            anchors.fill: parent
            visible: pip.takeShown
            property var source: takeView
            property real grey: 0
            property real veil: 0
            property real radius: box.radius
            property real mirrored: takeView.mirrored ? 1 : 0
            property size size: Qt.size(width, height)
            property rect picture: takeView.pictureRect
            fragmentShader: "qrc:/qt/qml/Tavlo/Camera/shaders/pip_picture.frag.qsb"
        }
    }

    BusyIndicator {
        objectName: "pipSpinner"
        anchors.centerIn: parent
        width: 36
        height: 36
        running: visible
        visible: pip.spinnerShown
    }

    Column {
        objectName: "pipErrorPanel"
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 6
        visible: pip.errorShown
        MaterialIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "videocam_off"
            size: 32
            color: box.redAccent
        }
        Text {
            width: parent.width
            text: pip.errorText
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.75)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        Button {
            objectName: "pipRetryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "再試行"
            onClicked: pip.retry()
        }
    }

    // 2. The countdown.
    Rectangle {
        objectName: "pipCountdown"
        visible: pip.countdownShown
        anchors.centerIn: parent
        width: 104
        height: 104
        radius: width / 2
        color: Qt.rgba(0, 0, 0, 0.55)
        border.color: box.redAccent
        border.width: 4
        Text {
            anchors.centerIn: parent
            text: pip.countdownValue
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 64
            font.weight: Font.Black
        }
    }

    // 3. The title bar.
    Rectangle {
        objectName: "pipTitleBar"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 1
        height: 32
        radius: box.radius - 1
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.7) }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0) }
        }
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            MaterialIcon {
                name: "videocam"
                size: 18
                color: box.redAccent
            }
            Text {
                text: "カメラ"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 14
                font.bold: true
            }
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            ToolButton {
                id: switchButton
                objectName: "pipSwitchButton"
                visible: pip.showSwitch
                padding: 2
                contentItem: MaterialIcon {
                    name: "cameraswitch"
                    size: 20
                    color: "white"
                }
                ThemeToolTip {
                    shown: switchButton.hovered
                    text: "カメラ切替"
                }
                onClicked: pip.switchCamera()
            }
            ToolButton {
                objectName: "pipCloseButton"
                padding: 2
                contentItem: MaterialIcon {
                    name: "close"
                    size: 20
                    color: "white"
                }
                onClicked: box.closeRequested()
            }
        }
    }

    // 4. The recording badge.
    Rectangle {
        objectName: "pipRecBadge"
        visible: pip.showRecBadge
        anchors.top: parent.top
        anchors.topMargin: 36
        anchors.right: parent.right
        anchors.rightMargin: 8
        width: recRow.implicitWidth + 12
        height: 22
        radius: 11
        color: "#E53935"
        Row {
            id: recRow
            anchors.centerIn: parent
            spacing: 4
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: "white"
            }
            Text {
                text: "REC"
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 12
                font.bold: true
            }
        }
    }

    // 5. The record button.
    Item {
        objectName: "pipRecordButton"
        visible: pip.showRecord
        width: 52
        height: 52
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        Rectangle {
            // the raised shadow
            x: 0
            y: 3
            width: 52
            height: 52
            radius: 26
            color: Qt.rgba(0, 0, 0, 0.35)
        }
        Rectangle {
            anchors.fill: parent
            radius: 26
            color: pip.recordActive ? "#B71C1C" : box.redAccent
            border.color: "white"
            border.width: 3
            MaterialIcon {
                anchors.centerIn: parent
                name: !pip.recordActive ? "fiber_manual_record" : (pip.countdownShown ? "close" : "stop")
                size: pip.recordActive ? 28 : 24
                color: "white"
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: pip.record()
        }
    }

    // 6. The delete button for the take shown.
    RoundButton {
        id: deleteButton
        objectName: "pipDeleteButton"
        visible: pip.showDelete
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: 40
        height: 40
        padding: 0
        background: Rectangle {
            radius: 20
            color: Qt.rgba(0, 0, 0, 0.55)
        }
        contentItem: MaterialIcon {
            name: "delete"
            size: 22
            color: "white"
        }
        ThemeToolTip {
            shown: deleteButton.hovered
            text: "この録画を削除"
        }
        onClicked: box._confirmDeleteChunk()
    }

    Dialog {
        id: deleteDialog
        objectName: "pipDeleteDialog"
        property var takeId
        property string message
        modal: true
        focus: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        padding: 24
        topPadding: 8
        background: Rectangle {
            color: "#2A2A3E"
            radius: 20
        }
        header: Text {
            text: "この録画をけしますか？"
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 20
            padding: 24
            bottomPadding: 8
        }
        contentItem: Text {
            objectName: "pipDeleteMessage"
            text: deleteDialog.message
            textFormat: Text.PlainText
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: 15
            lineHeight: 1.5
        }
        footer: Item {
            implicitHeight: answers.implicitHeight + 32
            implicitWidth: answers.implicitWidth + 48
            Row {
                id: answers
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Button {
                    objectName: "pipDeleteNo"
                    text: "やめる"
                    flat: true
                    onClicked: deleteDialog.reject()
                }
                Button {
                    objectName: "pipDeleteYes"
                    text: "けす"
                    highlighted: true
                    palette.button: box.redAccent
                    onClicked: {
                        const id = deleteDialog.takeId;
                        deleteDialog.accept();
                        pip.deleteTake(id);
                    }
                }
            }
        }
    }
}
