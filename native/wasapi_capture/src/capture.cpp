// The exported functions over PulseAudio's simple API. One capture runs at a
// time: its thread reads 10 ms fragments from the server into a 2 s ring
// that wasapi_read drains. The probe opens a connection of its own on a
// worker thread and waits for it at most 200 ms, so it never holds up its
// caller nor disturbs a running capture. No exception crosses into the caller.

#include "wasapi_capture.h"

#include "ring_buffer.h"
#include "utf16.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wasapi_capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int ringMilliseconds = 2000;
constexpr int fragmentMilliseconds = 10;
constexpr auto probeBudget = std::chrono::milliseconds(200);
// The probe stops reading early enough to close its connection in time.
constexpr auto probeReadBudget = std::chrono::milliseconds(150);
constexpr int probeAudioMilliseconds = 100;

std::string serverText() {
    const char* server = std::getenv("PULSE_SERVER");
    return server && *server ? server : "(default)";
}

std::string sourceText(const std::string& device) {
    return device.empty() ? "(default)" : device;
}

std::string formatText(int rate) {
    return "s16le 1ch " + std::to_string(rate) + " Hz";
}

std::string flagsText(std::int32_t flags) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(flags));
    std::string text = std::string("flags: ") + hex;
    if (flags & 1) text += " communications-mode";
    if (flags & 2) text += " aec3";
    return text + " (accepted; no effect with PulseAudio)";
}

pa_simple* openRecord(const std::string& device, int rate, const char* stream, std::string& error) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = static_cast<std::uint32_t>(rate);
    spec.channels = 1;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(rate / 1000 * fragmentMilliseconds * 2);
    int err = 0;
    pa_simple* pa = pa_simple_new(nullptr, "Tavlo", PA_STREAM_RECORD, device.empty() ? nullptr : device.c_str(), stream, &spec,
                                  nullptr, &attr, &err);
    if (!pa) error = pa_strerror(err);
    return pa;
}

/// The state shared by the exported functions.
class Capture {
public:
    ~Capture() { stop(); }

    bool start(const std::string& device, int rate, std::int32_t flags) {
        std::lock_guard control(controlMutex_);
        stopLocked();
        {
            std::lock_guard lock(dataMutex_);
            ring_ = RingBuffer(static_cast<std::size_t>(rate > 0 ? rate : 0) * 2 * ringMilliseconds / 1000);
            diag_ = "wasapi_capture over PulseAudio (simple API)\n";
            diag_ += "server: " + serverText() + "\n";
            diag_ += "source: " + sourceText(device) + "\n";
            diag_ += "format: " + formatText(rate) + ", fragment " + std::to_string(fragmentMilliseconds) + " ms, ring " +
                     std::to_string(ringMilliseconds) + " ms\n";
            diag_ += flagsText(flags) + "\n";
        }
        if (rate < 1000 || rate > 192000) {
            appendDiag("error: unsupported sample rate " + std::to_string(rate) + "\n");
            return false;
        }
        std::string error;
        pa_simple* pa = openRecord(device, rate, "voice capture", error);
        if (!pa) {
            appendDiag("error: cannot open the source: " + error + "\n");
            return false;
        }
        pa_ = pa;
        stopping_ = false;
        const std::size_t fragment = static_cast<std::size_t>(rate / 1000 * fragmentMilliseconds * 2);
        thread_ = std::thread([this, fragment] { run(fragment); });
        appendDiag("started\n");
        return true;
    }

    void stop() {
        std::lock_guard control(controlMutex_);
        stopLocked();
    }

    std::int32_t read(std::uint8_t* buffer, std::int32_t capacity) {
        if (!buffer || capacity < 2) return 0;
        std::lock_guard lock(dataMutex_);
        const std::size_t wanted = static_cast<std::size_t>(capacity) & ~std::size_t(1); // whole samples
        return static_cast<std::int32_t>(ring_.read(buffer, wanted));
    }

    std::string diag() const {
        std::lock_guard lock(dataMutex_);
        return diag_;
    }

private:
    void appendDiag(const std::string& line) {
        std::lock_guard lock(dataMutex_);
        diag_ += line;
    }

    void stopLocked() {
        if (!pa_) return;
        stopping_ = true;
        if (thread_.joinable()) thread_.join(); // a read returns within one fragment
        pa_simple_free(pa_);
        pa_ = nullptr;
        std::lock_guard lock(dataMutex_);
        if (ring_.dropped() > 0) diag_ += "dropped " + std::to_string(ring_.dropped()) + " bytes (reader too slow)\n";
        diag_ += "stopped\n";
    }

