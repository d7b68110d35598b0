import QtQuick
import Tavlo.Theme

// A round blue-grey avatar with a person icon.
Rectangle {
    property real radiusSize: 15
    property real iconSize: 19

    implicitWidth: radiusSize * 2
    implicitHeight: radiusSize * 2
    radius: radiusSize
    color: "#CFD8DC"

    MaterialIcon {
        anchors.centerIn: parent
        name: "person"
        size: parent.iconSize
        color: "#455A64"
    }
}
