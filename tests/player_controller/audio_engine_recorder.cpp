// A stand-in for the metronome's sound engine: it exports the engine's nine
// entry points, plays nothing and writes down every call, one line each
// ("start 120 3 0.6", "stop", "bpm 90", ...). Tests point MetronomeAudio at
// this library and read the lines back with audio_engine_recorder_take().

#include "audio_engine.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex mutex;
std::string log;
std::string taken;

void note(const std::string& line) {
    std::lock_guard lock(mutex);
    log += line;
    log += '\n';
}

std::string volumeText(float volume) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", double(volume));
    return buf;
}
} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t audio_engine_init(void) {
    note("init");
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_shutdown(void) {
    note("shutdown");
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_start_metronome(uint32_t bpm, uint8_t sound, float volume) {
    note("start " + std::to_string(bpm) + " " + std::to_string(sound) + " " + volumeText(volume));
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_stop_metronome(void) {
    note("stop");
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_set_metronome_bpm(uint32_t bpm) {
    note("bpm " + std::to_string(bpm));
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_set_metronome_sound(uint8_t sound) {
    note("sound " + std::to_string(sound));
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_set_metronome_volume(float volume) {
    note("volume " + volumeText(volume));
    return 0;
}
__attribute__((visibility("default"))) int32_t audio_engine_play_oneshot(uint8_t sound, float volume) {
    note("oneshot " + std::to_string(sound) + " " + volumeText(volume));
    return 0;
}
__attribute__((visibility("default"))) const char* audio_engine_last_error(void) {
    return nullptr;
}

/// The lines written since the last call, and forgets them.
__attribute__((visibility("default"))) const char* audio_engine_recorder_take(void) {
    std::lock_guard lock(mutex);
    taken.swap(log);
    log.clear();
    return taken.c_str();
}
}
