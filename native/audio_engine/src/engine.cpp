/*
 * Public calls check their arguments on the caller's thread and queue a command; the engine's own
 * thread takes the queue once per period, applies it to the mixer, renders one block and writes it
 * to the device. init() must succeed before commands are accepted, and shutdown() joins the thread
 * before the device and mixer are released. The mutex covers the queue, the state flags and the
 * error text, but it is not held while rendering or writing. A device failure ends the thread and
 * is reported by the next command posted.
 */
#include "engine.h"

#include "audio_engine.h"

#include <cstdio>
#include <exception>

namespace audio_engine {

Engine::Engine(DeviceFactory makeDevice) : makeDevice_(std::move(makeDevice)) {}

// Joins the thread before the members go, since destroying a joinable std::thread terminates the
// program. Without a running engine this does nothing.
Engine::~Engine() {
    shutdown();
}

// Takes the mutex itself, so it must not be called with the mutex held; post() and the end of
// init() write the text directly for that reason. Text beyond 511 bytes is cut off.
std::int32_t Engine::fail(std::int32_t code, const std::string& message) {
    std::lock_guard lock(mutex_);
    std::snprintf(lastError_, sizeof lastError_, "%s", message.c_str());
    hasError_ = true;
    return code;
}

const char* Engine::lastError() const {
    std::lock_guard lock(mutex_);
    return hasError_ ? lastError_ : nullptr;
}

bool Engine::initialized() const {
    std::lock_guard lock(mutex_);
    return initialized_;
}

std::uint32_t Engine::sampleRate() const {
    std::lock_guard lock(mutex_);
    return initialized_ && device_ ? device_->sampleRate() : 0;
}

// The device and mixer are built in locals without the lock, so a failure leaves the members
// untouched and can go through fail(). After a lost device this still returns OK without
// reopening, because initialized_ stays true until shutdown().
std::int32_t Engine::init() {
    if (initialized()) return AUDIO_ENGINE_OK;
    std::unique_ptr<OutputDevice> device;
    std::unique_ptr<Mixer> mixer;
    try {
        device = makeDevice_();
        std::string error;
        if (!device || !device->open(error))
            return fail(AUDIO_ENGINE_ERROR_NO_DEVICE, error.empty() ? "no sound output available" : error);
        mixer = std::make_unique<Mixer>(device->sampleRate());
    } catch (const std::exception& e) {
        return fail(AUDIO_ENGINE_ERROR_INTERNAL, std::string("cannot start the sound engine: ") + e.what());
    }

    std::lock_guard lock(mutex_);
    device_ = std::move(device);
    mixer_ = std::move(mixer);
    pending_.clear();
    deviceLost_ = false;
    stop_ = false;
    try {
        thread_ = std::thread(&Engine::run, this);
    } catch (const std::exception& e) {
        // The output is already open here, so it is closed again and the engine returns to its
        // uninitialised state.
        device_->close();
        device_.reset();
        mixer_.reset();
        std::snprintf(lastError_, sizeof lastError_, "cannot start the sound engine's thread: %s", e.what());
        hasError_ = true;
        return AUDIO_ENGINE_ERROR_INTERNAL;
    }
    initialized_ = true;
    return AUDIO_ENGINE_OK;
}

std::int32_t Engine::shutdown() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!initialized_) return AUDIO_ENGINE_ERROR_NOT_INITIALIZED;
        initialized_ = false;
        stop_ = true;
        // The handle is moved out so that the join happens without the mutex; run() needs that
        // mutex to leave its wait, and holding it here would deadlock.
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable()) thread.join();
    std::lock_guard lock(mutex_);
    device_->close();
    device_.reset();
    mixer_.reset();
    pending_.clear();
    return AUDIO_ENGINE_OK;
}

// Success means only that the command is queued, not that it has been heard.
std::int32_t Engine::post(const Command& command) {
    {
        std::lock_guard lock(mutex_);
        if (!initialized_) {
            std::snprintf(lastError_, sizeof lastError_, "the sound engine is not initialised");
            hasError_ = true;
            return AUDIO_ENGINE_ERROR_NOT_INITIALIZED;
        }
        if (deviceLost_) {
            std::snprintf(lastError_, sizeof lastError_, "%s", deviceError_.c_str());
            hasError_ = true;
            return AUDIO_ENGINE_ERROR_DEVICE_LOST;
        }
        pending_.push_back(command);
    }
    wake_.notify_all();
    return AUDIO_ENGINE_OK;
}

