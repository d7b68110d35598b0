// Spoken commands on the player page: 50 times the wake word then "とめて"
// into the virtual microphone while the clip plays. Reports the time from
// the true end of the spoken wake word to the video paused (mpv's own pause
// property, read every millisecond), from the true end of the command to its
// effect (the page has carried it out), and the UI thread's time per 10 ms
// poll of the capture, with the machine's load.
//
// The end of each phrase is taken from the sound itself: a second recording
// of the virtual microphone dates every 10 ms of it by its sample position,
// and the phrase ends with its last frame within 40 dB of its loudest
// (SpeechEndMeter). The reactions are dated by the signals themselves, so a
// reaction that comes while the player process is still draining its file
// is dated where it happened.
//
// Each latency is split into its stages: the capture path (from the true end
// to the UI thread's read of the capture's last chunk that loud, as the
// recogniser's input level shows it), the keyword engine (from that read to
// the recogniser's event: the end-of-speech wait, the decision and the
// threads' hand-overs) and the page (from the event to its effect).

#include "core/platform/frame_pacing.h"
#include "voice_player_rig.h"

#include "support/bench_figures.h"
#include "support/poll_timing.h"
#include "support/speech_end_meter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include "features/player/engine/mpv_core.h"
#include "features/player/engine/mpv_loop_engine.h"

#include <mpv/client.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace tavlo;

