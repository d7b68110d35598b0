// The form in which captions are shown: kanji with their readings above, kanji
// alone, hiragana only, or English. Stored in the settings by value name.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo {

// The enumeration lives in a namespace of its own so that its meta-object does
// not claim the whole tavlo namespace; use it as tavlo::RubyMode.
namespace ruby_mode {
Q_NAMESPACE
QML_NAMED_ELEMENT(RubyMode)

enum class RubyMode { kanjiWithRuby, kanjiOnly, hiraganaOnly, english };
Q_ENUM_NS(RubyMode)

}  // namespace ruby_mode

using RubyMode = ruby_mode::RubyMode;

// "kanjiWithRuby", "kanjiOnly", "hiraganaOnly", "english".
QString rubyModeName(RubyMode mode);

// The value whose name equals the text exactly (case matters); kanjiWithRuby
// for any other text.
RubyMode rubyModeFromName(const QString& name);

// The form actually shown: the adult display mode shows kanji without readings
// whatever the ruby mode says.
RubyMode effectiveRubyMode(RubyMode rubyMode, bool adultMode);

}  // namespace tavlo
