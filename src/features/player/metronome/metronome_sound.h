#pragma once

// The metronome's click sound. Stored by the value's name under the setting
// "metronome_sound"; `code` is the sound id that the audio engine plays.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tavlo {

enum class MetronomeSound { mechanical, electronic, woodBlock, kidsBell, kidsBoing };

/// Every value, in declaration order.
inline constexpr std::array<MetronomeSound, 5> allMetronomeSounds{MetronomeSound::mechanical, MetronomeSound::electronic,
                                                                  MetronomeSound::woodBlock, MetronomeSound::kidsBell,
                                                                  MetronomeSound::kidsBoing};

/// The value's name, as stored.
inline QString metronomeSoundName(MetronomeSound sound) {
    switch (sound) {
    case MetronomeSound::mechanical:
        return QStringLiteral("mechanical");
    case MetronomeSound::electronic:
        return QStringLiteral("electronic");
    case MetronomeSound::woodBlock:
        return QStringLiteral("woodBlock");
    case MetronomeSound::kidsBell:
        return QStringLiteral("kidsBell");
    case MetronomeSound::kidsBoing:
        return QStringLiteral("kidsBoing");
    }
    return QStringLiteral("mechanical");
}

/// The engine's id for the sound (0 to 4).
inline std::uint8_t metronomeSoundCode(MetronomeSound sound) {
    switch (sound) {
    case MetronomeSound::mechanical:
        return 0;
    case MetronomeSound::electronic:
        return 1;
    case MetronomeSound::woodBlock:
        return 2;
    case MetronomeSound::kidsBell:
        return 3;
    case MetronomeSound::kidsBoing:
        return 4;
    }
    return 0;
}

/// The text the settings screen shows for the sound.
inline QString metronomeSoundLabel(MetronomeSound sound) {
    switch (sound) {
    case MetronomeSound::mechanical:
        return QStringLiteral("カチッ (機械式)");
    case MetronomeSound::electronic:
        return QStringLiteral("ピッ (電子音)");
    case MetronomeSound::woodBlock:
        return QStringLiteral("ポク (木魚)");
    case MetronomeSound::kidsBell:
        return QStringLiteral("チーン (すず)");
    case MetronomeSound::kidsBoing:
        return QStringLiteral("ポヨン (おもしろ)");
    }
    return {};
}

/// Reads a stored name: the first value whose name equals the text exactly
/// (case counts); mechanical for any other text or none.
inline MetronomeSound metronomeSoundFromDb(const std::optional<QString>& text) {
    if (text)
        for (MetronomeSound sound : allMetronomeSounds)
            if (*text == metronomeSoundName(sound)) return sound;
    return MetronomeSound::mechanical;
}

} // namespace tavlo
