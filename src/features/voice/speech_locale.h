#pragma once

// The languages voice control recognises. Stored by the value's name.

#include <QString>

#include <optional>

namespace tavlo {

enum class SpeechLocale { ja };

inline QString speechLocaleName(SpeechLocale locale) {
    switch (locale) {
    case SpeechLocale::ja:
        return QStringLiteral("ja");
    }
    return QStringLiteral("ja");
}

/// The locale whose name equals the text; ja for anything else or no text.
inline SpeechLocale parseSpeechLocale(const std::optional<QString>& text) {
    constexpr SpeechLocale all[] = {SpeechLocale::ja};
    for (SpeechLocale locale : all)
        if (text && *text == speechLocaleName(locale)) return locale;
    return SpeechLocale::ja;
}

} // namespace tavlo
