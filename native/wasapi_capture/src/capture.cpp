// The exported functions over PulseAudio's asynchronous API. Everything that
// talks to the server runs on one threaded main loop that the module keeps
// for its lifetime; the exported calls only hand work to it and wait for an
// answer within a fixed budget, so no call ever waits on the server beyond
// that budget, whatever the server does (a stalled server never answers, a
// dead one closes the connection).
//
// One capture runs at a time. Its stream fills a 2 s ring that wasapi_read
// drains; when the connection or the stream ends (the server died, the
// source went away), the capture is marked failed and wasapi_read reports it
// once the ring is empty. A source is chosen by name, never a monitor of a
// sink: with no name, the server's default source unless it is a monitor,
// else the first source that is not. The probe opens a stream of its own on
// the same loop, so it works beside a running capture and on an idle source.
// No exception crosses into the caller.

#include "wasapi_capture.h"

#include "ring_buffer.h"
#include "utf16.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wasapi_capture {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int ringMilliseconds = 2000;
constexpr int fragmentMilliseconds = 10;
/// How long wasapi_start waits for the server to open the source. A start
/// that has no answer by then is reported as started; should the open fail
/// later, wasapi_read says so.
constexpr auto startBudget = std::chrono::milliseconds(25);
/// How long the probe waits for the source to open and deliver its audio.
constexpr auto probeBudget = std::chrono::milliseconds(2000);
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

/// The module's one main loop, started at first use and kept.
class Loop {
public:
    static Loop& instance() {
        static Loop loop;
        return loop;
    }
    pa_threaded_mainloop* get() const { return loop_; }
    pa_mainloop_api* api() const { return loop_ ? pa_threaded_mainloop_get_api(loop_) : nullptr; }

    ~Loop() {
        if (!loop_) return;
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

private:
    Loop() {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
        }
    }
    pa_threaded_mainloop* loop_ = nullptr;
};

/// Holds the loop's lock for a scope (the loop's own callbacks already hold it).
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

/// One recording stream on a connection of its own: it connects, chooses
/// the source, opens it and fills its ring. Its PulseAudio objects are used
/// only under the loop's lock; its ring, phase and log under its mutex.
class Session {
public:
    enum class Phase { opening, running, failed };

    Session(std::string device, int rate, std::string streamName)
        : device_(std::move(device)), rate_(rate), streamName_(std::move(streamName)),
          ring_(static_cast<std::size_t>(rate) * 2 * ringMilliseconds / 1000) {}

    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// Starts connecting; false when that fails at once.
    bool open() {
        Loop& loop = Loop::instance();
        if (!loop.get()) return fail("the main loop cannot start");
        LoopLock lock(loop.get());
        context_ = pa_context_new(loop.api(), "Tavlo");
        if (!context_) return fail("no context");
        pa_context_set_state_callback(context_, &Session::onContextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(std::string("cannot connect to the server: ") + pa_strerror(pa_context_errno(context_)));
        return true;
    }

    /// Ends the stream and the connection without waiting for the server.
    void close() {
        Loop& loop = Loop::instance();
        if (!loop.get() || (!context_ && !stream_)) return;
        LoopLock lock(loop.get());
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            // Disconnecting cancels every pending operation without its callback.
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    /// Waits until the source is open or has failed, at most until `deadline`.
    Phase waitWhileOpening(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return phase_ != Phase::opening; });
        return phase_;
    }

    /// Waits until `bytes` are buffered or the session has failed, at most until `deadline`.
    void waitForAudio(std::size_t bytes, Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        changed_.wait_until(lock, deadline, [&] { return phase_ == Phase::failed || ring_.size() >= bytes; });
    }

    std::size_t read(std::uint8_t* out, std::size_t capacity) {
        std::lock_guard lock(mutex_);
        return ring_.read(out, capacity);
    }

