// Figures of the A-B repeat as the learner sees it: every frame the window
// swaps is identified from the picture itself (a strip of 16 black and
// white blocks burnt into the clip spells its frame number) and timed at the
// swap. Three ways to repeat run side by side in one process, over the same
// generated 1080p30 clips (one key frame every 2 s, one every 10 s):
//   player     the player controller over its engine (the program's path)
//   mpv loop   raw libmpv's own loop points (ab-loop-a, ab-loop-b)
//   observer   raw libmpv with a seek to A on each position report at or
//              past B (the way most players do it)
// For each, at speed 1.0 and 0.5: the loops that showed a frame at or past
// B, and the gap from the first showing of the frame before B to the first
// frame at A (p50, p95). Then, with a rest of 2 s, from the end of the
// countdown to the first moving frame at A; and the wrap with A 9 s after a
// key frame on the 10 s clip, with the process's memory.
//
// Run it under Xvfb with software OpenGL:
//   LIBGL_ALWAYS_SOFTWARE=1 tests/run_isolated.sh xvfb <build>/bin/bench_player_ab [--loops N] [--a MS] [--b MS]
//       [--cases key2-1.0,key2-0.5,key10-1.0,key10-0.5,rest,far,sound] [--ways player,mpv,observer] [--gaps]
//       [--slow-frames MS]
// Every figure of the whole run takes about an hour at 50 loops: --cases
// runs some of them (each case prints its own goals), so that each run fits
// a few minutes. Each step has a deadline: a step that never ends stops the
// run with its name instead of leaving it silent.
// Every loop case also counts the loops whose first frame after B is not the
// frame at A, beside the loops the engine ran (its wraps); --slow-frames MS
// holds the render thread that long in every frame (a slow renderer), so
// that the player drawn after a switch has newer frames than the one at A
// by the time the scene takes one.
// Sound is off (ao=null, still timed like a device): Xvfb has no sound card;
// except in the "sound" case, where the player plays a clip whose tone steps
// each second (600, 1200, 1800, 2400 Hz) into a private PulseAudio server's
// null sink, and the sink's monitor is recorded: at each wrap, how long both
// the tone before B and the tone at A were heard at once (two players heard
// together) and the silence between them (the gap at A).

#include "core/platform/frame_pacing.h"
#include "coded_frames.h"
#include "core/db/app_database.h"
#include "features/player/controller/player_controller.h"
#include "features/player/engine/mpv_engine.h"
#include "features/player/engine/mpv_loop_engine.h"
#include "features/player/engine/mpv_video_item.h"
#include "features/settings/providers/settings_keys.h"
#include "player_page_rig.h"
#include "private_pulse.h"
#include "speech_end_meter.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

using namespace tavlo;
using player::MpvEngine;
using player::PlaybackEngine;

namespace {

constexpr int fps = 30;

QElapsedTimer g_clock;
qint64 nowUs() {
    return g_clock.nsecsElapsed() / 1000;
}

using testmedia::Shown;

/// Stops the run when a step outlives its deadline, naming the step: a run
/// that hangs says where instead of printing nothing more.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  if (deadline_ && std::chrono::steady_clock::now() > *deadline_) {
                      std::fprintf(stderr, "[bench_player_ab] %s did not end within %lld s; stopping\n", step_.c_str(),
                                   static_cast<long long>(allowedS_));
                      std::fflush(stdout);
                      std::fflush(stderr);
                      std::_Exit(3);
                  }
                  woken_.wait_for(lock, std::chrono::milliseconds(500));
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    /// The step now running, and how long it may take.
    void begin(std::string step, qint64 allowedS) {
        std::lock_guard lock(mutex_);
        step_ = std::move(step);
        allowedS_ = allowedS;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(allowedS);
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    std::string step_;
    qint64 allowedS_ = 0;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool done_ = false;
    std::thread thread_;
};

Watchdog* g_watchdog = nullptr;

/// A step expected to take about `expectedMs`: it may take twice that and a minute more.
void step(const std::string& name, qint64 expectedMs) {
    if (g_watchdog) g_watchdog->begin(name, 2 * expectedMs / 1000 + 60);
}

// --- figures ----------------------------------------------------------------------------

double percentile(QList<double> v, double p) {
    if (v.isEmpty()) return std::nan("");
    std::sort(v.begin(), v.end());
    const double rank = p * double(v.size() - 1);
    const auto lo = qsizetype(std::floor(rank));
    const auto hi = qsizetype(std::ceil(rank));
    return v[lo] + (v[hi] - v[lo]) * (rank - double(lo));
}

