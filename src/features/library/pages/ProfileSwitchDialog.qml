import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Profiles
import Tavlo.Library

// "だれがやる？": every profile; a tap makes it active and closes the dialog
// once stored. With the edit lock off, profiles without videos carry a
// delete badge and an add entry follows.
Dialog {
    id: root

    required property ProfileSwitchController switcher
    required property ProfileListModel profiles

    // The add entry was tapped (the dialog has closed).
    signal addRequested()

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    padding: 24

    Connections {
        target: root.switcher
        function onSelectionStored() {
            if (root.opened)
                root.close()
        }
    }

    background: Rectangle {
        color: "#1E2746"
        radius: 24
    }

    header: Text {
        text: "だれがやる？"
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 22
        font.bold: true
        horizontalAlignment: Text.AlignHCenter
        padding: 24
        bottomPadding: 0
    }

    Item {
        implicitWidth: 520
        implicitHeight: Math.max(120, entries.implicitHeight)

        BusyIndicator {
            anchors.centerIn: parent
            visible: root.profiles.loading
            running: visible
        }
        Text {
            objectName: "profileDialogError"
            anchors.centerIn: parent
            width: parent.width
            visible: !root.profiles.loading && root.profiles.error !== ""
            text: root.profiles.error
            textFormat: Text.PlainText
            color: "white"
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }

        CenteredWrap {
            id: entries
            objectName: "profileEntries"
            width: parent.width
            height: implicitHeight
            visible: !root.profiles.loading && root.profiles.error === ""
            spacing: 16
            runSpacing: 16

            Repeater {
                model: root.switcher.entries

                // qmllint disable unqualified
                Item {
                    id: entry

                    required property var profileId
                    required property string name
                    required property color profileColor
                    required property string emoji
                    required property bool isActive
                    required property bool showsDeleteBadge

                    objectName: "profileEntry"
                    width: Math.max(80, entryName.width)
                    height: 80 + 6 + entryName.implicitHeight

                    ProfileCircle {
                        id: circle
                        anchors.horizontalCenter: parent.horizontalCenter
                        diameter: 80
                        color: entry.profileColor
                        emoji: entry.emoji
                        selected: entry.isActive
                    }
                    Text {
                        id: entryName
                        anchors.top: circle.bottom
                        anchors.topMargin: 6
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: Math.min(implicitWidth, 160)
                        text: entry.name
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: "white"
                        font.pixelSize: 14
                        font.bold: entry.isActive
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.switcher.select(entry.profileId)
                    }
                    Rectangle {
                        objectName: "profileDeleteBadge"
                        visible: entry.showsDeleteBadge
                        width: 28
                        height: 28
                        radius: 14
                        x: circle.x + circle.width - width / 2
                        y: circle.y - height / 2
                        color: "#F44336"
                        border.width: 2
                        border.color: "white"
                        MaterialIcon {
                            anchors.centerIn: parent
                            name: "close"
                            size: 16
                            color: "white"
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.switcher.requestDelete(entry.profileId)
                        }
                    }
                }
            }

            Item {
                objectName: "profileAddEntry"
                visible: root.switcher.addEntryVisible
                width: 80
                height: 80 + 6 + addText.implicitHeight

                Rectangle {
                    id: addCircle
                    width: 80
                    height: 80
                    radius: 40
                    color: Qt.rgba(1, 1, 1, 0.08)
                    border.width: 2
                    border.color: Qt.rgba(1, 1, 1, 0.3)
                    MaterialIcon {
                        anchors.centerIn: parent
                        name: "add"
                        size: 36
                        color: Qt.rgba(1, 1, 1, 0.6)
                    }
                }
                Text {
                    id: addText
                    anchors.top: addCircle.bottom
                    anchors.topMargin: 6
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "ついか"
                    textFormat: Text.PlainText
                    color: Qt.rgba(1, 1, 1, 0.6)
                    font.pixelSize: 14
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        root.close()
                        root.addRequested()
                    }
                }
            }
        }
    }
}
