// The form in which captions are shown: kanji with their readings above, kanji
// alone, hiragana only, or English. Stored in the settings by value name.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace tavlo {

// Holds the enumeration's meta-object, so that a property of this type reads
// in QML as the mode's number (RubyMode.english is 3 there; see labels_api.h).
// Use it as tavlo::RubyMode.
class RubyModeEnum {
    Q_GADGET

public:
    enum class Value { kanjiWithRuby, kanjiOnly, hiraganaOnly, english };
    Q_ENUM(Value)
};

using RubyMode = RubyModeEnum::Value;

// "kanjiWithRuby", "kanjiOnly", "hiraganaOnly", "english".
QString rubyModeName(RubyMode mode);

// The value whose name equals the text exactly (case matters); kanjiWithRuby
// for any other text.
RubyMode rubyModeFromName(const QString& name);

// QML carries the mode as its number (RubyMode.english in QML is 3); a number
// outside the enumeration reads as kanjiWithRuby.
RubyMode rubyModeFromInt(int value);

// The form actually shown: the adult display mode shows kanji without readings
// whatever the ruby mode says.
RubyMode effectiveRubyMode(RubyMode rubyMode, bool adultMode);

} // namespace tavlo
