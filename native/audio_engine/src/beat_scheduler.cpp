#include "beat_scheduler.h"

namespace audio_engine {

std::int64_t BeatScheduler::offsetOf(std::int64_t k) const {
    // k * R * 60 stays far below 2^63 for any run of realistic length
    // (192 kHz, 1000 bpm: about 10^11 years).
    return k * static_cast<std::int64_t>(sampleRate_) * 60 / static_cast<std::int64_t>(bpm_);
}

void BeatScheduler::start(std::int64_t position, std::uint32_t bpm) {
    bpm_ = bpm;
    anchor_ = position;
    next_ = 0;
    running_ = true;
}

void BeatScheduler::setBpm(std::int64_t position, std::uint32_t bpm) {
    if (!running_ || next_ == 0) {
        // Not running, or the first click has not been played yet: the beat
        // (if any) still starts at its anchor, now at the new tempo.
        bpm_ = bpm;
        return;
    }
    const std::int64_t lastClick = anchor_ + offsetOf(next_ - 1);
    bpm_ = bpm;
    anchor_ = lastClick;
    // First k >= 1 with anchor + offsetOf(k) >= position. The estimate from
    // the division is exact or one short; step it forward to be sure.
    const std::int64_t elapsed = position - lastClick; // > 0
    const std::int64_t perMinute = static_cast<std::int64_t>(sampleRate_) * 60;
    std::int64_t k = elapsed * static_cast<std::int64_t>(bpm_) / perMinute;
    if (k < 1) k = 1;
    while (anchor_ + offsetOf(k) < position)
        ++k;
    while (k > 1 && anchor_ + offsetOf(k - 1) >= position)
        --k;
    next_ = k;
}

std::optional<std::int64_t> BeatScheduler::nextClick() const {
    if (!running_) return std::nullopt;
    return anchor_ + offsetOf(next_);
}

} // namespace audio_engine
