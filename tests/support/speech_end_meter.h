#pragma once

// For the voice benchmarks: when a spoken phrase really ended. A second
// recording of the virtual microphone, on a thread of its own, keeps the
// loudness of every 10 ms of what the microphone heard, each placed on the
// steady clock by its sample position. Every read dates the stream's first
// sample (the read's time less the server's reported latency and the samples
// before it); the origin is the median of those dates, so neither a late read
// nor a wrong latency moves it. The server reports a latency far too high
// (hundreds of milliseconds, falling by one fragment per read) for the first
// reads of a stream, so the first second gives no dates. The end of a phrase
// is the end of the last frame whose loudness is within 40 dB of the phrase's
// loudest frame. The same detector reads a WAV file's own samples.

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavlo::benchsupport {

class SpeechEndMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int sampleRate = 16000;
    static constexpr int frameSamples = 160; // 10 ms
    /// A frame this far below the phrase's loudest still counts as speech.
    static constexpr double rangeDb = 40.0;

    /// Where a phrase starts and ends in a run of frame loudnesses; none for silence.
    struct Span {
        std::size_t first = 0;
        std::size_t last = 0; // inclusive
    };
    static std::optional<Span> speechSpan(const std::vector<double>& rms) {
        const auto peak = std::max_element(rms.begin(), rms.end());
        if (peak == rms.end() || *peak < 1.0) return std::nullopt;
        const double threshold = *peak * std::pow(10.0, -rangeDb / 20.0);
        Span s;
        while (rms[s.first] < threshold)
            ++s.first;
        s.last = rms.size() - 1;
        while (rms[s.last] < threshold)
            --s.last;
        return s;
    }
    static double frameRms(const std::int16_t* samples, int count) {
        double sum = 0;
        for (int i = 0; i < count; ++i)
            sum += double(samples[i]) * samples[i];
        return count > 0 ? std::sqrt(sum / count) : 0;
    }

    /// The speech span of a 16 kHz mono 16-bit WAV file in milliseconds,
    /// and the file's length; none when it cannot be read.
    struct FileSpeech {
        double startMs = 0;
        double endMs = 0;
        double lengthMs = 0;
        double peakRms = 0; // of the loudest 10 ms
    };
    static std::optional<FileSpeech> readWav(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray all = f.readAll();
        const qsizetype data = all.indexOf("data");
        if (data < 0 || data + 8 > all.size()) return std::nullopt;
        const auto* samples = reinterpret_cast<const std::int16_t*>(all.constData() + data + 8);
        const qsizetype count = (all.size() - data - 8) / 2;
        std::vector<double> rms;
        for (qsizetype i = 0; i + frameSamples <= count; i += frameSamples)
            rms.push_back(frameRms(samples + i, frameSamples));
        const auto span = speechSpan(rms);
        if (!span) return std::nullopt;
        return FileSpeech{span->first * 10.0, (span->last + 1) * 10.0, count * 1000.0 / sampleRate,
                          *std::max_element(rms.begin(), rms.end())};
    }

    SpeechEndMeter() = default;
    SpeechEndMeter(const SpeechEndMeter&) = delete;
    SpeechEndMeter& operator=(const SpeechEndMeter&) = delete;
    ~SpeechEndMeter() { stop(); }

    /// Starts recording `source` of the running PulseAudio server; empty when it works.
    QString start(const char* source) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, sampleRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(-1);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = frameSamples * 2;
        int error = 0;
        pa_ = pa_simple_new(nullptr, "Tavlo bench", PA_STREAM_RECORD, source, "speech end meter", &spec, nullptr, &attr, &error);
        if (!pa_) return QString::fromUtf8(pa_strerror(error));
        running_ = true;
        thread_ = std::thread([this] { run(); });
        return {};
    }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (pa_) pa_simple_free(pa_);
        pa_ = nullptr;
    }

    /// The steady-clock time up to which sound has been recorded.
    std::optional<Clock::time_point> recordedUntil() const {
        std::lock_guard lock(mutex_);
        if (!origin_) return std::nullopt;
        return at(std::int64_t(rms_.size()) * frameSamples);
    }

    /// The end of the phrase heard after `from`; none when nothing was heard.
    std::optional<Clock::time_point> speechEnd(Clock::time_point from) const {
        std::lock_guard lock(mutex_);
        if (!origin_) return std::nullopt;
        const auto firstFrame =
            std::size_t(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(from - *origin_).count() *
                                                      sampleRate / 1000000 / frameSamples));
        if (firstFrame >= rms_.size()) return std::nullopt;
        const std::vector<double> window(rms_.begin() + std::ptrdiff_t(firstFrame), rms_.end());
        const auto span = speechSpan(window);
        if (!span) return std::nullopt;
        return at(std::int64_t(firstFrame + span->last + 1) * frameSamples);
    }

    /// The start of the first 10 ms heard after `from` whose loudness
    /// reaches `minRms`; none when nothing so loud was heard.
    std::optional<Clock::time_point> firstSound(Clock::time_point from, double minRms) const {
        std::lock_guard lock(mutex_);
        if (!origin_) return std::nullopt;
        const auto firstFrame =
            std::size_t(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(from - *origin_).count() *
                                                      sampleRate / 1000000 / frameSamples));
        for (std::size_t i = firstFrame; i < rms_.size(); ++i)
            if (rms_[i] >= minRms) return at(std::int64_t(i) * frameSamples);
        return std::nullopt;
    }

    /// Every sample recorded so far (16 kHz mono), the first at the stream's start.
    std::vector<std::int16_t> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    Clock::time_point at(std::int64_t sample) const {
        return *origin_ + std::chrono::microseconds(sample * 1000000 / sampleRate);
    }

    /// Reads before the stream's origin is taken, and between two updates of it.
    static constexpr int settlingReads = 100;
    static constexpr int originEvery = 100;

    void run() {
        std::vector<std::int16_t> frame(frameSamples);
        std::int64_t samples = 0;
        std::vector<Clock::time_point> origins; // of the reads after the settling ones
        while (running_) {
            int error = 0;
            if (pa_simple_read(pa_, frame.data(), frame.size() * 2, &error) < 0) break;
            const auto now = Clock::now();
            samples += frameSamples;
            const pa_usec_t latency = pa_simple_get_latency(pa_, &error);
            // The first sample's time by this read: its end was captured `latency` ago.
            if (samples / frameSamples > settlingReads)
                origins.push_back(now - std::chrono::microseconds(latency) -
                                  std::chrono::microseconds(samples * 1000000 / sampleRate));
            std::optional<Clock::time_point> origin;
            if (!origins.empty() && (origins.size() - 1) % originEvery == 0) {
                std::vector<Clock::time_point> sorted = origins;
                const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
                std::nth_element(sorted.begin(), middle, sorted.end());
                origin = *middle;
            }
            std::lock_guard lock(mutex_);
            if (origin) origin_ = origin;
            rms_.push_back(frameRms(frame.data(), frameSamples));
            samples_.insert(samples_.end(), frame.begin(), frame.end());
        }
    }

    pa_simple* pa_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> origin_;
    std::vector<double> rms_;
    std::vector<std::int16_t> samples_;
};

} // namespace tavlo::benchsupport
