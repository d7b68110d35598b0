#pragma once

// The engine's sound, rendered sample by sample: the metronome beat and single
// clicks, mixed into a mono buffer. The mixer knows no device and no clock but
// the count of samples it has rendered, so it can be driven from a test.
// Not thread-safe: one thread calls it.

#include "beat_scheduler.h"
#include "sounds.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_engine {

constexpr bool isValidVolume(float volume) {
    return volume >= 0.0f && volume <= 1.0f;
} // false for NaN

class Mixer {
public:
    /// Sounds at once that the mixer keeps; a new one beyond them replaces the oldest.
    static constexpr std::size_t kMaxVoices = 64;

    explicit Mixer(std::uint32_t sampleRate);

    std::uint32_t sampleRate() const { return sounds_.sampleRate(); }
    const SoundBank& sounds() const { return sounds_; }

    /// Samples rendered so far; every change below takes effect at this position.
    std::int64_t position() const { return position_; }

    // The arguments must be valid (isValidBpm, isValidSound, isValidVolume).
    void startMetronome(std::uint32_t bpm, std::uint8_t sound, float volume);
    void stopMetronome() { beat_.stop(); }
    void setMetronomeBpm(std::uint32_t bpm) { beat_.setBpm(position_, bpm); }
    void setMetronomeSound(std::uint8_t sound) { beatSound_ = sound; }
    void setMetronomeVolume(float volume) { beatVolume_ = volume; }
    void playOneShot(std::uint8_t sound, float volume);

    bool metronomeRunning() const { return beat_.running(); }
    const BeatScheduler& beat() const { return beat_; }
    /// True when nothing sounds and no beat runs: what follows is silence.
    bool silent() const { return voices_.empty() && !beat_.running(); }

    /// Renders the next `frames` samples into `out` (overwritten). When
    /// `clickStarts` is given, the start position of every beat click begun in
    /// this block is appended to it.
    void render(float* out, std::size_t frames, std::vector<std::int64_t>* clickStarts = nullptr);

private:
    struct Voice {
        const float* samples;
        std::int64_t length;
        std::int64_t start; // position of its first sample
        float gain;
    };
    void addVoice(std::uint8_t sound, float volume, std::int64_t start);

    SoundBank sounds_;
    BeatScheduler beat_;
    std::uint8_t beatSound_ = 0;
    float beatVolume_ = 1.0f;
    std::vector<Voice> voices_; // in the order they started
    std::int64_t position_ = 0;
};

} // namespace audio_engine
