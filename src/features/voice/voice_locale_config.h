#pragma once

// The recognition languages and, per language, what the user sees of it: its
// label, its wake word and the phrases of every command. Recognition itself
// does not consult the phrases: the keyword engine recognises from its
// templates file and reports ids.

#include "speech_locale.h"
#include "voice_types.h"

#include <QString>
#include <QStringList>

#include <map>

namespace tavlo::voice {

struct VoiceLocaleConfig {
    SpeechLocale locale = SpeechLocale::ja;
    /// Shown when the locales are listed for choosing.
    QString label;
    /// The wake word shown to the user.
    QString wakeWord;
    /// The phrases of every command, in command order.
    std::map<VoiceCommand, QStringList> commandPhrases;

    /// The phrases of one command (empty when the table has none).
    QStringList phrasesFor(VoiceCommand command) const;
};

/// The constant table of locales, keyed by locale.
const std::map<SpeechLocale, VoiceLocaleConfig>& voiceLocaleConfigs();
/// The table's entry for the locale; null when the table lacks it.
const VoiceLocaleConfig* voiceLocaleConfig(SpeechLocale locale);

} // namespace tavlo::voice
