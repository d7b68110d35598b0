// Voice capture over time: a test signal (50 ms tone bursts every 250 ms) is
// played into a private PulseAudio's null sink for the given time (ten
// minutes by default) while the backend's per-chunk work listens to the
// virtual microphone through the real capture module, with a recording
// engine standing in for the keyword engine. Reports samples delivered
// against samples played, bursts heard, the latency from a burst's playing
// to the read that brought it, and the UI thread's time per 10 ms poll (read,
// level and push).
//
//   bench_voice_capture [seconds]

#include "features/voice/native_kws_backend.h"

#include "support/poll_timing.h"
#include "support/private_pulse.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace tavlo;
using namespace tavlo::voice;

namespace {

using benchsupport::Clock;
using benchsupport::ms;
using benchsupport::percentile;
using TimingApp = benchsupport::PollTimingApp<QCoreApplication>;

constexpr int rate = 16000;
constexpr int periodSamples = rate / 4; // a burst every 250 ms
constexpr int burstSamples = rate / 20; // 50 ms long
constexpr int blockSamples = rate / 100;

/// Plays the signal into the null sink in 10 ms blocks and notes when each
/// burst's first sample will sound (write time + the stream's latency).
struct Player {
    std::vector<Clock::time_point> onsets;
    std::atomic<qint64> played{0};
    std::atomic<bool> done{false};
    std::string error;
    std::mutex mutex;

    void run(qint64 totalSamples) {
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = blockSamples * 2 * 50; // 500 ms: fewer underruns when the machine is busy
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int err = 0;
        pa_simple* pa = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, test::PrivatePulse::sinkName, "signal", &spec,
                                      nullptr, &attr, &err);
        if (!pa) {
            error = pa_strerror(err);
            done = true;
            return;
        }
        std::vector<int16_t> block(blockSamples);
        for (qint64 at = 0; at < totalSamples; at += blockSamples) {
            bool onset = false;
            for (int i = 0; i < blockSamples; ++i) {
                const qint64 pos = (at + i) % periodSamples;
                if (pos == 0) onset = true;
                block[size_t(i)] = pos < burstSamples ? int16_t(8000 * std::sin(2 * M_PI * 1000 * double(pos) / rate)) : 0;
            }
            if (pa_simple_write(pa, block.data(), block.size() * 2, &err) < 0) {
                error = pa_strerror(err);
                break;
            }
            const pa_usec_t latency = pa_simple_get_latency(pa, &err);
            if (onset) {
                // the block just written starts playing after what is queued before it
                const auto sounds = Clock::now() + std::chrono::microseconds(latency) -
                                    std::chrono::microseconds(qint64(blockSamples) * 1000000 / rate);
                std::lock_guard lock(mutex);
                onsets.push_back(sounds);
            }
            played += blockSamples;
        }
        pa_simple_drain(pa, &err);
        pa_simple_free(pa);
        done = true;
    }
};

} // namespace

