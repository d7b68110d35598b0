#pragma once

/* kws_engine: on-device keyword spotting with a plain C interface.
 *
 * Audio is 16 kHz, 16-bit signed mono. Call order: kws_init (model file),
 * kws_load_templates (templates file, only after a successful init),
 * kws_set_threshold; then per listening session kws_reset and one kws_push per
 * captured chunk in capture order. kws_init may be called again at any time;
 * it drops the loaded templates. All calls come from one thread.
 *
 * kws_push returns the id of a fired keyword (0 to 22 the commands, 23 the
 * wake word) or -1 when nothing fired. A wake word fires as soon as it ends;
 * a command is decided when its utterance ends, or, when a sound under it
 * (music) keeps the utterance from ending, once the window after the wake
 * word has passed. A wake word and a command said in one breath give 23
 * first and the command at a later push.
 *
 * kws_last_error returns the text of the last failure, or NULL when the last
 * call succeeded; the text stays valid until the next call into the library.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KWS_API __declspec(dllexport)
#else
#define KWS_API __attribute__((visibility("default")))
#endif

/* Loads the model file (feature settings). 0 on success, -1 on failure. */
KWS_API int32_t kws_init(const char* model_path);
/* Loads the templates file, whose settings hash must match the model. 0 on success. */
KWS_API int32_t kws_load_templates(const char* templates_path);
/* Sets the score a keyword must reach (0 to 1). 0 on success, -1 when out of range. */
KWS_API int32_t kws_set_threshold(float threshold);
/* Forgets any half-heard utterance and pending fire. */
KWS_API int32_t kws_reset(void);
/* Feeds samples; the fired keyword id, or -1. */
KWS_API int32_t kws_push(const int16_t* samples, int32_t count);
/* Writes the feature matrix of the speech in `samples` (frames x dimension
 * floats, row by row, at most `capacity` floats, whole frames only) and
 * returns the number of frames of the matrix, which may exceed what fitted.
 * 0 when the samples hold no speech; -1 on failure (no model, bad arguments). */
KWS_API int32_t kws_embed(const int16_t* samples, int32_t count, float* out, int32_t capacity);
/* Releases the model, the templates and the detection state. */
KWS_API int32_t kws_shutdown(void);
/* The text of the last failure, or NULL. */
KWS_API const char* kws_last_error(void);

#ifdef __cplusplus
}
#endif
