#pragma once

// The system's default sound output through ALSA (which reaches PipeWire or
// PulseAudio on a desktop): 16-bit stereo, at 48 kHz when the device allows.

#include "output_device.h"

#include <chrono>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

namespace audio_engine {

class AlsaOutput final : public OutputDevice {
public:
    static constexpr const char* kDeviceName = "default";
    static constexpr std::uint32_t kPreferredRate = 48000;
    static constexpr unsigned kChannels = 2;
    static constexpr unsigned kLatencyMicroseconds = 40000;

    AlsaOutput() = default;
    ~AlsaOutput() override;

    bool open(std::string& error) override;
    std::uint32_t sampleRate() const override { return rate_; }
    std::size_t periodFrames() const override { return period_; }
    bool write(const float* samples, std::size_t frames, const std::atomic<bool>& stop, std::string& error) override;
    void suspend() override;
    void resume() override;
    void close() override;

    /// The 16-bit value written for a mixed sample: clipped to [-1, 1], scaled
    /// by 32767 and rounded to the nearest integer.
    static std::int16_t toPcm16(float sample);

private:
    // Some outputs (ALSA's null and file devices) take data as fast as it is
    // written. Writing is then held to real time, measured from the last
    // moment the device made the engine wait.
    void holdToRealTime(std::size_t frames);

    snd_pcm_t* pcm_ = nullptr;
    std::uint32_t rate_ = 0;
    std::size_t period_ = 0;
    std::size_t bufferFrames_ = 0;
    std::vector<std::int16_t> interleaved_;
    std::chrono::steady_clock::time_point paceStart_{};
    std::int64_t pacedFrames_ = 0;
};

} // namespace audio_engine