int main(int argc, char** argv) {
    TimingApp app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 600;

    test::PrivatePulse pulse;
    const QString why = pulse.start();
    if (!why.isEmpty()) {
        std::fprintf(stderr, "private PulseAudio: %s\n", qPrintable(why));
        return 1;
    }

    // The program's capture module with the recording engine, as beside an executable.
    QTemporaryDir exe;
    QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/wasapi_capture.so"),
                exe.filePath(QStringLiteral("wasapi_capture.so")));
    QFile::copy(QStringLiteral(FAKE_ENGINE_DIR "/kws_engine.so"), exe.filePath(QStringLiteral("kws_engine.so")));
    for (const char* name : {"kws_ja.onnx", "templates_ja.bin"}) {
        QFile f(exe.filePath(QLatin1String(name)));
        f.open(QIODevice::WriteOnly);
        f.write("bench");
    }
    // The backend's work per chunk (level, then the push into the engine),
    // with the burst onsets found by sample position in the delivered audio.
    auto capture = WasapiCapture::tryLoad(exe.path());
    auto engine = KwsEngine::tryLoad(exe.path());
    if (!capture || !engine) {
        std::fprintf(stderr, "modules not loadable\n");
        return 1;
    }
    std::vector<Clock::time_point> heard; // when the read that brought each onset returned
    std::vector<qint64> heardAt;          // the onset's sample position in the delivered audio
    qint64 delivered = 0, lastLoud = -periodSamples;
    std::optional<Clock::time_point> firstChunk;
    std::atomic<bool> firstChunkSeen{false};
    const auto listenFrom = Clock::now();
    engine->reset();
    capture->startStream(QString::fromLatin1(test::PrivatePulse::sourceName), 0, [&](const QByteArray& chunk) {
        const auto now = Clock::now();
        if (!firstChunk) {
            firstChunk = now;
            firstChunkSeen = true;
        }
        (void)NativeKwsBackend::computeLevel(chunk);
        const int count = int(chunk.size() / 2);
        std::vector<std::int16_t> samples(static_cast<size_t>(count));
        std::memcpy(samples.data(), chunk.constData(), size_t(count) * 2);
        engine->push(samples.data(), count);
        for (int i = 0; i < count; ++i) {
            if (std::abs(int(samples[size_t(i)])) < 2000) continue;
            const qint64 pos = delivered + i;
            if (pos - lastLoud > periodSamples / 2) {
                heard.push_back(now);
                heardAt.push_back(pos);
            }
            lastLoud = pos;
        }
        delivered += count;
    });
    app.pollMs.clear();

    Player player;
    const qint64 total = qint64(seconds) * rate;
    // The virtual microphone takes a moment to deliver its first audio, as a
    // device does when opened; the signal starts once it does.
    std::thread playing([&] {
        while (!firstChunkSeen)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        player.run(total);
    });
    QTimer waiter;
    waiter.setInterval(100);
    QObject::connect(&waiter, &QTimer::timeout, &app, [&] {
        static std::optional<Clock::time_point> finished;
        if (!player.done) return;
        if (!finished) finished = Clock::now();
        if (Clock::now() - *finished > std::chrono::milliseconds(500)) app.quit();
    });
    waiter.start();
    const auto begin = Clock::now();
    app.exec();
    playing.join();
    const double wall = ms(Clock::now() - begin) / 1000;
    const std::vector<double> pollMs = app.pollMs;
    capture->stop();
    engine->reset();
    const QString diag = capture->getDiagLog();
    // Nothing dropped: each onset lies one period after the one before. An
    // interval shorter than that lost samples on the way in; a longer one
    // holds silence the playing side inserted when it fell behind.
    qint64 lost = 0, inserted = 0, shortIntervals = 0, longIntervals = 0;
    for (size_t i = 1; i < heardAt.size(); ++i) {
        const qint64 gap = heardAt[i] - heardAt[i - 1] - periodSamples;
        if (gap != 0)
            std::printf("irregular interval before onset %zu (sample %lld, %.1f s in): %+lld samples\n", i, (long long)heardAt[i],
                        double(heardAt[i]) / rate, (long long)gap);
        if (gap < 0) {
            lost -= gap;
            ++shortIntervals;
        } else if (gap > 0) {
            inserted += gap;
            ++longIntervals;
        }
    }

    if (!player.error.empty()) std::fprintf(stderr, "player: %s\n", player.error.c_str());
    std::vector<double> latency;
    const size_t n = std::min(player.onsets.size(), heard.size());
    for (size_t i = 0; i < n; ++i)
        latency.push_back(ms(heard[i] - player.onsets[i]));
    const double listenedSeconds = wall;
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        for (size_t i = 0; i < latency.size(); ++i)
            std::printf("burst %zu: %.1f ms at sample %lld\n", i, latency[i], (long long)heardAt[i]);
    std::printf("signal: %d s (%lld samples played), wall %.1f s\n", seconds, (long long)player.played.load(), wall);
    std::printf("samples delivered: %lld over %.1f s of listening (%.1f s of audio)\n", (long long)delivered, listenedSeconds,
                double(delivered) / rate);
    std::printf("delivered - played: %lld samples (the silence before and after the signal)\n",
                (long long)(delivered - player.played.load()));
    std::printf("bursts played %zu, heard %zu\n", player.onsets.size(), heard.size());
    std::printf("intervals short of a period (samples lost on capture): %lld, %lld samples\n", (long long)shortIntervals,
                (long long)lost);
    std::printf("intervals longer than a period (playing side fell behind): %lld, %lld samples\n", (long long)longIntervals,
                (long long)inserted);
    std::printf("samples delivered from the first onset on: %lld (the %lld played and the silence after them)\n",
                (long long)(heardAt.empty() ? 0 : delivered - heardAt[0]), (long long)player.played.load());
    if (firstChunk)
        std::printf("first chunk %.1f ms after the start (the signal began 300 ms later)\n", ms(*firstChunk - listenFrom));
    std::printf("latency play -> read: p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(latency, 50),
                percentile(latency, 95), percentile(latency, 99), percentile(latency, 100));
    std::printf("UI thread per poll (%zu polls): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", pollMs.size(), percentile(pollMs, 50),
                percentile(pollMs, 99), percentile(pollMs, 100));
    std::printf("module diagnostic log:\n%s", qPrintable(diag));
    return 0;
}
