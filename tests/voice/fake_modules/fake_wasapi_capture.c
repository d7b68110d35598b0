/* A stand-in for the native capture module, for tests: it records the calls
 * it receives and hands out the chunks a test queued. Built with
 * FAKE_WITHOUT_START_V2 it lacks wasapi_start_v2, with FAKE_WITHOUT_READ it
 * lacks wasapi_read, with FAKE_REFUSES it refuses every start, and with
 * FAKE_EMPTY_DIAG its diagnostic log is empty. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char calls[16384];
#ifdef FAKE_REFUSES
static int start_result = 0;
#else
static int start_result = 1;
#endif
static int reads = 0;
static int32_t overreport = 0; /* claimed beyond what was written */
static uint8_t queued[65536];
static int32_t chunk_sizes[256];
static int chunk_count = 0, chunk_next = 0, queued_bytes = 0, queued_offset = 0;

static void record(const char* text) {
    size_t used = strlen(calls);
    if (used + strlen(text) + 2 < sizeof calls) {
        if (used) strcat(calls, ";");
        strcat(calls, text);
    }
}

/* The device argument as ASCII, "null" for a null pointer. */
static void device_text(const uint16_t* device, char* out, size_t size) {
    if (!device) {
        snprintf(out, size, "null");
        return;
    }
    size_t i = 0;
    for (; device[i] && i + 1 < size; ++i)
        out[i] = (char)device[i];
    out[i] = 0;
}

EXPORT uint8_t wasapi_start(const uint16_t* device, int32_t rate) {
    char dev[128], line[200];
    device_text(device, dev, sizeof dev);
    snprintf(line, sizeof line, "start(%s,%d)", dev, rate);
    record(line);
    return (uint8_t)start_result;
}

#ifndef FAKE_WITHOUT_START_V2
EXPORT uint8_t wasapi_start_v2(const uint16_t* device, int32_t rate, int32_t flags) {
    char dev[128], line[200];
    device_text(device, dev, sizeof dev);
    snprintf(line, sizeof line, "start_v2(%s,%d,%d)", dev, rate, flags);
    record(line);
    return (uint8_t)start_result;
}
#endif

EXPORT void wasapi_stop(void) {
    record("stop");
}

#ifndef FAKE_WITHOUT_READ
EXPORT int32_t wasapi_read(uint8_t* buffer, int32_t capacity) {
    ++reads;
    if (chunk_next >= chunk_count) return 0;
    int32_t n = chunk_sizes[chunk_next++];
    if (n > capacity) n = capacity;
    memcpy(buffer, queued + queued_offset, (size_t)n);
    queued_offset += chunk_sizes[chunk_next - 1];
    return n + overreport;
}
#endif

static void write_utf16(const char* text, uint16_t* buffer, int32_t capacity) {
    int32_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i)
        buffer[i] = (uint8_t)text[i];
    buffer[i] = 0;
}

static int fill_texts = 0; /* fill the whole text buffer, with no NUL */

EXPORT int32_t wasapi_get_diag(uint16_t* buffer, int32_t capacity) {
    if (fill_texts) {
        for (int32_t i = 0; i < capacity; ++i)
            buffer[i] = 'd';
        return capacity;
    }
#ifdef FAKE_EMPTY_DIAG
    write_utf16("", buffer, capacity);
#else
    write_utf16("device refused (fake)", buffer, capacity);
#endif
    return 0;
}

EXPORT int32_t wasapi_probe(const uint16_t* device, uint16_t* buffer, int32_t capacity) {
    char dev[128], line[200];
    device_text(device, dev, sizeof dev);
    if (fill_texts) {
        for (int32_t i = 0; i < capacity; ++i)
            buffer[i] = 'p';
        return capacity;
    }
    snprintf(line, sizeof line, "probe of %s", dev);
    write_utf16(line, buffer, capacity);
    return 0;
}

/* --- control, for the tests --- */
EXPORT void fake_capture_set_start_result(int result) {
    start_result = result;
}
EXPORT const char* fake_capture_calls(void) {
    return calls;
}
EXPORT int fake_capture_reads(void) {
    return reads;
}
EXPORT void fake_capture_queue_chunk(const uint8_t* bytes, int32_t size) {
    if (chunk_count < 256 && queued_bytes + size <= (int32_t)sizeof queued) {
        memcpy(queued + queued_bytes, bytes, (size_t)size);
        queued_bytes += size;
        chunk_sizes[chunk_count++] = size;
    }
}
EXPORT void fake_capture_fill_texts(int on) {
    fill_texts = on;
}
EXPORT void fake_capture_set_overreport(int32_t extra) {
    overreport = extra;
}
EXPORT int fake_capture_chunks_left(void) {
    return chunk_count - chunk_next;
}
