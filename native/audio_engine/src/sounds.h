#pragma once

// The engine's five click sounds, synthesised at the output's sample rate.

#include <cstdint>
#include <span>
#include <vector>

namespace audio_engine {

inline constexpr std::uint8_t kSoundCount = 5;

enum class Sound : std::uint8_t { mechanical = 0, electronic = 1, woodBlock = 2, kidsBell = 3, kidsBoing = 4 };

/// True for the ids 0 to kSoundCount - 1.
constexpr bool isValidSound(std::uint8_t id) {
    return id < kSoundCount;
}

/// Highest absolute sample value of every sound at volume 1.0.
inline constexpr float kSoundPeak = 0.7f;

/// One sound as mono samples at `sampleRate`. The first sample is already
/// non-zero (the click starts on it), the last ones fade to exactly 0, and the
/// result is the same on every call.
std::vector<float> synthesizeSound(Sound sound, std::uint32_t sampleRate);

/// The five sounds, made once for one sample rate.
class SoundBank {
public:
    explicit SoundBank(std::uint32_t sampleRate);

    std::uint32_t sampleRate() const { return sampleRate_; }
    /// The samples of sound `id`; `id` must be valid.
    std::span<const float> sound(std::uint8_t id) const { return sounds_[id]; }

private:
    std::uint32_t sampleRate_;
    std::vector<float> sounds_[kSoundCount];
};

} // namespace audio_engine
