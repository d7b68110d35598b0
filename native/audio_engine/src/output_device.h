#pragma once

// Where the engine's samples go: the sound device. The engine's thread is the
// only caller once open() has succeeded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace audio_engine {

class OutputDevice {
public:
    virtual ~OutputDevice() = default;

    /// Opens the device. On failure returns false and a message in `error`.
    virtual bool open(std::string& error) = 0;
    /// The rate the device plays at, once open.
    virtual std::uint32_t sampleRate() const = 0;
    /// The number of frames the engine should render per write, once open.
    virtual std::size_t periodFrames() const = 0;
    /// Plays `frames` mono samples (nominal range -1 to 1), waiting while the
    /// device is full. Returns false without finishing when `stop` becomes
    /// true, or when the device failed (then `error` says why).
    virtual bool write(const float* samples, std::size_t frames, const std::atomic<bool>& stop, std::string& error) = 0;
    /// Nothing will be written for a while: the device may stop playing.
    virtual void suspend() = 0;
    /// Writing goes on after suspend().
    virtual void resume() = 0;
    virtual void close() = 0;
};

} // namespace audio_engine
