// The exported C functions: each forwards to the one engine of the process,
// which plays through ALSA. No exception crosses into the caller.

#include "audio_engine.h"

#include "alsa_output.h"
#include "engine.h"

#include <memory>

namespace {

audio_engine::Engine& engine() {
    // Destroyed at exit (or when the library is unloaded), which stops the
    // thread and closes the device if the program did not shut it down.
    static audio_engine::Engine instance([] { return std::make_unique<audio_engine::AlsaOutput>(); });
    return instance;
}

template <class F> std::int32_t guarded(F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return AUDIO_ENGINE_ERROR_INTERNAL;
    }
}

} // namespace

extern "C" {

int32_t audio_engine_init(void) {
    return guarded([] { return engine().init(); });
}

int32_t audio_engine_shutdown(void) {
    return guarded([] { return engine().shutdown(); });
}

int32_t audio_engine_start_metronome(uint32_t bpm, uint8_t sound, float volume) {
    return guarded([&] { return engine().startMetronome(bpm, sound, volume); });
}

int32_t audio_engine_stop_metronome(void) {
    return guarded([] { return engine().stopMetronome(); });
}

int32_t audio_engine_set_metronome_bpm(uint32_t bpm) {
    return guarded([&] { return engine().setMetronomeBpm(bpm); });
}

int32_t audio_engine_set_metronome_sound(uint8_t sound) {
    return guarded([&] { return engine().setMetronomeSound(sound); });
}

int32_t audio_engine_set_metronome_volume(float volume) {
    return guarded([&] { return engine().setMetronomeVolume(volume); });
}

int32_t audio_engine_play_oneshot(uint8_t sound, float volume) {
    return guarded([&] { return engine().playOneShot(sound, volume); });
}

const char* audio_engine_last_error(void) {
    try {
        return engine().lastError();
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
