/* A build of the engine's interface that lacks audio_engine_set_metronome_volume.
 * Each function only counts its calls, which the test reads through
 * lacking_engine_calls(). */

#include <stdint.h>

static int calls;

int lacking_engine_calls(void) {
    return calls;
}

int32_t audio_engine_init(void) {
    return ++calls, 0;
}
int32_t audio_engine_shutdown(void) {
    return ++calls, 0;
}
int32_t audio_engine_start_metronome(uint32_t bpm, uint8_t sound, float volume) {
    (void)bpm, (void)sound, (void)volume;
    return ++calls, 0;
}
int32_t audio_engine_stop_metronome(void) {
    return ++calls, 0;
}
int32_t audio_engine_set_metronome_bpm(uint32_t bpm) {
    return (void)bpm, ++calls, 0;
}
int32_t audio_engine_set_metronome_sound(uint8_t sound) {
    return (void)sound, ++calls, 0;
}
int32_t audio_engine_play_oneshot(uint8_t sound, float volume) {
    (void)sound, (void)volume;
    return ++calls, 0;
}
const char* audio_engine_last_error(void) {
    return ++calls, (const char*)0;
}
