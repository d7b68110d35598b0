/*
 * Converts the ruby mode to and from its name and its number, and applies the adult display mode.
 * Unknown names and numbers fall back to kanjiWithRuby instead of failing.
 */
#include "core/labels/ruby_mode.h"

namespace tavlo {

QString rubyModeName(RubyMode mode) {
    switch (mode) {
    case RubyMode::kanjiWithRuby:
        return QStringLiteral("kanjiWithRuby");
    case RubyMode::kanjiOnly:
        return QStringLiteral("kanjiOnly");
    case RubyMode::hiraganaOnly:
        return QStringLiteral("hiraganaOnly");
    case RubyMode::english:
        return QStringLiteral("english");
    }
    return QStringLiteral("kanjiWithRuby");
}

RubyMode rubyModeFromName(const QString& name) {
    // kanjiWithRuby needs no test, as the fallback returns it.
    for (const RubyMode mode : {RubyMode::kanjiOnly, RubyMode::hiraganaOnly, RubyMode::english}) {
        if (name == rubyModeName(mode)) return mode;
    }
    return RubyMode::kanjiWithRuby;
}

RubyMode rubyModeFromInt(int value) {
    // A plain cast would let a number such as 7 through as a mode that no switch handles.
    switch (value) {
    case static_cast<int>(RubyMode::kanjiOnly):
        return RubyMode::kanjiOnly;
    case static_cast<int>(RubyMode::hiraganaOnly):
        return RubyMode::hiraganaOnly;
    case static_cast<int>(RubyMode::english):
        return RubyMode::english;
    default:
        return RubyMode::kanjiWithRuby;
    }
}

RubyMode effectiveRubyMode(RubyMode rubyMode, bool adultMode) {
    return adultMode ? RubyMode::kanjiOnly : rubyMode;
}

} // namespace tavlo
