/* A stand-in for the native keyword engine, for tests: it records the calls it
 * receives and answers kws_push from a queue of ids a test set, or from a
 * script of ids by position in the audio: FAKE_KWS_SCRIPT="16000:23,40000:1"
 * fires 23 with the push that reaches sample 16000 of the session, then 1 at
 * sample 40000 (positions count from the session's kws_reset). Built with
 * FAKE_WITHOUT_EMBED it lacks kws_embed. The engine is called on a thread of
 * its own while the tests read its record: every entry point takes one lock.
 * fake_kws_hold_pushes(1) makes kws_push wait until fake_kws_hold_pushes(0).
 * fake_kws_refuse_content("x") makes kws_init and kws_load_templates refuse a
 * file whose content begins with "x", as the real engine refuses a damaged one. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static pthread_mutex_t lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static char calls[1 << 20];
static char calls_copy[1 << 20];
static pthread_cond_t released = PTHREAD_COND_INITIALIZER;
static int hold_pushes = 0, held_pushes = 0;
static int init_result = 0, templates_result = 0;
static char refused_content[64] = "";

/* -7 when the file's content begins with the refused prefix, else `result`. */
static int answer_for(const char* path, int result) {
    if (!refused_content[0]) return result;
    FILE* f = fopen(path, "rb");
    if (!f) return -8;
    char head[64] = "";
    const size_t n = fread(head, 1, strlen(refused_content), f);
    fclose(f);
    if (n == strlen(refused_content) && memcmp(head, refused_content, n) == 0) {
        return -7;
    }
    return result;
}
static const char* last_error = NULL;
static char last_error_copy[256];
static int32_t push_results[256];
static int push_count = 0, push_next = 0;
static int64_t script_at[64];
static int32_t script_id[64];
static int script_count = -1, script_next = 0; /* -1: not read yet */
static int64_t session_samples = 0;

static void read_script(void) {
    if (script_count >= 0) return;
    script_count = 0;
    const char* text = getenv("FAKE_KWS_SCRIPT");
    while (text && *text && script_count < 64) {
        long long at = 0;
        int id = 0, used = 0;
        if (sscanf(text, "%lld:%d%n", &at, &id, &used) != 2) break;
        script_at[script_count] = at;
        script_id[script_count++] = id;
        text += used;
        if (*text == ',') ++text;
    }
}

static size_t used = 0;
static void record(const char* text) {
    pthread_mutex_lock(&lock);
    size_t n = strlen(text);
    if (used + n + 2 < sizeof calls) {
        if (used) calls[used++] = ';';
        memcpy(calls + used, text, n + 1);
        used += n;
    }
    pthread_mutex_unlock(&lock);
}

EXPORT int32_t kws_init(const char* model) {
    char line[1200];
    snprintf(line, sizeof line, "init(%s)", model);
    record(line);
    return answer_for(model, init_result);
}
EXPORT int32_t kws_load_templates(const char* templates) {
    char line[1200];
    snprintf(line, sizeof line, "load_templates(%s)", templates);
    record(line);
    return answer_for(templates, templates_result);
}
EXPORT int32_t kws_set_threshold(float threshold) {
    char line[64];
    snprintf(line, sizeof line, "set_threshold(%.2f)", (double)threshold);
    record(line);
    return 0;
}
EXPORT int32_t kws_reset(void) {
    pthread_mutex_lock(&lock);
    record("reset");
    read_script();
    session_samples = 0;
    script_next = 0;
    pthread_mutex_unlock(&lock);
    return 0;
}
EXPORT int32_t kws_push(const int16_t* samples, int32_t count) {
    char line[96];
    snprintf(line, sizeof line, "push(%d:%d..%d)", count, count ? samples[0] : 0, count ? samples[count - 1] : 0);
    pthread_mutex_lock(&lock);
    ++held_pushes;
    while (hold_pushes)
        pthread_cond_wait(&released, &lock);
    --held_pushes;
    record(line);
    session_samples += count;
    int32_t id = -1;
    if (script_next < script_count && session_samples >= script_at[script_next])
        id = script_id[script_next++];
    else if (push_next < push_count)
        id = push_results[push_next++];
    pthread_mutex_unlock(&lock);
    return id;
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
/* A copy of the record, taken under the lock (the engine's thread may be adding to it). */
EXPORT const char* fake_kws_calls(void) {
    pthread_mutex_lock(&lock);
    memcpy(calls_copy, calls, used + 1);
    pthread_mutex_unlock(&lock);
    return calls_copy;
}
EXPORT void fake_kws_set_results(int init, int templates) {
    pthread_mutex_lock(&lock);
    init_result = init;
    templates_result = templates;
    pthread_mutex_unlock(&lock);
}
EXPORT void fake_kws_refuse_content(const char* prefix) {
    pthread_mutex_lock(&lock);
    snprintf(refused_content, sizeof refused_content, "%s", prefix ? prefix : "");
    pthread_mutex_unlock(&lock);
}
EXPORT void fake_kws_set_last_error(const char* text) {
    if (!text) {
        last_error = NULL;
        return;
    }
    snprintf(last_error_copy, sizeof last_error_copy, "%s", text);
    last_error = last_error_copy;
}
EXPORT int64_t fake_kws_session_samples(void) {
    pthread_mutex_lock(&lock);
    const int64_t samples = session_samples;
    pthread_mutex_unlock(&lock);
    return samples;
}
EXPORT void fake_kws_hold_pushes(int hold) {
    pthread_mutex_lock(&lock);
    hold_pushes = hold;
    pthread_cond_broadcast(&released);
    pthread_mutex_unlock(&lock);
}
/* The pushes waiting for their release. */
EXPORT int fake_kws_held_pushes(void) {
    pthread_mutex_lock(&lock);
    const int n = held_pushes;
    pthread_mutex_unlock(&lock);
    return n;
}
EXPORT void fake_kws_queue_push_result(int32_t id) {
    pthread_mutex_lock(&lock);
    if (push_count < 256) push_results[push_count++] = id;
    pthread_mutex_unlock(&lock);
}
