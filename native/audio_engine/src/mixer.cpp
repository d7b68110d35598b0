/*
 * Mixes voices into consecutive blocks along one running sample count. Each voice is a pointer
 * into the sound bank plus an absolute start position. render() turns the beats due in the block
 * into voices, adds up the overlaps and drops what has ended. It moves position_ last, so a change
 * made between two calls takes effect at the next block's first sample.
 */
#include "mixer.h"

#include <algorithm>

namespace audio_engine {

Mixer::Mixer(std::uint32_t sampleRate) : sounds_(sampleRate), beat_(sampleRate) {
    voices_.reserve(kMaxVoices);
}

void Mixer::startMetronome(std::uint32_t bpm, std::uint8_t sound, float volume) {
    beatSound_ = sound;
    beatVolume_ = volume;
    beat_.start(position_, bpm);
}

void Mixer::playOneShot(std::uint8_t sound, float volume) {
    addVoice(sound, volume, position_);
}

void Mixer::addVoice(std::uint8_t sound, float volume, std::int64_t start) {
    if (voices_.size() == kMaxVoices) voices_.erase(voices_.begin());
    const auto samples = sounds_.sound(sound);
    // The voice borrows the bank's samples, which stay put because only the bank's constructor
    // fills them.
    voices_.push_back({samples.data(), static_cast<std::int64_t>(samples.size()), start, volume});
}

void Mixer::render(float* out, std::size_t frames, std::vector<std::int64_t>* clickStarts) {
    std::fill(out, out + frames, 0.0f);
    const std::int64_t begin = position_;
    const std::int64_t end = begin + static_cast<std::int64_t>(frames);

    // Beat clicks that start inside this block join the voices first, so
    // every voice below is mixed from its exact start sample.
    for (auto next = beat_.nextClick(); next && *next < end; next = beat_.nextClick()) {
        addVoice(beatSound_, beatVolume_, *next);
        if (clickStarts) clickStarts->push_back(*next);
        beat_.advance();
    }

    for (const Voice& voice : voices_) {
        // For a block of 480 to 960, a voice starting at 700 is written from out + 220; in the
        // next block it goes on at its sample 260.
        const std::int64_t from = std::max(begin, voice.start);
        const std::int64_t to = std::min(end, voice.start + voice.length);
        const float* src = voice.samples + (from - voice.start);
        float* dst = out + (from - begin);
        for (std::int64_t n = from; n < to; ++n)
            *dst++ += voice.gain * *src++;
    }

    std::erase_if(voices_, [end](const Voice& v) { return v.start + v.length <= end; });
    position_ = end;
}

} // namespace audio_engine
