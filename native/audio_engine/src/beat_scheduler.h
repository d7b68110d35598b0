#pragma once

// Where the beat's clicks fall, in samples. Pure arithmetic, no audio.
//
// A beat is anchored at a sample position A; at bpm beats per minute and
// sample rate R its click k starts at
//     A + floor(k * R * 60 / bpm)
// computed in integers, so the error is below one sample for every click and
// never adds up, however long the beat runs and whether or not R * 60 / bpm is
// a whole number.

#include <cstdint>
#include <optional>

namespace audio_engine {

inline constexpr std::uint32_t kMinBpm = 1;
inline constexpr std::uint32_t kMaxBpm = 1000;

constexpr bool isValidBpm(std::uint32_t bpm) {
    return bpm >= kMinBpm && bpm <= kMaxBpm;
}

class BeatScheduler {
public:
    explicit BeatScheduler(std::uint32_t sampleRate) : sampleRate_(sampleRate) {}

    std::uint32_t sampleRate() const { return sampleRate_; }
    std::uint32_t bpm() const { return bpm_; }
    bool running() const { return running_; }

    /// Starts (or restarts) the beat with its first click at `position`.
    void start(std::int64_t position, std::uint32_t bpm);
    void stop() { running_ = false; }

    /// Changes the tempo at `position` (a sample not yet played). A running
    /// beat is re-anchored on its last click before `position`, and its next
    /// click becomes the first point of the new grid at or after `position`.
    /// Without a running beat only the tempo is kept.
    void setBpm(std::int64_t position, std::uint32_t bpm);

    /// The start of the next click, when the beat runs.
    std::optional<std::int64_t> nextClick() const;
    /// Marks the next click as played.
    void advance() { ++next_; }

    /// Offset of click k from the anchor, in samples.
    std::int64_t offsetOf(std::int64_t k) const;

private:
    std::uint32_t sampleRate_;
    std::uint32_t bpm_ = 120;
    bool running_ = false;
    std::int64_t anchor_ = 0; // sample of click 0
    std::int64_t next_ = 0;   // index of the next click to play
};

} // namespace audio_engine
