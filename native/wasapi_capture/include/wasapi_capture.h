/* wasapi_capture: microphone capture for voice control, loaded by the program
 * at run time from its own folder (wasapi_capture.so). Here it captures from
 * a PulseAudio source through PulseAudio's simple API.
 *
 * Text arguments are NUL-terminated UTF-16; a device id is a PulseAudio
 * source name, null for the server's default source. Results of type uint8_t
 * are booleans: non-zero means success. Audio is signed 16-bit little-endian
 * mono PCM at the requested rate.
 *
 * Threading: a capture thread reads from the server into a ring buffer of
 * 2 s; wasapi_read only copies out of it, so every call is short. The
 * functions may be called from any thread, but start, stop and read are meant
 * for one caller at a time; wasapi_probe may run beside a capture. */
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
 * here. False when the device cannot be opened; wasapi_get_diag says why. */
WASAPI_CAPTURE_API uint8_t wasapi_start_v2(const uint16_t* device, int32_t sample_rate, int32_t flags);
/* wasapi_start_v2 with no flags. */
WASAPI_CAPTURE_API uint8_t wasapi_start(const uint16_t* device, int32_t sample_rate);
/* Stops capturing and joins the capture thread; harmless when idle. */
WASAPI_CAPTURE_API void wasapi_stop(void);
/* Moves up to capacity bytes captured since the last read into buffer (whole
 * samples only) and returns their number; 0 when there is nothing. */
WASAPI_CAPTURE_API int32_t wasapi_read(uint8_t* buffer, int32_t capacity);
/* Writes the diagnostic log of the last start (server, source, sample format,
 * flags, errors) as NUL-terminated text, cut to the capacity in UTF-16 units.
 * Returns the number of units written before the NUL. */
WASAPI_CAPTURE_API int32_t wasapi_get_diag(uint16_t* buffer, int32_t capacity);
/* Opens the device on a connection of its own for at most 200 ms and writes a
 * report of its format and input level, as wasapi_get_diag writes its text. */
WASAPI_CAPTURE_API int32_t wasapi_probe(const uint16_t* device, uint16_t* buffer, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
