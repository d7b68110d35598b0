/* A stand-in for the native keyword engine, for tests: it records the calls it
 * receives and answers kws_push from a queue of ids a test set. Built with
 * FAKE_WITHOUT_EMBED it lacks kws_embed. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char calls[16384];
static int init_result = 0, templates_result = 0;
static const char* last_error = NULL;
static char last_error_copy[256];
static int32_t push_results[256];
static int push_count = 0, push_next = 0;

static void record(const char* text) {
    size_t used = strlen(calls);
    if (used + strlen(text) + 2 < sizeof calls) {
        if (used) strcat(calls, ";");
        strcat(calls, text);
    }
}

EXPORT int32_t kws_init(const char* model) {
    char line[1200];
    snprintf(line, sizeof line, "init(%s)", model);
    record(line);
    return init_result;
}
EXPORT int32_t kws_load_templates(const char* templates) {
    char line[1200];
    snprintf(line, sizeof line, "load_templates(%s)", templates);
    record(line);
    return templates_result;
}
EXPORT int32_t kws_set_threshold(float threshold) {
    char line[64];
    snprintf(line, sizeof line, "set_threshold(%.2f)", (double)threshold);
    record(line);
    return 0;
}
EXPORT int32_t kws_reset(void) {
    record("reset");
    return 0;
}
EXPORT int32_t kws_push(const int16_t* samples, int32_t count) {
    char line[96];
    snprintf(line, sizeof line, "push(%d:%d..%d)", count, count ? samples[0] : 0, count ? samples[count - 1] : 0);
    record(line);
    return push_next < push_count ? push_results[push_next++] : -1;
}
#ifndef FAKE_WITHOUT_EMBED
EXPORT int32_t kws_embed(const int16_t* samples, int32_t count, float* out, int32_t capacity) {
    (void)samples;
    (void)count;
    (void)out;
    (void)capacity;
    return 0;
}
#endif
EXPORT int32_t kws_shutdown(void) {
    record("shutdown");
    return 0;
}
EXPORT const char* kws_last_error(void) {
    return last_error;
}

/* --- control, for the tests --- */
EXPORT const char* fake_kws_calls(void) {
    return calls;
}
EXPORT void fake_kws_set_results(int init, int templates) {
    init_result = init;
    templates_result = templates;
}
EXPORT void fake_kws_set_last_error(const char* text) {
    if (!text) {
        last_error = NULL;
        return;
    }
    snprintf(last_error_copy, sizeof last_error_copy, "%s", text);
    last_error = last_error_copy;
}
EXPORT void fake_kws_queue_push_result(int32_t id) {
    if (push_count < 256) push_results[push_count++] = id;
}
