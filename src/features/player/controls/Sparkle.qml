import QtQuick
import Tavlo.Theme

// A sparkle beside a pulsing step: fades in and out and bobs with the
// pulse's raw value `v`, shifted by `phase`.
MaterialIcon {
    id: sparkle
    property real v: 0
    property real phase: 0
    readonly property real angle: ((v + phase) % 1) * Math.PI

    name: "auto_awesome"
    size: 16
    color: "#FFEB3B"
    style: Text.Outline
    styleColor: "#FFC107"
    opacity: 0.95 * Math.abs(Math.sin(angle))
    transform: Translate { y: 3 * Math.sin(2 * sparkle.angle) }
}