    Phase phase() const {
        std::lock_guard lock(mutex_);
        return phase_;
    }
    std::size_t buffered() const {
        std::lock_guard lock(mutex_);
        return ring_.size();
    }
    std::uint64_t dropped() const {
        std::lock_guard lock(mutex_);
        return ring_.dropped();
    }
    /// What the session has logged: the source chosen, "opened", errors.
    std::string log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    bool fail(const std::string& why) {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::failed) return false;
        log_ +=
            phase_ == Phase::opening ? "error: cannot open the source: " + why + "\n" : "error: the capture ended: " + why + "\n";
        phase_ = Phase::failed;
        changed_.notify_all();
        return false;
    }

    void note(const std::string& line) {
        std::lock_guard lock(mutex_);
        log_ += line + "\n";
    }

    static void onContextState(pa_context* c, void* self) {
        auto* s = static_cast<Session*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            if (pa_operation* op = pa_context_get_server_info(c, &Session::onServerInfo, s)) {
                pa_operation_unref(op);
            } else {
                s->fail(std::string("cannot ask the server: ") + pa_strerror(pa_context_errno(c)));
            }
            break;
        case PA_CONTEXT_FAILED:
            s->fail(std::string("the server connection failed: ") + pa_strerror(pa_context_errno(c)));
            break;
        case PA_CONTEXT_TERMINATED:
            s->fail("the server closed the connection");
            break;
        default:
            break;
        }
    }

    static void onServerInfo(pa_context* c, const pa_server_info* info, void* self) {
        auto* s = static_cast<Session*>(self);
        s->defaultSource_ = info && info->default_source_name ? info->default_source_name : "";
        if (pa_operation* op = pa_context_get_source_info_list(c, &Session::onSourceInfo, s)) {
            pa_operation_unref(op);
        } else {
            s->fail(std::string("cannot list the sources: ") + pa_strerror(pa_context_errno(c)));
        }
    }

    struct SourceEntry {
        std::string name;
        bool monitor = false;
    };

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* s = static_cast<Session*>(self);
        if (eol < 0) {
            s->fail("cannot list the sources");
            return;
        }
        if (!eol) {
            if (info) s->sources_.push_back({info->name ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX});
            return;
        }
        s->chooseAndConnect();
    }

    void chooseAndConnect() {
        const auto byName = [this](const std::string& name) {
            return std::find_if(sources_.begin(), sources_.end(), [&](const SourceEntry& e) { return e.name == name; });
        };
        std::string chosen;
        if (!device_.empty()) {
            const auto it = byName(device_);
            if (it == sources_.end()) {
                fail("no such source");
                return;
            }
            if (it->monitor) {
                fail("it is the monitor of a sink, not a microphone");
                return;
            }
            chosen = device_;
        } else {
            const auto def = byName(defaultSource_);
            if (def != sources_.end() && !def->monitor) {
                chosen = def->name;
            } else {
                const auto mic = std::find_if(sources_.begin(), sources_.end(), [](const SourceEntry& e) { return !e.monitor; });
                if (mic == sources_.end()) {
                    std::string monitors;
                    for (const SourceEntry& e : sources_)
                        monitors += (monitors.empty() ? "" : ", ") + e.name;
                    fail("no microphone (マイクが見つかりません): only monitors of sinks" +
                         (monitors.empty() ? std::string() : ": " + monitors));
                    return;
                }
                chosen = mic->name;
                note("default source " + sourceText(defaultSource_) + " is a monitor; taking " + chosen);
            }
        }
        note("chosen source: " + chosen);

        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = static_cast<std::uint32_t>(rate_);
        spec.channels = 1;
        stream_ = pa_stream_new(context_, streamName_.c_str(), &spec, nullptr);
        if (!stream_) {
            fail(std::string("cannot make the stream: ") + pa_strerror(pa_context_errno(context_)));
            return;
        }
        pa_stream_set_state_callback(stream_, &Session::onStreamState, this);
        pa_stream_set_read_callback(stream_, &Session::onReadable, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(rate_ / 1000 * fragmentMilliseconds * 2);
        // A source that goes away ends the stream rather than moving it elsewhere.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream_, chosen.c_str(), &attr, flags) < 0)
            fail(std::string("cannot connect the stream: ") + pa_strerror(pa_context_errno(context_)));
    }

    static void onStreamState(pa_stream* stream, void* self) {
        auto* s = static_cast<Session*>(self);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY: {
            std::lock_guard lock(s->mutex_);
            if (s->phase_ == Phase::opening) {
                s->phase_ = Phase::running;
                s->log_ += "opened\n";
                s->changed_.notify_all();
            }
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            s->fail(std::string("the source went away: ") + pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
            break;
        default:
            break;
        }
    }

    static void onReadable(pa_stream* stream, std::size_t, void* self) {
        auto* s = static_cast<Session*>(self);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            {
                std::lock_guard lock(s->mutex_);
                if (data) {
                    s->received_ += bytes;
                    if (s->ring_.write(static_cast<const std::uint8_t*>(data), bytes) > 0 && !s->warnedFull_) {
                        s->warnedFull_ = true;
                        s->log_ += "ring buffer full: oldest audio dropped\n";
                    }
                } else if (!s->warnedHole_) { // a hole: audio the server lost
                    s->warnedHole_ = true;
                    s->log_ += "hole in the stream: " + std::to_string(bytes) + " bytes lost\n";
                }
                s->changed_.notify_all();
            }
            pa_stream_drop(stream);
        }
    }

    const std::string device_;
    const int rate_;
    const std::string streamName_;
    // under the loop's lock
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string defaultSource_;
    std::vector<SourceEntry> sources_;
    // under mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::opening;
    RingBuffer ring_;
    std::string log_;
    bool warnedFull_ = false;
    bool warnedHole_ = false;
    std::uint64_t received_ = 0;

public:
    std::uint64_t received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
};