namespace {

using benchfig::loadAverage;
using benchsupport::Clock;
using benchsupport::ms;
using benchsupport::percentile;
using benchsupport::SpeechEndMeter;
using TimingApp = benchsupport::PollTimingApp<QGuiApplication>;

void printFigures(const char* what, const std::vector<double>& v) {
    if (v.empty()) {
        std::printf("%s: no figures\n", what);
        return;
    }
    std::printf("%s (%zu): min %.0f ms, p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", what, v.size(), percentile(v, 0),
                percentile(v, 50), percentile(v, 95), percentile(v, 100));
}

/// Reads mpv's pause property every millisecond on a thread of its own and
/// dates the first "yes" that follows a "no" after arm().
class MpvPauseWatch {
public:
    ~MpvPauseWatch() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    bool start(std::shared_ptr<player::MpvCore> core) {
        void* lib = dlopen("libmpv.so.2", RTLD_NOW | RTLD_NOLOAD);
        get_ = lib ? reinterpret_cast<GetFn>(dlsym(lib, "mpv_get_property")) : nullptr;
        if (!get_ || !core || !core->handle()) return false;
        core_ = std::move(core);
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                int flag = 0;
                const int stage = stage_;
                if (stage != idle && get_(core_->handle(), "pause", MPV_FORMAT_FLAG, &flag) >= 0) {
                    if (stage == awaitingPlay && !flag) stage_ = awaitingPause;
                    if (stage == awaitingPause && flag) {
                        std::lock_guard lock(mutex_);
                        pausedAt_ = Clock::now();
                        stage_ = idle;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }
    /// Watches for the next pause (the player is playing now).
    void arm() {
        std::lock_guard lock(mutex_);
        pausedAt_.reset();
        stage_ = awaitingPlay;
    }
    std::optional<Clock::time_point> pausedAt() const {
        std::lock_guard lock(mutex_);
        return pausedAt_;
    }

private:
    using GetFn = int (*)(mpv_handle*, const char*, mpv_format, void*);
    GetFn get_ = nullptr;
    std::shared_ptr<player::MpvCore> core_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    enum { idle, awaitingPlay, awaitingPause };
    std::atomic<int> stage_{idle};
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> pausedAt_;
};

struct Bench : voicetest::VoicePlayerRig {
    SpeechEndMeter meter;
    /// When the last phrase started to play.
    Clock::time_point saidFrom;

    /// The capture's chunks as the UI thread read them: when, and their input level.
    struct Chunk {
        Clock::time_point at;
        double level;
    };
    std::vector<Chunk> chunks;

    /// The input level of a chunk at the meter's speech floor below `peakRms`.
    static double speechFloorLevel(double peakRms) {
        const auto amplitude = qint16(std::clamp(peakRms * std::pow(10.0, -SpeechEndMeter::rangeDb / 20.0), 1.0, 32767.0));
        QByteArray chunk;
        for (int i = 0; i < SpeechEndMeter::frameSamples; ++i)
            chunk.append(reinterpret_cast<const char*>(&amplitude), 2); // little-endian on this machine
        return voice::NativeKwsBackend::computeLevel(chunk);
    }

    /// When the UI thread read the last chunk at or above `floor` within
    /// [from, until]: the capture has delivered the phrase's end.
    std::optional<Clock::time_point> lastLoudChunk(Clock::time_point from, Clock::time_point until, double floor) const {
        std::optional<Clock::time_point> last;
        for (const Chunk& c : chunks)
            if (c.at >= from && c.at <= until && c.level >= floor) last = c.at;
        return last;
    }

    /// Plays `wav` into the microphone and returns when its phrase ended by
    /// the sound the microphone heard; none when that cannot be told.
    std::optional<Clock::time_point> sayAndFindEnd(const QString& wav) {
        const auto from = Clock::now();
        saidFrom = from;
        if (!say(wav)) return std::nullopt;
        // The meter has heard everything the player played.
        const auto played = Clock::now();
        QTest::qWaitFor([&] { return meter.recordedUntil() >= played; }, 2000);
        return meter.speechEnd(from);
    }

    bool run(int utterances) {
        double floors[2] = {};
        int file = 0;
        for (const auto& [name, wav] : {std::pair{"wake word", wakeWav}, std::pair{"command", stopWav}}) {
            const auto speech = SpeechEndMeter::readWav(wav);
            if (!speech) return false;
            floors[file++] = speechFloorLevel(speech->peakRms);
            std::printf("%s file: speech from %.0f to %.0f ms of %.0f ms (%.0f ms of silence after it)\n", name, speech->startMs,
                        speech->endMs, speech->lengthMs, speech->lengthMs - speech->endMs);
        }
        const double wakeFloor = floors[0], commandFloor = floors[1];
        if (const QString why = meter.start(test::PrivatePulse::sourceName); !why.isEmpty()) {
            std::printf("the speech end meter cannot record: %s\n", qPrintable(why));
            return false;
        }
        open(QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4"), true);
        if (!recognizer || !pc_) return false;
        if (!QTest::qWaitFor([&] { return meter.recordedUntil().has_value(); }, 10000)) {
            std::printf("the speech end meter dates no sound\n");
            return false;
        }
        std::vector<double> wakeToPause, commandToEffect, wakeToHeard, commandToHeard, heardToPause, heardToEffect;
        std::vector<double> wakeToRead, readToWake, commandToRead, readToCommand;
        int missedWake = 0, missedCommand = 0, unmeasured = 0;
        std::optional<Clock::time_point> executedAt, pausedAt, wakeHeardAt, commandHeardAt;
        // When the recogniser announced what it heard, to tell its share from the page's.
        QObject::connect(recognizer.get(), &voice::VoiceRecognizer::wakeEvents, pc_, [&] { wakeHeardAt = Clock::now(); });
        QObject::connect(recognizer.get(), &voice::VoiceRecognizer::commands, pc_, [&] { commandHeardAt = Clock::now(); });
        QObject::connect(pc_, &player::PlayerPageController::commandExecuted, pc_, [&] { executedAt = Clock::now(); });
        // Every chunk the capture hands over sets the input level (a change signal per new level).
        chunks.reserve(std::size_t(utterances) * 2 * 300);
        QObject::connect(recognizer.get(), &voice::VoiceRecognizer::soundLevelChanged, pc_, [&] {
            chunks.push_back({Clock::now(), recognizer->soundLevel()});
        });
        // The capture path and the engine's share of the time to an event.
        auto splitAt = [&](std::optional<Clock::time_point> end, std::optional<Clock::time_point> event, double floor,
                           std::vector<double>& toRead, std::vector<double>& readToEvent) {
            if (!end || !event) return;
            if (const auto read = lastLoudChunk(saidFrom, *event, floor)) {
                toRead.push_back(ms(*read - *end));
                readToEvent.push_back(ms(*event - *read));
            }
        };
        // Paused: mpv's own pause property reads yes.
        // (No A-B loop runs here, so the looping engine's shown player stays the same.)
        std::shared_ptr<player::MpvCore> core;
        if (auto* single = qobject_cast<player::MpvEngine*>(pc_->player()->engine())) core = single->core();
        if (auto* looping = qobject_cast<player::MpvLoopEngine*>(pc_->player()->engine())) core = looping->core();
        MpvPauseWatch pauseWatch;
        if (!pauseWatch.start(core)) {
            std::printf("mpv's pause property cannot be read\n");
            return false;
        }
        for (int i = 0; i < utterances; ++i) {
            // Far from the clip's end, where mpv would pause by itself.
            if (pc_->player()->position() > 20000) {
                auto seek = pc_->player()->seekTo(0);
                QTest::qWaitFor([&] { return seek.isFinished() && pc_->player()->position() < 20000; }, 5000);
            }
            if (!playing()) {
                pc_->player()->play();
                QTest::qWaitFor([this] { return playing(); }, 5000);
            }
            wakeHeardAt.reset();
            pauseWatch.arm();
            const auto wakeEnd = sayAndFindEnd(wakeWav);
            if (QTest::qWaitFor([&] { return (pausedAt = pauseWatch.pausedAt()).has_value(); }, 3000)) {
                if (wakeEnd) {
                    wakeToPause.push_back(ms(*pausedAt - *wakeEnd));
                    if (wakeHeardAt) {
                        wakeToHeard.push_back(ms(*wakeHeardAt - *wakeEnd));
                        heardToPause.push_back(ms(*pausedAt - *wakeHeardAt));
                    }
                    splitAt(wakeEnd, wakeHeardAt, wakeFloor, wakeToRead, readToWake);
                } else
                    ++unmeasured;
            } else {
                ++missedWake;
            }
            executedAt.reset();
            commandHeardAt.reset();
            const auto commandEnd = sayAndFindEnd(stopWav);
            if (QTest::qWaitFor([&] { return executedAt.has_value(); }, 3000)) {
                if (commandEnd) {
                    commandToEffect.push_back(ms(*executedAt - *commandEnd));
                    if (commandHeardAt) {
                        commandToHeard.push_back(ms(*commandHeardAt - *commandEnd));
                        heardToEffect.push_back(ms(*executedAt - *commandHeardAt));
                    }
                    splitAt(commandEnd, commandHeardAt, commandFloor, commandToRead, readToCommand);
                } else
                    ++unmeasured;
            } else {
                ++missedCommand;
            }
            QTest::qWait(300);
        }
        std::printf("utterances %d: wake words missed %d, commands missed %d, phrase ends not found %d\n", utterances, missedWake,
                    missedCommand, unmeasured);
        printFigures("true end of wake word -> paused", wakeToPause);
        printFigures("true end of command -> carried out", commandToEffect);
        printFigures("  of which: true end of wake word -> recogniser's wake event", wakeToHeard);
        printFigures("            wake event -> paused", heardToPause);
        printFigures("            true end of command -> recogniser's command event", commandToHeard);
        printFigures("            command event -> carried out", heardToEffect);
        printFigures("  stages: true end of wake word -> its last loud chunk read (capture path)", wakeToRead);
        printFigures("          that read -> wake event (keyword engine)", readToWake);
        printFigures("          true end of command -> its last loud chunk read (capture path)", commandToRead);
        printFigures("          that read -> command event (keyword engine)", readToCommand);
        close();
        meter.stop();
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    TimingApp app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (const QString why = voicetest::engineMissing(); !why.isEmpty()) {
        std::printf("[bench_voice_player] skipped: the real keyword engine is needed: %s\n", qPrintable(why));
        return 0;
    }
    std::printf("load average at the start: %s\n", loadAverage().constData());
    auto bench = std::make_unique<Bench>();
    if (const QString why = bench->prepare(); !why.isEmpty()) {
        std::printf("[bench_voice_player] %s\n", qPrintable(why));
        return 1;
    }
    if (!bench->run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 50)) return 1;
    const std::vector<double> polls = app.pollMs;
    std::printf("UI thread per poll (%zu polls): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", polls.size(), percentile(polls, 50),
                percentile(polls, 99), percentile(polls, 100));
    std::printf("load average at the end: %s\n", loadAverage().constData());
    return 0;
}