struct Range {
    qint64 aMs = 10000;
    qint64 bMs = 14000;
    int aFrame() const { return int((aMs * fps + 999) / 1000); }
    int beforeB() const { return int((bMs * fps + 999) / 1000) - 1; }
};

struct LoopFigures {
    int loops = 0;
    int backs = 0;     // loops seen: a frame shown behind the one shown before it
    int firstOnA = 0;  // of those, loops whose first frame after B is the frame at A
    int pastB = 0;     // loops that showed a frame at or past B
    int endedEarly = 0; // loops whose last frame shown near B came before the last that ends before B
    int skippedA = 0;   // loops that went on at the frame after A
    QList<double> gap; // ms, frame before B to the first frame at A
};

/// Each loop: from the first showing of the frame before B to the first
/// frame at A (within a frame of it) that follows. A software renderer under
/// load drops frames: when the frame before B was never shown, the gap runs
/// from the first showing of the last frame shown near B (within 3 frames).
LoopFigures loopsOf(const QList<Shown>& log, const Range& r) {
    LoopFigures out;
    std::optional<qint64> nearB; // first showing of the latest frame near B
    int nearFrame = -1;
    bool past = false;
    int lastFrame = -1;
    for (const Shown& s : log) {
        if (s.frame < 0) continue;
        if (lastFrame >= 0 && s.frame < lastFrame - 1) {
            // Back behind the frame shown before: the first frame of a loop.
            ++out.backs;
            if (s.frame == r.aFrame()) ++out.firstOnA;
        }
        lastFrame = s.frame;
        if (s.frame >= r.beforeB() - 3 && s.frame < r.beforeB() + 3 * fps) {
            if (s.frame > r.beforeB()) past = true;
            if (s.frame != nearFrame && s.frame <= r.beforeB()) {
                nearFrame = s.frame;
                nearB = s.us;
            }
            if (!nearB) nearB = s.us; // only frames past B: timed from the first
            continue;
        }
        if (nearB && std::abs(s.frame - r.aFrame()) <= 1) {
            ++out.loops;
            if (past) ++out.pastB;
            // libmpv's loop leaves out a frame that ends on B itself.
            if (nearFrame >= 0 && nearFrame < r.beforeB() - 1) ++out.endedEarly;
            if (s.frame > r.aFrame()) ++out.skippedA;
            out.gap << double(s.us - *nearB) / 1000.0;
        }
        if (std::abs(s.frame - r.aFrame()) <= 1 || s.frame < r.beforeB() - 3) {
            nearB.reset();
            nearFrame = -1;
            past = false;
        }
    }
    return out;
}

// --- the three ways to repeat ---------------------------------------------------------------

enum class Way { player, mpvLoop, observer };

const char* nameOf(Way way) {
    switch (way) {
    case Way::player:
        return "player";
    case Way::mpvLoop:
        return "mpv loop";
    case Way::observer:
        return "observer";
    }
    return "";
}

MpvEngine::Options silentVideo() {
    MpvEngine::Options options;
    options.audioOutput = false;
    return options;
}

bool g_sound = false; // the player's sound goes to the server's sink
// Told as the frames' logging begins (true) and ends (false).
std::function<void(bool)> g_logging;

QByteArray seconds(qint64 ms) {
    return QByteArray::number(double(ms) / 1000.0, 'f', 3);
}

/// A window with one video item; the engine it shows is set per run.
struct Stage {
    QQuickWindow window;
    player::MpvVideoItem* item = nullptr;
    std::unique_ptr<testmedia::SwapLog> log;

    Stage() {
        new platform::FrameGate(&window); // as the program's window
        window.resize(1280, 720);
        item = new player::MpvVideoItem(window.contentItem());
        item->setSize(QSizeF(1280, 720));
        log = std::make_unique<testmedia::SwapLog>(window, *item, g_clock);
        window.show();
    }
    ~Stage() {
        // The render thread stops drawing with the window hidden; only then
        // go the read-back and the picture it reads.
        window.hide();
        log.reset();
        delete item;
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
};

/// The player controller over a lesson with the marks and the rest.
struct PlayerRig {
    QTemporaryDir dir;
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    std::unique_ptr<player::PlayerController> controller;
    qint64 videoId = 0;

