import QtQuick
import Tavlo.Labels

// A caption that follows the display settings: kanji alone in the adult display
// mode, else the form the ruby mode chooses. Both default to RubyDisplay.
RubyTextBlock {
    property int rubyMode: RubyDisplay.rubyMode
    property bool adultMode: RubyDisplay.adultMode

    mode: Labels.effectiveMode(rubyMode, adultMode)
}
