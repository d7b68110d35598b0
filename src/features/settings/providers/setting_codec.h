#pragma once

// How setting values are kept as text in app_settings, and how a stored text
// (or a missing row) is read back. Reading never fails: a missing row or a
// text that does not parse gives the caller's default.
//
//   booleans      "true" / "false"; only exactly "true" reads true
//   integers      decimal text, any sign, no range limit
//   reals         decimal text
//   enumerations  the value's name, matched exactly (case matters)

#include "settings_enums.h"

#include "core/labels/ruby_mode.h"
#include "features/player/metronome/metronome_sound.h"
#include "features/voice/speech_locale.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace tavlo::settings {

using StoredText = std::optional<QString>;

// --- enumeration names (declaration order) -------------------------------
template <class E> struct EnumNames;

template <> struct EnumNames<RubyMode> {
    static constexpr std::array values{
        std::pair{RubyMode::kanjiWithRuby, "kanjiWithRuby"},
        std::pair{RubyMode::kanjiOnly, "kanjiOnly"},
        std::pair{RubyMode::hiraganaOnly, "hiraganaOnly"},
        std::pair{RubyMode::english, "english"},
    };
};
template <> struct EnumNames<MetronomeVisualMode> {
    static constexpr std::array values{
        std::pair{MetronomeVisualMode::analog, "analog"},
        std::pair{MetronomeVisualMode::digital, "digital"},
        std::pair{MetronomeVisualMode::hidden, "hidden"},
    };
};
template <> struct EnumNames<AutoHideMode> {
    static constexpr std::array values{
        std::pair{AutoHideMode::off, "off"},
        std::pair{AutoHideMode::minimize, "minimize"},
        std::pair{AutoHideMode::hide, "hide"},
    };
};
template <> struct EnumNames<PipLayoutMode> {
    static constexpr std::array values{
        std::pair{PipLayoutMode::sideBySide, "sideBySide"},
        std::pair{PipLayoutMode::overlay, "overlay"},
    };
};
template <> struct EnumNames<MetronomeSound> {
    static constexpr std::array values{
        std::pair{MetronomeSound::mechanical, "mechanical"}, std::pair{MetronomeSound::electronic, "electronic"},
        std::pair{MetronomeSound::woodBlock, "woodBlock"},   std::pair{MetronomeSound::kidsBell, "kidsBell"},
        std::pair{MetronomeSound::kidsBoing, "kidsBoing"},
    };
};

/// The stored name of an enumeration value.
template <class E> QString enumName(E value) {
    for (const auto& [v, name] : EnumNames<E>::values)
        if (v == value) return QString::fromLatin1(name);
    return {};
}

/// The first value (in declaration order) whose name equals the text exactly.
template <class E> std::optional<E> enumFromName(const QString& text) {
    for (const auto& [v, name] : EnumNames<E>::values)
        if (text == QLatin1String(name)) return v;
    return std::nullopt;
}

// --- reading -------------------------------------------------------------
/// True only for exactly "true"; a missing row gives `fallback`.
bool readBool(const StoredText& stored, bool fallback);
/// False only for exactly "false"; everything else, a missing row included, is true.
bool readBoolUnlessFalse(const StoredText& stored);
/// A decimal integer: optional sign and digits, surrounding blanks allowed.
/// None for anything else ("", "abc", "1e3", "1.5", "0x10", out of range).
std::optional<qint64> parseInteger(const QString& text);
/// The stored integer (64 bits), or `fallback` when missing or unparsable.
qint64 readInt(const StoredText& stored, qint64 fallback);
/// The stored integer as an id; none when missing, empty or unparsable.
std::optional<qint64> readOptionalInteger(const StoredText& stored);
/// A finite decimal real ("12", "-0.5", "1e2"); none for anything else.
std::optional<double> parseReal(const QString& text);
double readReal(const StoredText& stored, double fallback);
/// The stored text; none when missing or empty.
std::optional<QString> readNonEmptyText(const StoredText& stored);

template <class E> E readEnum(const StoredText& stored, E fallback) {
    if (!stored) return fallback;
    return enumFromName<E>(*stored).value_or(fallback);
}

// --- writing -------------------------------------------------------------
inline QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
inline QString integerText(qint64 value) {
    return QString::number(value);
}

} // namespace tavlo::settings