    PlayerRig(const QString& clip, const Range& r, int rest, double speed) {
        db::await(database.ensureOpen());
        videoId = db::await(database.run([clip, r, speed](db::SqlConnection& c) {
            const auto lesson = pagerig::addLesson(c, clip);
            db::VideoStatesCompanion state;
            state.videoId = lesson.videoId;
            state.abStartMs = r.aMs;
            state.abEndMs = r.bMs;
            state.lastSpeed = speed;
            c.insertOrUpdate(state);
            return lesson.videoId;
        }));
        db::await(database.setSetting(settings::keys::restSeconds, QString::number(rest)));
        player::PlayerServices services;
        services.database = &database;
        controller = std::make_unique<player::PlayerController>(
            services, new player::MpvLoopEngine(g_sound ? MpvEngine::Options{} : silentVideo()));
    }
    ~PlayerRig() { controller->dispose(); }
};

bool waitFor(const std::function<bool()>& condition, int ms) {
    return QTest::qWaitFor(condition, ms);
}

qint64 residentKiB();

/// What a run cost beside its frames: the process's peak resident memory
/// while it ran, and the wraps the player's waiting engine served.
struct RunCost {
    qint64 peakKiB = 0;
    int switches = 0;
    int wraps = 0; // every wrap the engine reported while the frames were logged
    int ownWraps = 0; // of the player's, those begun by libmpv's own loop (the switch's timer came late)
};

/// Plays the range `loops` times one way and returns what was shown.
QList<Shown> runLoops(Stage& stage, Way way, const QString& clip, const Range& r, double speed, int loops,
                      RunCost* cost = nullptr) {
    const int runMs = int(double(loops) * double(r.bMs - r.aMs) / speed) + 1500;
    step(QStringLiteral("%1 on %2 at speed %3")
             .arg(QString::fromLatin1(nameOf(way)), QFileInfo(clip).fileName())
             .arg(speed)
             .toStdString(),
         runMs + 20000);
    std::unique_ptr<PlayerRig> rig;
    std::unique_ptr<MpvEngine> engine;
    PlaybackEngine* shown = nullptr;
    if (way == Way::player) {
        rig = std::make_unique<PlayerRig>(clip, r, 0, speed);
        shown = rig->controller->engine();
        stage.item->setEngine(shown);
        db::await(rig->controller->loadSession(QVariant(), rig->videoId));
    } else {
        engine = std::make_unique<MpvEngine>(silentVideo());
        shown = engine.get();
        stage.item->setEngine(shown);
        if (way == Way::mpvLoop) {
            engine->setNamedProperty(QStringLiteral("ab-loop-a"), QString::fromLatin1(seconds(r.aMs)));
            engine->setNamedProperty(QStringLiteral("ab-loop-b"), QString::fromLatin1(seconds(r.bMs)));
        } else {
            QObject::connect(engine.get(), &PlaybackEngine::positionChanged, engine.get(), [e = engine.get(), r](qint64 ms) {
                if (ms >= r.bMs) e->seek(r.aMs);
            });
        }
        engine->open(clip, r.aMs, true);
        engine->setSpeed(speed);
    }
    waitFor([&] { return shown->isPlaying() && stage.log->last() >= 0; }, 20000);
    // libmpv's own loop on either of the player's two: each plays in turn.
    int ownWraps = 0;
    QList<QMetaObject::Connection> ownCounting;
    if (auto* looping = qobject_cast<player::MpvLoopEngine*>(shown)) {
        waitFor([looping] { return looping->standbyEngine() != nullptr; }, 20000);
        for (MpvEngine* e : {looping->activeEngine(), looping->standbyEngine()})
            if (e) ownCounting << QObject::connect(e, &MpvEngine::loopWrapBegan, looping, [&ownWraps] { ++ownWraps; });
    }
    stage.log->take();
    if (g_logging) g_logging(true);
    int wraps = 0;
    const QMetaObject::Connection counting =
        QObject::connect(shown, &PlaybackEngine::abLoopWrapped, shown, [&wraps] { ++wraps; });
    QTimer sampler;
    qint64 peak = residentKiB();
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&peak] { peak = std::max(peak, residentKiB()); });
    sampler.start(100);
    QTest::qWait(runMs);
    sampler.stop();
    QList<Shown> out = stage.log->take();
    QObject::disconnect(counting);
    for (const QMetaObject::Connection& c : std::as_const(ownCounting))
        QObject::disconnect(c);
    if (g_logging) g_logging(false);
    if (cost) {
        cost->wraps = wraps;
        cost->ownWraps = ownWraps;
        cost->peakKiB = peak;
        if (auto* looping = qobject_cast<player::MpvLoopEngine*>(shown)) cost->switches = looping->switches();
    }
    stage.item->setEngine(nullptr);
    return out;
}

