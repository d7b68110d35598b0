import QtQuick
import QtQuick.Controls
import Tavlo.Theme
import Tavlo.Labels
import Tavlo.Library

// The playlist page's side pane: the active profile's playlists, the
// uncategorized ones fixed at the top, the others reorderable (press and
// move) while editing is allowed. Every row is a drop target for videos.
Rectangle {
    id: pane

    required property PlaylistDetailController controller
    required property VideoDragProxy dragProxy

    readonly property PlaylistListModel others: pane.controller.otherPlaylists
    readonly property PlaylistListModel uncategorized: pane.controller.uncategorizedPlaylists

    implicitWidth: 220
    color: "#F5F5F5"

    // Built while the pane shows: a closed pane costs nothing when the
    // page opens, whatever the number of playlists.
    Loader {
        anchors.fill: parent
        active: pane.visible
        sourceComponent: paneContent
    }

    // qmllint disable unqualified
    Component {
        id: paneContent

        Item {
            Row {
                id: header
                x: 12
                y: 12
                spacing: 8
                MaterialIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "folder"
                    size: 18
                    color: ChildFriendlyTheme.onSurfaceVariant
                }
                RubyLabel {
                    anchors.verticalCenter: parent.verticalCenter
                    label: Labels.make("ライブラリ", "ライブラリ", "ライブラリ", "Library")
                    fontSize: 14
                    font.bold: true
                }
            }

            Rectangle {
                id: divider
                anchors.top: header.bottom
                anchors.topMargin: 10
                width: parent.width
                height: 1
                color: "#E0E0E0"
            }

            BusyIndicator {
                anchors.centerIn: scroller
                visible: pane.others.loading
                running: visible
            }

            Text {
                objectName: "sidePaneError"
                anchors.centerIn: scroller
                width: scroller.width - 16
                visible: !pane.others.loading && pane.others.error !== ""
                text: "エラー: " + pane.others.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }

            Flickable {
                id: scroller
                objectName: "sidePaneList"
                anchors.top: divider.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                contentHeight: rows.implicitHeight + 12
                clip: true
                visible: !pane.others.loading && pane.others.error === ""
                // Rows are dragged to reorder; scrolling is by the wheel or the bar.
                interactive: !pane.controller.sidePaneEditable
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                WheelHandler {
                    enabled: !scroller.interactive
                    onWheel: event => {
                        const maxY = Math.max(0, scroller.contentHeight - scroller.height)
                        scroller.contentY = Math.max(0, Math.min(maxY, scroller.contentY - event.angleDelta.y))
                    }
                }

                Column {
                    id: rows
                    y: 6
                    width: scroller.width
                    spacing: 2

                    Repeater {
                        model: pane.uncategorized
                        // qmllint disable unqualified
                        SidePlaylistRow {
                            objectName: "sideUncategorizedRow"
                            x: 6
                            width: rows.width - 12
                            controller: pane.controller
                            dragProxy: pane.dragProxy
                        }
                    }

                    Column {
                        id: otherRows
                        width: rows.width
                        spacing: 2

                        // The row under a point of the scene, clamped to the rows.
                        function positionAt(scenePosition: point): int {
                            const p = otherRows.mapFromItem(null, scenePosition.x, scenePosition.y)
                            for (let i = 0; i < otherRepeater.count; ++i) {
                                const row = otherRepeater.itemAt(i)
                                if (row && p.y < row.y + row.height)
                                    return i
                            }
                            return otherRepeater.count - 1
                        }

                        Repeater {
                            id: otherRepeater
                            model: pane.others

                            // qmllint disable unqualified
                            delegate: Item {
                                id: slot

                                required property int index
                                required property var playlistId
                                required property string name
                                required property color playlistColor
                                required property bool isUncategorized
                                required property bool isCurrent

                                objectName: "sideOtherRow"
                                width: otherRows.width
                                height: sideRow.implicitHeight
                                z: reorder.active ? 10 : 0

                                SidePlaylistRow {
                                    id: sideRow
                                    x: 6
                                    width: otherRows.width - 12
                                    playlistId: slot.playlistId
                                    name: slot.name
                                    playlistColor: slot.playlistColor
                                    isUncategorized: slot.isUncategorized
                                    isCurrent: slot.isCurrent
                                    controller: pane.controller
                                    dragProxy: pane.dragProxy
                                    transform: Translate {
                                        y: reorder.active ? reorder.centroid.scenePosition.y - reorder.centroid.scenePressPosition.y : 0
                                    }
                                }

                                DragHandler {
                                    id: reorder
                                    target: null
                                    enabled: pane.controller.sidePaneEditable
                                    xAxis.enabled: false
                                    onActiveChanged: {
                                        if (!active)
                                            pane.controller.sidePlaylistDropped(slot.index,
                                                                                otherRows.positionAt(reorder.centroid.scenePosition))
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
