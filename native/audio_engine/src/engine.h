#pragma once

// The engine behind the C interface: checks the arguments, hands each change
// to its own thread through a queue, and there renders the mixer into the
// output device period by period. Every public call returns at once.
//
// While nothing sounds and no beat runs, the thread stops writing after a
// short while (so an idle program keeps no stream busy) and sleeps until the
// next change.

#include "mixer.h"
#include "output_device.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audio_engine {

class Engine {
public:
    using DeviceFactory = std::function<std::unique_ptr<OutputDevice>()>;

    /// Seconds of silence after which the thread stops writing.
    static constexpr double kIdleSeconds = 1.0;

    explicit Engine(DeviceFactory makeDevice);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The results are the AUDIO_ENGINE_* codes of audio_engine.h.
    std::int32_t init();
    std::int32_t shutdown();
    std::int32_t startMetronome(std::uint32_t bpm, std::uint8_t sound, float volume);
    std::int32_t stopMetronome();
    std::int32_t setMetronomeBpm(std::uint32_t bpm);
    std::int32_t setMetronomeSound(std::uint8_t sound);
    std::int32_t setMetronomeVolume(float volume);
    std::int32_t playOneShot(std::uint8_t sound, float volume);
    /// The most recent failure, or nullptr when nothing has failed. The
    /// pointer is the same for the engine's whole life.
    const char* lastError() const;

    bool initialized() const;
    /// The output's sample rate while initialised, else 0.
    std::uint32_t sampleRate() const;

private:
    struct Command {
        enum class Kind { start, stop, setBpm, setSound, setVolume, oneShot } kind;
        std::uint32_t bpm = 0;
        std::uint8_t sound = 0;
        float volume = 0.0f;
    };

    std::int32_t post(const Command& command);
    std::int32_t fail(std::int32_t code, const std::string& message);
    void run();
    void apply(const Command& command);

    DeviceFactory makeDevice_;

    mutable std::mutex mutex_; // guards everything below but the mixer
    std::condition_variable wake_;
    std::unique_ptr<OutputDevice> device_;
    std::unique_ptr<Mixer> mixer_; // used by the thread only while it runs
    std::thread thread_;
    std::vector<Command> pending_;
    std::atomic<bool> stop_{false};
    bool initialized_ = false;
    bool deviceLost_ = false;
    std::string deviceError_;
    char lastError_[512] = {};
    bool hasError_ = false;
};

} // namespace audio_engine
