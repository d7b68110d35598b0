#ifndef AUDIO_ENGINE_H
#define AUDIO_ENGINE_H

/*
 * audio_engine: the metronome's sound engine.
 *
 * A shared library with a plain C interface. After audio_engine_init() has
 * returned 0 the engine plays through the system's default sound output from a
 * thread of its own: a metronome beat that keeps time by counting the samples
 * it plays, and single clicks beside it. Every call returns at once; changes
 * take effect within one output period (about 10 ms).
 *
 * Sound ids (the `sound` arguments):
 *   0 mechanical click, 1 electronic beep, 2 wood block, 3 small bell, 4 boing.
 * Tempo: 1 to 1000 beats per minute. Volume: 0.0 to 1.0 of the engine's full
 * scale. An argument outside these ranges is refused with
 * AUDIO_ENGINE_ERROR_INVALID_ARGUMENT and changes nothing.
 *
 * Every function returns 0 on success and one of the codes below otherwise;
 * audio_engine_last_error() then describes the most recent failure.
 * The functions are meant to be called from one thread at a time.
 */

#include <stdint.h>

#if defined(AUDIO_ENGINE_BUILDING)
#define AUDIO_ENGINE_API __attribute__((visibility("default")))
#else
#define AUDIO_ENGINE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_ENGINE_OK 0
/* No sound output could be opened (audio_engine_init). */
#define AUDIO_ENGINE_ERROR_NO_DEVICE 1
/* The call needs a successful audio_engine_init first. */
#define AUDIO_ENGINE_ERROR_NOT_INITIALIZED 2
/* A tempo, sound id or volume outside its range. */
#define AUDIO_ENGINE_ERROR_INVALID_ARGUMENT 3
/* The sound output failed while playing; audio_engine_shutdown, then init again. */
#define AUDIO_ENGINE_ERROR_DEVICE_LOST 4
/* Anything else (out of memory, no thread). */
#define AUDIO_ENGINE_ERROR_INTERNAL 5

/* Opens the default sound output and starts the engine's thread. Calling it
 * again while initialised does nothing and returns 0. */
AUDIO_ENGINE_API int32_t audio_engine_init(void);

/* Stops every sound, closes the output and ends the engine's thread. */
AUDIO_ENGINE_API int32_t audio_engine_shutdown(void);

/* Starts the beat now (restarts it when it runs): the first click at once,
 * then one every 60/bpm seconds. */
AUDIO_ENGINE_API int32_t audio_engine_start_metronome(uint32_t bpm, uint8_t sound, float volume);

/* Ends the beat; a click that is sounding rings out. */
AUDIO_ENGINE_API int32_t audio_engine_stop_metronome(void);

/* Changes the tempo of a running beat without restarting it: the new beat
 * counts from the last click played, and its next click is the first point of
 * the new interval from there that has not passed yet. Without a running beat
 * it only sets the tempo that the engine keeps (a start gives its own). */
AUDIO_ENGINE_API int32_t audio_engine_set_metronome_bpm(uint32_t bpm);

/* Changes the sound of the beat from its next click on. */
AUDIO_ENGINE_API int32_t audio_engine_set_metronome_sound(uint8_t sound);

/* Changes the volume of the beat from its next click on. */
AUDIO_ENGINE_API int32_t audio_engine_set_metronome_volume(float volume);

/* Plays one click at once, mixed beside a running beat. */
AUDIO_ENGINE_API int32_t audio_engine_play_oneshot(uint8_t sound, float volume);

/* The most recent failure as NUL-terminated UTF-8 text, or NULL when no call
 * has failed yet. The text stays valid until the next failing call. */
AUDIO_ENGINE_API const char* audio_engine_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* AUDIO_ENGINE_H */
