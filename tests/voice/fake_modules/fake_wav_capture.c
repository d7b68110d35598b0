/* A capture module for tests that plays a WAV file in real time: from
 * wasapi_start on, each wasapi_read hands over the samples whose time has
 * come since the previous read, as a microphone would. The file is the
 * device id when one is given, else the file named by FAKE_CAPTURE_WAV; it
 * must be 16-bit mono PCM at the requested rate. After its end the module
 * delivers nothing. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The WAV's samples are loaded whole into memory when capture starts, and from then on the clock
   alone decides what is handed out. wasapi_start loads the file, sets delivered to 0 and notes a
   monotonic start time. wasapi_read turns the time since then into a sample position and copies
   what lies between delivered and that position. Failures leave their reason in diag, which
   wasapi_get_diag returns. The state lives in statics without a lock, so calls must not overlap. */
#define EXPORT __attribute__((visibility("default")))

static int16_t* samples = NULL;
static int64_t sample_count = 0, delivered = 0;
static int rate = 16000;
static struct timespec started;
static int running = 0;
static char diag[1024] = "(not started)";

static void utf16_to_ascii(const uint16_t* text, char* out, size_t size) {
    size_t i = 0;
    for (; text[i] && i + 1 < size; ++i)
        out[i] = (char)text[i];
    out[i] = 0;
}

static void write_utf16(const char* text, uint16_t* buffer, int32_t capacity) {
    int32_t i = 0;
    /* The terminating zero is written even for an empty text, so a buffer without room for one
       unit has to be left alone. */
    if (capacity <= 0) return;
    for (; text[i] && i + 1 < capacity; ++i)
        buffer[i] = (uint8_t)text[i];
    buffer[i] = 0;
}

static uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Loads the data chunk of a 16-bit mono WAV at `want_rate`; 0 on success. */
static int load_wav(const char* path, int want_rate) {
    FILE* f = fopen(path, "rb");
    /* The comma expression stores the reason in diag and then yields -1 as the return value. */
    if (!f) return snprintf(diag, sizeof diag, "cannot open %s", path), -1;
    uint8_t head[12];
    if (fread(head, 1, 12, f) != 12 || memcmp(head, "RIFF", 4) || memcmp(head + 8, "WAVE", 4)) {
        fclose(f);
        return snprintf(diag, sizeof diag, "%s is not a WAV file", path), -1;
    }
    int format_ok = 0;
    uint8_t chunk[8];
    while (fread(chunk, 1, 8, f) == 8) {
        uint32_t size = le32(chunk + 4);
        if (!memcmp(chunk, "fmt ", 4)) {
            uint8_t fmt[16];
            if (size < 16 || fread(fmt, 1, 16, f) != 16) break;
            int channels = fmt[2] | fmt[3] << 8, bits = fmt[14] | fmt[15] << 8;
            int file_rate = (int)le32(fmt + 4);
            /* A data chunk is accepted after a matching fmt chunk. One that comes earlier is
               skipped like an unknown chunk, and the load then ends in the last error below. */
            format_ok = channels == 1 && bits == 16 && file_rate == want_rate;
            if (!format_ok) {
                fclose(f);
                return snprintf(diag, sizeof diag, "%s: %d ch %d bit %d Hz, not mono 16 bit %d Hz", path, channels, bits,
                                file_rate, want_rate),
                       -1;
            }
            /* Skips what a longer fmt chunk holds beyond the 16 bytes read, plus the pad byte
               after an odd size: for size 18 that is 2 bytes. */
            fseek(f, (long)(size - 16 + (size & 1)), SEEK_CUR);
        } else if (!memcmp(chunk, "data", 4) && format_ok) {
            if (size == 0xFFFFFFFFu || size == 0) { /* streamed: the rest of the file */
                long here = ftell(f);
                fseek(f, 0, SEEK_END);
                size = (uint32_t)(ftell(f) - here);
                fseek(f, here, SEEK_SET);
            }
            free(samples);
            samples = malloc(size + 2);
            /* Counts what was really read, so a file shorter than its header claims plays up to
               its end; an odd last byte is dropped. */
            sample_count = (int64_t)(fread(samples, 1, size, f) / 2);
            fclose(f);
            return 0;
        } else {
            fseek(f, (long)(size + (size & 1)), SEEK_CUR);
        }
    }
    fclose(f);
    return snprintf(diag, sizeof diag, "%s: no 16-bit mono data", path), -1;
}

EXPORT uint8_t wasapi_start(const uint16_t* device, int32_t sample_rate) {
    char path[1024];
    /* Cleared before loading, so after a failed load wasapi_read returns 0 instead of playing the
       earlier file. */
    running = 0;
    if (device) {
        utf16_to_ascii(device, path, sizeof path);
    } else {
        const char* env = getenv("FAKE_CAPTURE_WAV");
        snprintf(path, sizeof path, "%s", env ? env : "");
    }
    if (load_wav(path, sample_rate) != 0) return 0;
    rate = sample_rate;
    delivered = 0;
    clock_gettime(CLOCK_MONOTONIC, &started);
    running = 1;
    snprintf(diag, sizeof diag, "wav capture: %s, %lld samples", path, (long long)sample_count);
    return 1;
}

EXPORT uint8_t wasapi_start_v2(const uint16_t* device, int32_t sample_rate, int32_t flags) {
    (void)flags;
    return wasapi_start(device, sample_rate);
}

EXPORT void wasapi_stop(void) {
    running = 0;
}

EXPORT int32_t wasapi_read(uint8_t* buffer, int32_t capacity) {
    if (!running || capacity < 2) return 0;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t elapsed_us = (int64_t)(now.tv_sec - started.tv_sec) * 1000000 + (now.tv_nsec - started.tv_nsec) / 1000;
    /* At 16000 Hz, 10 ms after the start gives 10000 * 16000 / 1000000 = 160 samples due. */
    int64_t due = elapsed_us * rate / 1000000;
    if (due > sample_count) due = sample_count;
    int64_t n = due - delivered;
    /* What does not fit stays due, because delivered advances by n alone; a late or small read is
       made up for by the next ones. */
    if (n > capacity / 2) n = capacity / 2;
    if (n <= 0) return 0;
    memcpy(buffer, samples + delivered, (size_t)n * 2);
    delivered += n;
    return (int32_t)(n * 2);
}

EXPORT int32_t wasapi_get_diag(uint16_t* buffer, int32_t capacity) {
    write_utf16(diag, buffer, capacity);
    return 0;
}

EXPORT int32_t wasapi_probe(const uint16_t* device, uint16_t* buffer, int32_t capacity) {
    (void)device;
    write_utf16("wav capture probe", buffer, capacity);
    return 0;
}

/* --- control, for the tests --- */
EXPORT int64_t fake_wav_delivered(void) {
    return delivered;
}
EXPORT int64_t fake_wav_samples(void) {
    return sample_count;
}