/// The state shared by the exported functions.
class Capture {
public:
    // The loop is made first, so it is destroyed after the capture at exit.
    Capture() { Loop::instance(); }
    ~Capture() { stop(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    bool start(const std::string& device, int rate, std::int32_t flags) {
        std::lock_guard control(controlMutex_);
        stopLocked();
        std::string head = "wasapi_capture over PulseAudio\n";
        head += "server: " + serverText() + "\n";
        head += "source: " + sourceText(device) + "\n";
        head += "format: " + formatText(rate) + ", fragment " + std::to_string(fragmentMilliseconds) + " ms, ring " +
                std::to_string(ringMilliseconds) + " ms\n";
        head += flagsText(flags) + "\n";
        setHead(head);
        if (rate < 1000 || rate > 192000) {
            appendTail("error: unsupported sample rate " + std::to_string(rate) + "\n");
            return false;
        }
        auto session = std::make_unique<Session>(device, rate, "voice capture");
        const auto deadline = Clock::now() + startBudget;
        const bool connecting = session->open();
        const Session::Phase phase = connecting ? session->waitWhileOpening(deadline) : Session::Phase::failed;
        if (phase == Session::Phase::failed) {
            appendTail(session->log());
            session.reset();
            return false;
        }
        if (phase == Session::Phase::opening)
            appendTail("opening: no answer from the server within " + std::to_string(startBudget.count()) +
                       " ms; the audio follows when it answers\n");
        std::lock_guard lock(dataMutex_);
        session_ = std::move(session);
        reportedEnd_ = false;
        tail_ += "started\n";
        return true;
    }

    void stop() {
        std::lock_guard control(controlMutex_);
        stopLocked();
    }

    /// The bytes read; -1 once a failed capture has handed over all its audio.
    std::int32_t read(std::uint8_t* buffer, std::int32_t capacity) {
        if (!buffer || capacity < 2) return 0;
        std::lock_guard lock(dataMutex_);
        if (!session_) return 0;
        const std::size_t wanted = static_cast<std::size_t>(capacity) & ~std::size_t(1); // whole samples
        const std::size_t n = session_->read(buffer, wanted);
        if (n > 0) return static_cast<std::int32_t>(n);
        if (session_->phase() == Session::Phase::failed) {
            if (!reportedEnd_) {
                reportedEnd_ = true;
                tail_ += "read: the capture has ended\n";
            }
            return -1;
        }
        return 0;
    }

    std::string diag() const {
        std::lock_guard lock(dataMutex_);
        return head_ + (session_ ? session_->log() : std::string()) + tail_;
    }

private:
    void setHead(const std::string& head) {
        std::lock_guard lock(dataMutex_);
        head_ = head;
        tail_.clear();
    }
    void appendTail(const std::string& text) {
        std::lock_guard lock(dataMutex_);
        tail_ += text;
    }

    void stopLocked() {
        std::unique_ptr<Session> session;
        {
            std::lock_guard lock(dataMutex_);
            if (!session_) return;
            session = std::move(session_);
            // The session's log becomes part of the kept text.
            std::string kept = session->log();
            kept += "received " + std::to_string(session->received()) + " bytes\n";
            if (session->dropped() > 0) kept += "dropped " + std::to_string(session->dropped()) + " bytes (reader too slow)\n";
            tail_ = kept + tail_;
        }
        session.reset(); // closes without waiting for the server
        std::lock_guard lock(dataMutex_);
        tail_ += "stopped\n";
    }

    std::mutex controlMutex_;      // start and stop
    mutable std::mutex dataMutex_; // the session pointer and the log
    std::unique_ptr<Session> session_;
    std::string head_ = "(not started)\n";
    std::string tail_;
    bool reportedEnd_ = false;
};

Capture& capture() {
    static Capture instance;
    return instance;
}

std::string probe(const std::string& device) {
    constexpr int rate = 16000;
    const auto begin = Clock::now();
    const auto deadline = begin + probeBudget;
    std::string text = "probe over PulseAudio\n";
    text += "server: " + serverText() + "\n";
    text += "source: " + sourceText(device) + "\n";
    text += "format: " + formatText(rate) + "\n";
    Session session(device, rate, "voice probe");
    const bool connecting = session.open();
    const Session::Phase phase = connecting ? session.waitWhileOpening(deadline) : Session::Phase::failed;
    if (phase == Session::Phase::opening) {
        session.close();
        return text + session.log() + "error: no answer within " + std::to_string(probeBudget.count()) + " ms\n";
    }
    if (phase == Session::Phase::failed) {
        session.close();
        return text + session.log();
    }
    const std::size_t wanted = std::size_t(rate) / 1000 * probeAudioMilliseconds * 2;
    session.waitForAudio(wanted, deadline);
    session.close();
    std::vector<std::uint8_t> bytes(std::min(session.buffered(), wanted));
    bytes.resize(session.read(bytes.data(), bytes.size()) & ~std::size_t(1));
    const std::size_t count = bytes.size() / 2;
    std::uint64_t sumOfSquares = 0;
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto s = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        sumOfSquares += std::uint64_t(std::int64_t(s) * s);
        peak = std::max(peak, std::abs(int(s)));
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    text += session.log();
    text += "read: " + std::to_string(count) + " samples in " + std::to_string(ms) + " ms\n";
    if (session.phase() == Session::Phase::failed) text += "error: the source ended during the probe\n";
    if (count > 0) {
        const double rms = std::sqrt(double(sumOfSquares) / double(count));
        char line[128];
        std::snprintf(line, sizeof line, "level: rms %.0f (%.1f dBFS), peak %d (%.1f dBFS)\n", rms,
                      rms > 0 ? 20 * std::log10(rms / 32768.0) : -120.0, peak,
                      peak > 0 ? 20 * std::log10(peak / 32768.0) : -120.0);
        text += line;
    } else {
        text += "level: no audio within " + std::to_string(probeBudget.count()) + " ms\n";
    }
    return text;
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