    void run(std::size_t fragment) {
        std::vector<std::uint8_t> bytes(fragment);
        bool warnedFull = false;
        while (!stopping_) {
            int err = 0;
            if (pa_simple_read(pa_, bytes.data(), bytes.size(), &err) < 0) {
                appendDiag(std::string("error: read failed: ") + pa_strerror(err) + "\n");
                return;
            }
            std::lock_guard lock(dataMutex_);
            if (ring_.write(bytes.data(), bytes.size()) > 0 && !warnedFull) {
                warnedFull = true;
                diag_ += "ring buffer full: oldest audio dropped\n";
            }
        }
    }

    std::mutex controlMutex_;      // start and stop
    mutable std::mutex dataMutex_; // ring and diagnostic text
    RingBuffer ring_;
    std::string diag_ = "(not started)\n";
    pa_simple* pa_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

Capture& capture() {
    static Capture instance;
    return instance;
}

struct ProbeState {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string text;
};

std::string runProbe(const std::string& device, Clock::time_point begin) {
    constexpr int rate = 16000;
    std::string text = "probe over PulseAudio (simple API)\n";
    text += "server: " + serverText() + "\n";
    text += "source: " + sourceText(device) + "\n";
    text += "format: " + formatText(rate) + "\n";
    std::string error;
    pa_simple* pa = openRecord(device, rate, "voice probe", error);
    if (!pa) return text + "error: cannot open the source: " + error + "\n";
    const std::size_t fragment = rate / 1000 * fragmentMilliseconds * 2;
    std::vector<std::int16_t> samples(fragment / 2);
    std::uint64_t count = 0;
    std::uint64_t sumOfSquares = 0;
    int peak = 0;
    std::string readError;
    while (count < std::uint64_t(rate / 1000 * probeAudioMilliseconds) && Clock::now() - begin < probeReadBudget) {
        int err = 0;
        if (pa_simple_read(pa, samples.data(), fragment, &err) < 0) {
            readError = pa_strerror(err);
            break;
        }
        for (const std::int16_t s : samples) {
            sumOfSquares += std::uint64_t(std::int64_t(s) * s);
            peak = std::max(peak, std::abs(int(s)));
        }
        count += samples.size();
    }
    pa_simple_free(pa);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    text += "read: " + std::to_string(count) + " samples in " + std::to_string(ms) + " ms\n";
    if (!readError.empty()) text += "error: read failed: " + readError + "\n";
    if (count > 0) {
        const double rms = std::sqrt(double(sumOfSquares) / double(count));
        char line[128];
        std::snprintf(line, sizeof line, "level: rms %.0f (%.1f dBFS), peak %d (%.1f dBFS)\n", rms,
                      rms > 0 ? 20 * std::log10(rms / 32768.0) : -120.0, peak,
                      peak > 0 ? 20 * std::log10(peak / 32768.0) : -120.0);
        text += line;
    } else {
        text += "level: no audio\n";
    }
    return text;
}

std::string probe(const std::string& device) {
    const auto begin = Clock::now();
    auto state = std::make_shared<ProbeState>();
    try {
        std::thread([state, device, begin] {
            std::string text;
            try {
                text = runProbe(device, begin);
            } catch (...) {
                text = "probe failed\n";
            }
            std::lock_guard lock(state->mutex);
            state->text = std::move(text);
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (...) {
        return "probe failed: no thread\n";
    }
    std::unique_lock lock(state->mutex);
    if (!state->done.wait_until(lock, begin + probeBudget, [&] { return state->finished; }))
        return "probe over PulseAudio (simple API)\nserver: " + serverText() + "\nsource: " + sourceText(device) +
               "\nerror: no answer within 200 ms\n";
    return state->text;
}

} // namespace
} // namespace wasapi_capture

using namespace wasapi_capture;

extern "C" {

uint8_t wasapi_start_v2(const uint16_t* device, int32_t sample_rate, int32_t flags) {
    try {
        return capture().start(utf16ToUtf8(device), sample_rate, flags) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint8_t wasapi_start(const uint16_t* device, int32_t sample_rate) {
    return wasapi_start_v2(device, sample_rate, 0);
}

void wasapi_stop(void) {
    try {
        capture().stop();
    } catch (...) {
    }
}

int32_t wasapi_read(uint8_t* buffer, int32_t capacity) {
    try {
        return capture().read(buffer, capacity);
    } catch (...) {
        return 0;
    }
}

int32_t wasapi_get_diag(uint16_t* buffer, int32_t capacity) {
    try {
        return writeUtf16(capture().diag(), buffer, capacity);
    } catch (...) {
        return writeUtf16("(diag failed)", buffer, capacity);
    }
}

int32_t wasapi_probe(const uint16_t* device, uint16_t* buffer, int32_t capacity) {
    try {
        return writeUtf16(probe(utf16ToUtf8(device)), buffer, capacity);
    } catch (...) {
        return writeUtf16("probe failed\n", buffer, capacity);
    }
}

} // extern "C"
