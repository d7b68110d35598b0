import QtQuick
import Tavlo.App
import Tavlo.Theme
import Tavlo.Update

// The application frame: the router's pages, the closing overlay and the
// transient notice. Hidden until the root component reveals it.
ThemedApplicationWindow {
    id: window

    visible: false
    title: "Tavlo"

    // Every page inside the update listener, which lives as long as the window.
    UpdateCheckListener {
        anchors.fill: parent
        controller: App.updateListener

        PageHost {
            anchors.fill: parent
            router: App.router
            services: App
        }
    }

    ClosingOverlay {
        anchors.fill: parent
        visible: App.root !== null && App.root.savingTake
    }

    Rectangle {
        id: notice
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        visible: App.root !== null && App.root.notice.length > 0
        radius: 8
        color: "#323232"
        width: noticeText.implicitWidth + 48
        height: noticeText.implicitHeight + 28

        Text {
            id: noticeText
            anchors.centerIn: parent
            text: App.root ? App.root.notice : ""
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 16
        }
    }
}
