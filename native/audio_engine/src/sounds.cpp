#include "sounds.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace audio_engine {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Deterministic white noise in [-1, 1) (xorshift32), so that every build and
// every run makes the same samples.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// A decaying sine partial.
double partial(double t, double frequency, double amplitude, double decaySeconds, double phase = 0.0) {
    return amplitude * std::sin(kTwoPi * frequency * t + phase) * std::exp(-t / decaySeconds);
}

// A short wooden "tock": two hollow partials and a tap of noise.
double woodBlockSample(double t, Noise& noise) {
    return partial(t, 880.0, 0.8, 0.025, 0.6) + partial(t, 1333.0, 0.45, 0.014, 0.3) +
           0.35 * noise.next() * std::exp(-t / 0.0012);
}

// A dry mechanical tick: a burst of noise with two bright resonances.
double mechanicalSample(double t, Noise& noise) {
    return 0.6 * noise.next() * std::exp(-t / 0.0015) + partial(t, 2400.0, 0.5, 0.006) + partial(t, 5200.0, 0.3, 0.003);
}

// A small bell: inharmonic partials with long decays and a metallic strike.
double bellSample(double t, Noise& noise) {
    constexpr double f0 = 1568.0;
    return partial(t, f0, 1.0, 0.22, 0.4) + partial(t, f0 * 2.0, 0.45, 0.16, 0.9) + partial(t, f0 * 2.76, 0.35, 0.10, 0.2) +
           partial(t, f0 * 5.4, 0.2, 0.05, 1.3) + 0.3 * noise.next() * std::exp(-t / 0.0008);
}

struct Shape {
    double seconds;     // length of the sound
    double fadeSeconds; // closing fade to silence
};

Shape shapeOf(Sound sound) {
    switch (sound) {
    case Sound::mechanical:
        return {0.035, 0.005};
    case Sound::electronic:
        return {0.060, 0.010};
    case Sound::woodBlock:
        return {0.120, 0.020};
    case Sound::kidsBell:
        return {0.900, 0.150};
    case Sound::kidsBoing:
        return {0.400, 0.060};
    }
    return {0.05, 0.01};
}

} // namespace

std::vector<float> synthesizeSound(Sound sound, std::uint32_t sampleRate) {
    const Shape shape = shapeOf(sound);
    const auto length = static_cast<std::size_t>(std::lround(shape.seconds * sampleRate));
    const auto fadeLength = static_cast<std::size_t>(std::lround(shape.fadeSeconds * sampleRate));
    std::vector<double> samples(length);
    Noise noise(0x9E3779B9u + static_cast<std::uint32_t>(sound));

    double phase = 0.0;                       // boing: the running phase of its gliding tone
    const double attack = 0.002 * sampleRate; // beep and boing: 2 ms rise
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) / sampleRate;
        double x = 0.0;
        switch (sound) {
        case Sound::mechanical:
            x = mechanicalSample(t, noise);
            break;
        case Sound::electronic: {
            const double rise = std::min(1.0, (n + 1) / attack);
            x = rise * (std::cos(kTwoPi * 2000.0 * t) + 0.15 * std::cos(kTwoPi * 4000.0 * t));
            break;
        }
        case Sound::woodBlock:
            x = woodBlockSample(t, noise);
            break;
        case Sound::kidsBell:
            x = bellSample(t, noise);
            break;
        case Sound::kidsBoing: {
            // A tone that drops from about 600 Hz to 180 Hz and wobbles on the way.
            const double frequency = 180.0 + 420.0 * std::exp(-t / 0.06) + 25.0 * std::sin(kTwoPi * 14.0 * t);
            const double rise = std::min(1.0, (n + 1) / attack);
            x = rise * std::exp(-t / 0.15) * (std::cos(phase) + 0.3 * std::cos(2.0 * phase));
            phase += kTwoPi * frequency / sampleRate;
            break;
        }
        }
        samples[n] = x;
    }

    // Closing fade (raised cosine) down to exactly zero on the last sample.
    for (std::size_t i = 0; i < fadeLength && i < length; ++i) {
        const std::size_t n = length - 1 - i;
        const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fadeLength);
        samples[n] *= g;
    }

    double peak = 0.0;
    for (double x : samples)
        peak = std::max(peak, std::abs(x));
    std::vector<float> out(length);
    const double scale = peak > 0.0 ? kSoundPeak / peak : 0.0;
    for (std::size_t n = 0; n < length; ++n)
        out[n] = static_cast<float>(samples[n] * scale);
    return out;
}

SoundBank::SoundBank(std::uint32_t sampleRate) : sampleRate_(sampleRate) {
    for (std::uint8_t id = 0; id < kSoundCount; ++id)
        sounds_[id] = synthesizeSound(static_cast<Sound>(id), sampleRate);
}

} // namespace audio_engine