/// With a rest of 2 s, for each countdown: from its end to the first frame
/// past A (the picture moving at A). `afterEnd`: the first such frame shown
/// at or after the end, which cannot tell a picture that moved before the
/// end; `signedGap`: the first such frame shown since the pause settled
/// (half the rest after the countdown began), timed from the end, negative
/// when it came before it.
struct RestFigures {
    QList<double> afterEnd;
    QList<double> signedGap;
};
RestFigures runRests(Stage& stage, const QString& clip, const Range& r, int loops, bool player, bool reseek) {
    RestFigures out;
    constexpr qint64 restUs = 2000000;
    std::unique_ptr<PlayerRig> rig;
    std::unique_ptr<MpvEngine> engine;
    PlaybackEngine* shown = nullptr;
    QList<qint64> ends; // µs, each countdown's end
    const int runMs = int(loops * (r.bMs - r.aMs + 2000)) + 2000;
    step(player ? "the player's rests" : reseek ? "raw rests with a seek to A" : "raw rests", runMs + 20000);
    if (player) {
        rig = std::make_unique<PlayerRig>(clip, r, 2, 1.0);
        shown = rig->controller->engine();
        QObject::connect(rig->controller.get(), &player::PlayerController::abCountdownChanged, rig->controller.get(),
                         [&ends, c = rig->controller.get()] {
                             if (!c->state().abCountdown()) ends << nowUs();
                         });
        stage.item->setEngine(shown);
        db::await(rig->controller->loadSession(QVariant(), rig->videoId));
    } else {
        // Raw libmpv: its loop wraps; pause at once (and seek exactly to A
        // while paused, or not); unpause 2 s later.
        engine = std::make_unique<MpvEngine>(silentVideo());
        shown = engine.get();
        MpvEngine* e = engine.get();
        QObject::connect(e, &PlaybackEngine::abLoopWrapped, e, [e, r, reseek, &ends] {
            e->pause();
            if (reseek) e->seek(r.aMs);
            QTimer::singleShot(2000, e, [e, &ends] {
                ends << nowUs();
                e->play();
            });
        });
        e->setAbLoop(r.aMs, r.bMs);
        stage.item->setEngine(e);
        e->open(clip, r.aMs, true);
    }
    waitFor([&] { return shown->isPlaying() && stage.log->last() >= 0; }, 20000);
    stage.log->take();
    QTest::qWait(runMs);
    const QList<Shown> log = stage.log->take();
    stage.item->setEngine(nullptr);
    const auto moving = [&r](const Shown& s) { return s.frame > r.aFrame() && s.frame < r.aFrame() + fps; };
    for (const qint64 end : std::as_const(ends)) {
        for (const Shown& s : log) {
            if (s.us >= end && moving(s)) {
                out.afterEnd << double(s.us - end) / 1000.0;
                break;
            }
        }
        for (const Shown& s : log) {
            if (s.us >= end - restUs / 2 && moving(s)) {
                out.signedGap << double(s.us - end) / 1000.0;
                break;
            }
        }
    }
    return out;
}

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void printLoops(const char* label, const LoopFigures& f) {
    std::printf("    %-9s loops %3d, past B %3d, gap p50 %6.1f ms, p95 %6.1f ms; ended early %3d, went on after A %3d\n",
                label, f.loops, f.pastB, percentile(f.gap, 0.5), percentile(f.gap, 0.95), f.endedEarly, f.skippedA);
    std::fflush(stdout);
}

/// Of the loops run (the engine's wraps), those whose first frame after B was the frame at A.
void printLanding(const LoopFigures& f, int wraps) {
    std::printf("              loops run %d, seen %d; first frame after B at A %d, not at A %d\n", wraps, f.backs,
                f.firstOnA, wraps - f.firstOnA);
    std::fflush(stdout);
}

// --- the sound at the wrap ---------------------------------------------------------------

/// The stepped tone's amplitude at `hz` over `count` samples (16 kHz), by Goertzel.
double toneAmplitude(const std::int16_t* x, int count, double hz) {
    const double w = 2.0 * M_PI * hz / benchsupport::SpeechEndMeter::sampleRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < count; ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / count;
}

struct SoundFigures {
    int wraps = 0;               // the tone before B followed by the tone at A
    QList<double> gapMs;         // silence between the two at each wrap
    QList<double> togetherMs;    // both heard at once at each wrap
};

