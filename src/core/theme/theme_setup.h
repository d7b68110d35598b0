// Puts the theme in place for the whole application. Call once, after the
// application object is made and before the first QML engine loads anything.
#pragma once

#include <QString>

namespace tavlo::theme {

struct FontReport {
    bool japanese = false; // a CJK family for Japanese text is installed
    bool emoji = false;    // the colour emoji family is installed
    bool icons = false;    // the Material icon family is installed or was loaded
};

// Selects the Material style (light) and installs the UI fonts: the default
// font becomes the Japanese UI font at the body size, and the icon font is
// loaded from the system's font folder when fontconfig does not list it.
// Missing fonts are logged with the "[Theme]" tag.
FontReport applyApplicationTheme();

// Only the font part of applyApplicationTheme.
FontReport installFonts();

// The installed family that draws Japanese text, or the empty text.
QString japaneseFontFamily();

} // namespace tavlo::theme