std::int32_t Engine::startMetronome(std::uint32_t bpm, std::uint8_t sound, float volume) {
    if (!isValidBpm(bpm)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "tempo out of range (1 to 1000 bpm)");
    if (!isValidSound(sound)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "unknown sound id");
    if (!isValidVolume(volume)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "volume out of range (0.0 to 1.0)");
    // The values follow the field order kind, bpm, sound, volume; commands that need fewer leave
    // the rest at zero, and apply() ignores those.
    return post({Command::Kind::start, bpm, sound, volume});
}

std::int32_t Engine::stopMetronome() {
    return post({Command::Kind::stop});
}

std::int32_t Engine::setMetronomeBpm(std::uint32_t bpm) {
    if (!isValidBpm(bpm)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "tempo out of range (1 to 1000 bpm)");
    return post({Command::Kind::setBpm, bpm});
}

std::int32_t Engine::setMetronomeSound(std::uint8_t sound) {
    if (!isValidSound(sound)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "unknown sound id");
    return post({Command::Kind::setSound, 0, sound});
}

std::int32_t Engine::setMetronomeVolume(float volume) {
    if (!isValidVolume(volume)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "volume out of range (0.0 to 1.0)");
    return post({Command::Kind::setVolume, 0, 0, volume});
}

std::int32_t Engine::playOneShot(std::uint8_t sound, float volume) {
    if (!isValidSound(sound)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "unknown sound id");
    if (!isValidVolume(volume)) return fail(AUDIO_ENGINE_ERROR_INVALID_ARGUMENT, "volume out of range (0.0 to 1.0)");
    return post({Command::Kind::oneShot, 0, sound, volume});
}

void Engine::apply(const Command& command) {
    Mixer& mixer = *mixer_;
    switch (command.kind) {
    case Command::Kind::start:
        mixer.startMetronome(command.bpm, command.sound, command.volume);
        break;
    case Command::Kind::stop:
        mixer.stopMetronome();
        break;
    case Command::Kind::setBpm:
        mixer.setMetronomeBpm(command.bpm);
        break;
    case Command::Kind::setSound:
        mixer.setMetronomeSound(command.sound);
        break;
    case Command::Kind::setVolume:
        mixer.setMetronomeVolume(command.volume);
        break;
    case Command::Kind::oneShot:
        mixer.playOneShot(command.sound, command.volume);
        break;
    }
}

void Engine::run() {
    // device_ and mixer_ stay put while this thread runs: shutdown() joins
    // it before releasing them.
    OutputDevice& device = *device_;
    Mixer& mixer = *mixer_;
    const std::size_t period = device.periodFrames();
    // At 48000 Hz this is 48000 frames, which is 100 silent periods of 480 frames.
    const auto idleFrames = static_cast<std::int64_t>(kIdleSeconds * mixer.sampleRate());
    std::vector<float> block(period);
    std::vector<Command> commands;
    std::int64_t silentFrames = 0;
    bool suspended = true; // nothing has been written yet

    while (!stop_) {
        {
            std::unique_lock lock(mutex_);
            if (pending_.empty() && mixer.silent() && (suspended || silentFrames >= idleFrames)) {
                if (!suspended) {
                    device.suspend();
                    suspended = true;
                }
                // The predicate is tested under the mutex that post() and shutdown() hold when
                // they change it, so a wake-up cannot be missed.
                wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
                if (stop_) break;
            }
            // Swapping keeps the lock short and reuses both vectors' storage; commands is empty
            // here, so the queue starts empty again.
            commands.swap(pending_);
        }
        if (suspended) {
            device.resume();
            suspended = false;
            silentFrames = 0;
        }
        // Commands run in the order posted and before rendering, so they take effect from the
        // first sample of this block.
        for (const Command& command : commands)
            apply(command);
        commands.clear();

        mixer.render(block.data(), period);
        std::string error;
        if (!device.write(block.data(), period, stop_, error)) {
            // write() also returns false when asked to stop, which is not a device failure.
            if (stop_) break;
            std::lock_guard lock(mutex_);
            deviceLost_ = true;
            deviceError_ = error;
            break;
        }
        silentFrames = mixer.silent() ? silentFrames + static_cast<std::int64_t>(period) : 0;
    }
}

} // namespace audio_engine