/// Windows of 5 ms: the tone of the second before B and the tone at A each
/// count as heard at a third of the clip's loudest tone or more.
SoundFigures soundOf(const std::vector<std::int16_t>& samples, const Range& r) {
    constexpr int window = benchsupport::SpeechEndMeter::sampleRate / 200;
    constexpr double windowMs = 5.0;
    const double beforeHz = testmedia::toneAt(r.bMs - 1);
    const double atHz = testmedia::toneAt(r.aMs);
    std::vector<double> before, at;
    double loudest = 0;
    for (std::size_t i = 0; i + window <= samples.size(); i += window) {
        before.push_back(toneAmplitude(samples.data() + i, window, beforeHz));
        at.push_back(toneAmplitude(samples.data() + i, window, atHz));
        loudest = std::max({loudest, before.back(), at.back()});
    }
    SoundFigures out;
    if (loudest < 100) return out;
    const double heard = loudest / 3;
    // From the last window of the tone before B alone to the first of the
    // tone at A alone: windows of both (two players heard, one window may
    // hold the end of one and the start of the other) and of neither.
    bool inWrap = false;
    int both = 0;
    int neither = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const bool b = before[i] >= heard;
        const bool a = at[i] >= heard;
        if (b && !a) {
            inWrap = true;
            both = neither = 0;
        } else if (inWrap && b && a) {
            ++both;
        } else if (inWrap && !b && !a) {
            ++neither;
        } else if (inWrap && a) {
            ++out.wraps;
            out.togetherMs << std::max(0, both - 1) * windowMs;
            out.gapMs << neither * windowMs;
            inWrap = false;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as it comes, into a pipe too
    g_clock.start();
    const QStringList allCases = {QStringLiteral("key2-1.0"),  QStringLiteral("key2-0.5"), QStringLiteral("key10-1.0"),
                                  QStringLiteral("key10-0.5"), QStringLiteral("rest"),     QStringLiteral("far"),
                                  QStringLiteral("sound")};
    QCommandLineParser args;
    args.addOptions({{QStringLiteral("loops"), QStringLiteral("loops per figure"), QStringLiteral("n"), QStringLiteral("50")},
                     {QStringLiteral("a"), QStringLiteral("A in ms"), QStringLiteral("ms"), QStringLiteral("10000")},
                     {QStringLiteral("b"), QStringLiteral("B in ms"), QStringLiteral("ms"), QStringLiteral("14000")},
                     {QStringLiteral("rests"), QStringLiteral("countdowns measured"), QStringLiteral("n"), QStringLiteral("10")},
                     {QStringLiteral("cases"), QStringLiteral("the cases to run, comma-separated: ") + allCases.join(u','),
                      QStringLiteral("list"), allCases.join(u',')},
                     {QStringLiteral("ways"), QStringLiteral("the ways to repeat in the loop cases: player,mpv,observer"),
                      QStringLiteral("list"), QStringLiteral("player,mpv,observer")},
                     {QStringLiteral("gaps"), QStringLiteral("also print every loop's gap (to pool runs)")},
                     {QStringLiteral("slow-frames"), QStringLiteral("hold the render thread this long in every frame"),
                      QStringLiteral("ms"), QStringLiteral("0")}});
    args.process(app);
    const int loops = args.value(QStringLiteral("loops")).toInt();
    const int rests = args.value(QStringLiteral("rests")).toInt();
    const Range range{args.value(QStringLiteral("a")).toLongLong(), args.value(QStringLiteral("b")).toLongLong()};
    const QStringList cases = args.value(QStringLiteral("cases")).split(u',', Qt::SkipEmptyParts);
    const QStringList ways = args.value(QStringLiteral("ways")).split(u',', Qt::SkipEmptyParts);
    const bool printGaps = args.isSet(QStringLiteral("gaps"));
    const int slowFramesMs = args.value(QStringLiteral("slow-frames")).toInt();
    const auto wayChosen = [&ways](Way way) {
        return ways.contains(way == Way::player    ? QStringLiteral("player")
                             : way == Way::mpvLoop ? QStringLiteral("mpv")
                                                   : QStringLiteral("observer"));
    };
    for (const QString& c : cases) {
        if (!allCases.contains(c)) {
            std::printf("[bench_player_ab] unknown case %s (the cases: %s)\n", qPrintable(c), qPrintable(allCases.join(u',')));
            return 1;
        }
    }
    if (loops < 1 || rests < 1 || range.aMs < 0 || range.bMs <= range.aMs) {
        std::printf("[bench_player_ab] --loops and --rests take at least 1, and B lies after A\n");
        return 1;
    }
    QString error;
    if (!MpvEngine::loadLibrary(&error)) {
        std::printf("[bench_player_ab] %s\n", qPrintable(error));
        return 1;
    }
    Watchdog watchdog;
    g_watchdog = &watchdog;

    QTemporaryDir dir;
    const int length = 25;
    const QString clip2 = dir.filePath(QStringLiteral("key2.mp4"));
    const QString clip10 = dir.filePath(QStringLiteral("key10.mp4"));
    step("making the clips", 120000);
    // Only the clips the chosen cases play.
    const bool needs2 = std::ranges::any_of(cases, [](const QString& c) { return c.startsWith(u"key2") || c == u"rest"; });
    const bool needs10 = std::ranges::any_of(cases, [](const QString& c) { return c.startsWith(u"key10") || c == u"far"; });
    if ((needs2 && !testmedia::makeCodedClip(clip2, {.fps = fps, .seconds = length, .keyEverySeconds = 2}, &error)) ||
        (needs10 && !testmedia::makeCodedClip(clip10, {.fps = fps, .seconds = length, .keyEverySeconds = 10}, &error))) {
        std::printf("[bench_player_ab] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }
    const QString toneClip = dir.filePath(QStringLiteral("tone2.mp4"));
    if (cases.contains(QStringLiteral("sound")) &&
        !testmedia::makeCodedClip(toneClip, {.fps = fps, .seconds = length, .keyEverySeconds = 2, .steppedTone = true},
                                  &error)) {
        std::printf("[bench_player_ab] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }
    auto stageOwner = std::make_unique<Stage>();
    Stage& stage = *stageOwner;
    if (slowFramesMs > 0) {
        // After the scene has synchronised (the GUI thread goes on), before
        // it renders: the frame thread draws on while the scene waits.
        QObject::connect(
            &stage.window, &QQuickWindow::beforeRendering, &stage.window,
            [slowFramesMs] { std::this_thread::sleep_for(std::chrono::milliseconds(slowFramesMs)); }, Qt::DirectConnection);
        std::printf("every frame held %d ms on the render thread\n", slowFramesMs);
    }
    const double framePeriod = 1000.0 / fps;
    std::printf("1920x1080 at %d fps, A %lld ms, B %lld ms, %d loops per figure; window 1280x720; load average %s\n", fps,
                static_cast<long long>(range.aMs), static_cast<long long>(range.bMs), loops, loadAverage().constData());

    struct Row {
        QString clip;
        double speed;
        LoopFigures of[3];
        int wraps = 0; // the player's
        int ownWraps = 0; // of them, begun by libmpv's own loop
    };
    QList<Row> rows;
    for (const auto& [clip, name, label] :
         {std::tuple{clip2, "key2", "2 s key frames"}, std::tuple{clip10, "key10", "10 s key frames"}}) {
        for (const double speed : {1.0, 0.5}) {
            if (!cases.contains(QStringLiteral("%1-%2").arg(QLatin1String(name)).arg(speed, 0, 'f', 1))) continue;
            std::printf("  %s, speed %.1f:\n", label, speed);
            Row row{clip, speed, {}, 0};
            for (const Way way : {Way::player, Way::mpvLoop, Way::observer}) {
                if (!wayChosen(way)) continue;
                RunCost cost;
                row.of[int(way)] = loopsOf(runLoops(stage, way, clip, range, speed, loops, &cost), range);
                printLoops(nameOf(way), row.of[int(way)]);
                if (printGaps) {
                    std::printf("              gaps:");
                    for (const double g : std::as_const(row.of[int(way)].gap))
                        std::printf(" %.1f", g);
                    std::printf("\n");
                }
                if (way == Way::player) {
                    std::printf("              %d of its wraps served by the engine waiting at A, %d begun by libmpv's "
                                "own loop\n",
                                cost.switches, cost.ownWraps);
                    printLanding(row.of[int(way)], cost.wraps);
                    row.wraps = cost.wraps;
                    row.ownWraps = cost.ownWraps;
                }
            }
            rows << row;
        }
    }

    QList<double> restPlayer;
    if (cases.contains(QStringLiteral("rest"))) {
        std::printf("  rest 2 s, countdown's end to the first moving frame at A (2 s key frames, speed 1.0);\n"
                    "  since the pause (negative: before the end; min the earliest) and, as first measured, the first\n"
                    "  shown at or after the end:\n");
        const RestFigures player = runRests(stage, clip2, range, rests, true, true);
        const RestFigures reseek = runRests(stage, clip2, range, rests, false, true);
        const RestFigures pause = runRests(stage, clip2, range, rests, false, false);
        restPlayer = player.signedGap;
        for (const auto& [label, f] : {std::pair{"player                          ", &player},
                                       std::pair{"mpv loop, pause, seek A, unpause", &reseek},
                                       std::pair{"mpv loop, pause, unpause        ", &pause}}) {
            std::printf("    %s n %2lld, p50 %6.1f ms, p95 %6.1f ms, min %6.1f ms; at or after the end: p50 %6.1f ms, "
                        "p95 %6.1f ms\n",
                        label, static_cast<long long>(f->signedGap.size()), percentile(f->signedGap, 0.5),
                        percentile(f->signedGap, 0.95), percentile(f->signedGap, 0.0), percentile(f->afterEnd, 0.5),
                        percentile(f->afterEnd, 0.95));
        }
    }

    // A 9 s after the key frame at 10 s.
    const Range far{19000, 23000};
    LoopFigures farMpv, farPlayer;
    RunCost farMpvCost, farPlayerCost;
    if (cases.contains(QStringLiteral("far"))) {
        std::printf("  A 9 s after a key frame (A %lld ms, B %lld ms, 10 s key frames, speed 1.0):\n",
                    static_cast<long long>(far.aMs), static_cast<long long>(far.bMs));
        const int farLoops = std::max(5, loops / 2);
        farMpv = loopsOf(runLoops(stage, Way::mpvLoop, clip10, far, 1.0, farLoops, &farMpvCost), far);
        printLoops("mpv loop", farMpv);
        farPlayer = loopsOf(runLoops(stage, Way::player, clip10, far, 1.0, farLoops, &farPlayerCost), far);
        printLoops("player", farPlayer);
        const qint64 memAfter = residentKiB();
        std::printf("    player: %d of its wraps served by the engine waiting at A\n", farPlayerCost.switches);
        std::printf("    peak resident memory: %lld MiB with one raw libmpv, %lld MiB with the player; %lld MiB once it "
                    "ended\n",
                    static_cast<long long>(farMpvCost.peakKiB / 1024), static_cast<long long>(farPlayerCost.peakKiB / 1024),
                    static_cast<long long>(memAfter / 1024));
    }

    SoundFigures sound;
    int soundWraps = 0;
    if (cases.contains(QStringLiteral("sound"))) {
        std::printf("  sound at the wrap (2 s key frames, speed 1.0, tone %d Hz before B, %d Hz at A):\n",
                    testmedia::toneAt(range.bMs - 1), testmedia::toneAt(range.aMs));
        test::PrivatePulse pulse;
        benchsupport::SpeechEndMeter ears;
        QString why = pulse.start();
        if (why.isEmpty()) why = ears.start(test::PrivatePulse::sourceName);
        if (!why.isEmpty()) {
            std::printf("[bench_player_ab] no PulseAudio server (scripts/setup.sh installs it): %s\n", qPrintable(why));
            return 1;
        }
        g_sound = true;
        // The wraps heard while the engine's wraps were counted.
        std::size_t from = 0, to = 0;
        g_logging = [&](bool begun) { (begun ? from : to) = ears.samples().size(); };
        RunCost cost;
        const LoopFigures frames = loopsOf(runLoops(stage, Way::player, toneClip, range, 1.0, loops, &cost), range);
        g_logging = nullptr;
        g_sound = false;
        ears.stop();
        const std::vector<std::int16_t> all = ears.samples();
        sound = soundOf(std::vector<std::int16_t>(all.begin() + std::ptrdiff_t(std::min(from, all.size())),
                                                  all.begin() + std::ptrdiff_t(std::min(to, all.size()))),
                        range);
        soundWraps = cost.wraps;
        printLoops("player", frames);
        printLanding(frames, cost.wraps);
        std::printf("    wraps heard %d of %d run; both heard at once: p50 %.1f ms, max %.1f ms, wraps with any %lld; "
                    "silence at A: p50 %.1f ms, p95 %.1f ms, max %.1f ms\n",
                    sound.wraps, cost.wraps, percentile(sound.togetherMs, 0.5), percentile(sound.togetherMs, 1.0),
                    static_cast<long long>(std::count_if(sound.togetherMs.begin(), sound.togetherMs.end(),
                                                         [](double ms) { return ms > 0; })),
                    percentile(sound.gapMs, 0.5), percentile(sound.gapMs, 0.95), percentile(sound.gapMs, 1.0));
    }

    // The closing note: each goal with its figure.
    std::printf("\nload average at the end: %s\ngoals:\n", loadAverage().constData());
    if (!rows.isEmpty()) {
        bool noneAtB = true;
        for (const Row& row : rows)
            noneAtB = noneAtB && row.of[int(Way::player)].pastB == 0 && row.of[int(Way::player)].loops > 0;
        std::printf("  no frame at or past B (player, %s): %s\n",
                    qPrintable(cases.filter(QStringLiteral("-")).join(QStringLiteral(", "))), noneAtB ? "met" : "NOT met");
    }
    for (const Row& row : rows) {
        if (!row.of[int(Way::player)].loops && !row.wraps) continue;
        std::printf("  every loop lands on A (%s, speed %.1f): %d of %d loops run: %s\n",
                    row.clip == clip2 ? "2 s key frames" : "10 s key frames", row.speed, row.of[int(Way::player)].firstOnA,
                    row.wraps, row.wraps > 0 && row.of[int(Way::player)].firstOnA == row.wraps ? "met" : "NOT met");
    }
    if (cases.contains(QStringLiteral("sound"))) {
        const double together = percentile(sound.togetherMs, 1.0);
        const double gap = percentile(sound.gapMs, 1.0);
        // The recording lags the wraps' count a little: a wrap at either
        // end of the count may be heard beside the ones counted.
        std::printf("  sound at the wrap: %d wraps heard for %d run, never two players at once (longest %.1f ms), silence "
                    "at A at most one frame period (longest %.1f ms, limit %.1f ms): %s\n",
                    sound.wraps, soundWraps, together, gap, framePeriod,
                    soundWraps > 0 && sound.wraps >= soundWraps && sound.wraps <= soundWraps + 1 && together <= 0 &&
                            gap <= framePeriod
                        ? "met"
                        : "NOT met");
    }
    for (const Row& row : rows) {
        const double p95 = percentile(row.of[int(Way::player)].gap, 0.95);
        const double mpv = percentile(row.of[int(Way::mpvLoop)].gap, 0.95);
        const double limit = row.clip == clip2 ? framePeriod + 20.0 : 60.0;
        const bool met = p95 <= limit && p95 <= mpv + 5.0;
        std::printf("  frame before B to A, %s, speed %.1f: p95 %.1f ms (limit %.1f ms, mpv loop %.1f ms + 5): %s\n",
                    row.clip == clip2 ? "2 s key frames" : "10 s key frames", row.speed, p95, limit, mpv,
                    met ? "met" : "NOT met");
    }
    for (const Row& row : rows) {
        if (row.speed >= 1.0 || !row.wraps) continue;
        // Slowed down, the switch waits one frame period after the last
        // frame before B came (not at its coming, and before libmpv's own
        // loop, which wraps only once that frame's longer stay has ended).
        const double p50 = percentile(row.of[int(Way::player)].gap, 0.5);
        std::printf("  frame before B to A, %s, speed %.1f: p50 %.1f ms (at least %.1f ms, below %.1f ms); libmpv's own "
                    "loop began %d of %d wraps (fewer than half): %s\n",
                    row.clip == clip2 ? "2 s key frames" : "10 s key frames", row.speed, p50, framePeriod / 2,
                    framePeriod / row.speed - 10.0, row.ownWraps, row.wraps,
                    p50 >= framePeriod / 2 && p50 < framePeriod / row.speed - 10.0 && row.ownWraps * 2 < row.wraps
                        ? "met"
                        : "NOT met");
    }
    if (cases.contains(QStringLiteral("rest"))) {
        // Within one frame period of the end, on either side of it.
        const double restP95 = percentile(restPlayer, 0.95);
        const double restMin = percentile(restPlayer, 0.0);
        std::printf("  countdown's end to the picture moving at A: p95 %.1f ms, earliest %.1f ms (limit %.1f ms): %s\n",
                    restP95, restMin, framePeriod, restP95 <= framePeriod && restMin >= -framePeriod ? "met" : "NOT met");
    }
    if (cases.contains(QStringLiteral("far"))) {
        const double farP95 = percentile(farPlayer.gap, 0.95);
        const double farMiB = double(farPlayerCost.peakKiB - farMpvCost.peakKiB) / 1024.0;
        std::printf("  A 9 s after a key frame: p95 %.1f ms (limit 60 ms, mpv loop %.1f ms), memory %+.0f MiB over one "
                    "raw libmpv (limit 150): %s\n",
                    farP95, percentile(farMpv.gap, 0.95), farMiB, farP95 <= 60.0 && farMiB <= 150.0 ? "met" : "NOT met");
    }
    step("closing the window", 0);
    stageOwner.reset();
    QCoreApplication::processEvents();
    g_watchdog = nullptr;
    return 0;
}
