/*
 * Stores a caption's four texts by move and picks one of them by mode for places that show plain
 * text.
 */
#include "core/labels/label.h"

#include <utility>

namespace tavlo {

Label::Label(QString kanji, QString reading, QString hiragana, QString english)
    : kanji_(std::move(kanji)), reading_(std::move(reading)), hiragana_(std::move(hiragana)), english_(std::move(english)) {}

QString Label::resolve(RubyMode mode) const {
    switch (mode) {
    case RubyMode::kanjiWithRuby:
    case RubyMode::kanjiOnly:
        return kanji_;
    case RubyMode::hiraganaOnly:
        return hiragana_;
    case RubyMode::english:
        return english_.isEmpty() ? kanji_ : english_;
    }
    // Reached when the enum holds a number outside the cases above; kanji is the fallback.
    return kanji_;
}

} // namespace tavlo
