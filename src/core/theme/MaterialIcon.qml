import QtQuick
import Tavlo.Theme

// One icon of the Material icon font by its name ("add_circle", "lock_open";
// style suffixes such as "_rounded" are accepted), in a square of `size`.
Text {
    id: icon

    property string name
    property real size: 24

    width: size
    height: size
    text: MaterialIcons.glyph(name)
    textFormat: Text.PlainText
    font.family: MaterialIcons.family
    font.pixelSize: Math.max(1, Math.round(size))
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    color: ChildFriendlyTheme.onSurface
}
