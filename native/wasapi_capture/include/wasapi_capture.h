/* wasapi_capture: microphone capture for voice control, loaded by the program
 * at run time from its own folder (wasapi_capture.so). Here it captures from
 * a PulseAudio source through PulseAudio's asynchronous API.
 *
 * Text arguments are NUL-terminated UTF-16; a device id is a PulseAudio
 * source name, null for the server's default source unless that is the
 * monitor of a sink (then the first source that is not; a monitor is never
 * taken as the microphone). Results of type uint8_t are booleans: non-zero
 * means success. Audio is signed 16-bit little-endian mono PCM at the
 * requested rate.
 *
 * Threading: the module's own main loop talks to the server and fills a ring
 * buffer of 2 s; the functions only hand work to it, so start, stop, read and
 * get_diag return within 30 ms whatever the server does (a stalled server,
 * one that died). The functions may be called from any thread, but start,
 * stop and read are meant for one caller at a time; wasapi_probe waits for
 * the source (up to 2 s) and is meant for a worker thread; it may run beside
 * a capture. */
#ifndef WASAPI_CAPTURE_H
#define WASAPI_CAPTURE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(WASAPI_CAPTURE_BUILDING)
#define WASAPI_CAPTURE_API __attribute__((visibility("default")))
#else
#define WASAPI_CAPTURE_API
#endif

/* Starts capturing from the device at the sample rate (stopping a running
 * capture first). The flags are accepted and logged; they have no effect
 * here. False when the device cannot be opened; wasapi_get_diag says why.
 * When the server has not answered within 25 ms the start counts as made and
 * a later failure to open is reported by wasapi_read. */
WASAPI_CAPTURE_API uint8_t wasapi_start_v2(const uint16_t* device, int32_t sample_rate, int32_t flags);
/* wasapi_start_v2 with no flags. */
WASAPI_CAPTURE_API uint8_t wasapi_start(const uint16_t* device, int32_t sample_rate);
/* Stops capturing without waiting for the server; harmless when idle. */
WASAPI_CAPTURE_API void wasapi_stop(void);
/* Moves up to capacity bytes captured since the last read into buffer (whole
 * samples only) and returns their number; 0 when there is nothing yet; -1
 * when the capture has ended (the server died, the source went away) and
 * everything it captured has been read. */
WASAPI_CAPTURE_API int32_t wasapi_read(uint8_t* buffer, int32_t capacity);
/* Writes the diagnostic log of the last start (server, source, sample format,
 * flags, errors) as NUL-terminated text, cut to the capacity in UTF-16 units.
 * Returns the number of units written before the NUL. */
WASAPI_CAPTURE_API int32_t wasapi_get_diag(uint16_t* buffer, int32_t capacity);
/* Opens the device (chosen as wasapi_start chooses it) on a connection of its
 * own, reads 100 ms of its audio, waiting at most 2 s in all, and writes a
 * report of its format and input level, as wasapi_get_diag writes its text. */
WASAPI_CAPTURE_API int32_t wasapi_probe(const uint16_t* device, uint16_t* buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
