// The camera box playing a take in step with the lesson on the player page:
// the take's position against where it should be (the lesson's position
// minus the take's start) at every frame of the page, the corrective seeks,
// the page's frame times with the box playing, and the time per take
// thumbnail. The lesson and the take play in the real engine; the page is
// the real one in a real window (run it under Xvfb with software OpenGL):
//
//   LIBGL_ALWAYS_SOFTWARE=1 tests/run_isolated.sh xvfb <build>/bin/bench_camera_pip [--quick] [--speed S]
//
// Rows: the lesson at speed 1.0 and at 0.5 (only S with --speed), each for
// 60 s (15 s with --quick), entering the take at its middle. The take always plays at
// normal speed, so at 0.5 the 300 ms rule re-seeks it again and again.
//
// Then, at each speed, the time from the moment the lesson enters the take
// (its first position report inside the take's span, the lesson playing
// into it from before its start) and from each A-B repeat inside the take
// (the lesson's first report back at A) to the first page frame at which
// the take moves (a newer position than its last report) within 100 ms of
// where the lesson is: 8 entries and 8 repeats (4 and 4 with --quick).
//
// The scene graph runs the render loop the program runs (Qt's own choice,
// the threaded one here; QSG_RENDER_LOOP may pick another for comparison):
// the UI thread prepares a frame while the render thread draws the one
// before. Frames are asked for back to back, as a 60 Hz display would want
// them; the positions are read on the UI thread as each swap is handed to it.

#include "bench_figures.h"
#include "core/platform/frame_pacing.h"
#include "player_page_rig.h"
#include "test_media.h"

#include "features/camera/camera_pip_controller.h"
#include "features/camera/chunk_thumbnails.h"
#include "features/camera/recording_chunks.h"
#include "features/camera/test_camera_capture.h"
#include "features/player/engine/mpv_loop_engine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <mutex>

using namespace tavlo;
using tavlo::benchfig::BackToBackFrames;
using tavlo::benchfig::percentile;
using tavlo::benchfig::waitFor;

template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

namespace {

constexpr qint64 takeStartMs = 10000;
constexpr int takeSeconds = 130;
constexpr double frameBudgetMs = 16.7;

void say(const char* what) {
    std::printf("[bench_camera_pip] %s\n", what);
    std::fflush(stdout);
}

// The render thread's own share of each frame: from the start of the
// scene's synchronisation (the window's thread waits then) to the swap, and
// of that the synchronisation itself. For the rest of a frame's time the
// render thread waits for the window's thread.
class RenderThreadTimes {
public:
    RenderThreadTimes(QQuickWindow& window, const QElapsedTimer& clock) {
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &guard_, [this, &clock] { startNs_ = clock.nsecsElapsed(); },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &guard_, [this, &clock] { syncedNs_ = clock.nsecsElapsed(); },
            Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &guard_,
            [this, &clock] {
                if (!on.load() || startNs_ < 0 || syncedNs_ < startNs_) return;
                std::lock_guard lock(mutex_);
                busyMs_ << (clock.nsecsElapsed() - startNs_) / 1e6;
                syncMs_ << (syncedNs_ - startNs_) / 1e6;
            },
            Qt::DirectConnection);
    }
    /// The figures so far, cleared: the render thread's time per frame and the synchronisation's.
    std::pair<QList<double>, QList<double>> take() {
        std::lock_guard lock(mutex_);
        std::pair<QList<double>, QList<double>> out{std::move(busyMs_), std::move(syncMs_)};
        busyMs_.clear();
        syncMs_.clear();
        return out;
    }
    std::atomic<bool> on{false};

private:
    QObject guard_;
    std::mutex mutex_;
    qint64 startNs_ = -1; // render thread only
    qint64 syncedNs_ = -1;
    QList<double> busyMs_;
    QList<double> syncMs_;
};

void printRenderThread(RenderThreadTimes& times) {
    const auto [busy, sync] = times.take();
    std::printf("  render thread per frame (synchronisation to swap): p50 %.1f ms, p99 %.1f ms; of it the "
                "synchronisation: p50 %.1f ms, p99 %.1f ms\n",
                percentile(busy, 50), percentile(busy, 99), percentile(sync, 50), percentile(sync, 99));
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    QList<double> speeds{1.0, 0.5};
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--quick") quick = true;
        if (QByteArray(argv[i]) == "--speed" && i + 1 < argc) speeds = {QByteArray(argv[++i]).toDouble()};
    }
    const int measureMs = quick ? 15000 : 60000;
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!player::MpvEngine::loadLibrary()) {
        say("libmpv could not be loaded");
        return 1;
    }

    QTemporaryDir dir;
    const QString recordings = dir.filePath(QStringLiteral("recordings"));
    QDir().mkpath(recordings);
    const QString lessonClip = dir.filePath(QStringLiteral("lesson.mp4"));
    const QString takeClip = recordings + QStringLiteral("/rec_1.mp4");
    QString error;
    say("making the clips");
    if (!testmedia::makeClip(lessonClip,
                             {.size = {1280, 720},
                              .fps = 30,
                              .seconds = int(takeStartMs / 1000) + takeSeconds + 10,
                              .fastPreset = true,
                              .timeoutMs = 600000},
                             &error) ||
        !testmedia::makeClip(
            takeClip, {.size = {640, 360}, .fps = 30, .seconds = takeSeconds, .fastPreset = true, .timeoutMs = 600000}, &error)) {
        std::printf("[bench_camera_pip] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }

    std::printf("[bench_camera_pip] load average: %s; render loop: %s\n", tavlo::benchfig::loadAverage().constData(),
                qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? qgetenv("QSG_RENDER_LOOP").constData()
                                                             : "Qt's default (as the program)");
    std::fflush(stdout);

    // --- time per thumbnail -------------------------------------------------------------
    {
        camera::ChunkThumbnails thumbs(recordings);
        QList<double> ms;
        for (int i = 0; i < 5; ++i) {
            QFile::remove(takeClip + QStringLiteral(".jpg"));
            QElapsedTimer t;
            t.start();
            const auto result = db::await(thumbs.get(takeClip));
            ms << double(t.elapsed());
            if (!result) {
                say("no thumbnail was made");
                return 1;
            }
        }
        std::printf("thumbnail: %lld made, median %.0f ms, worst %.0f ms (goal <= 1500 ms)\n", static_cast<long long>(ms.size()),
                    percentile(ms, 50), percentile(ms, 100));
        std::fflush(stdout);
    }

    db::AppDatabase database(dir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.ensureOpen());
    const pagerig::Lesson seeded = db::await(database.run([&](db::SqlConnection& c) {
        const pagerig::Lesson lesson = pagerig::addLesson(c, lessonClip);
        c.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings(\"key\", value) VALUES ('auto_hide_mode', 'off')"));
        return lesson;
    }));

    pagerig::PageServices rig(&database);
    camera::TestCameraCapture capture{QString(), QString()};
    camera::RecordingChunksProvider chunks(&database, recordings);
    camera::CameraRecorderNotifier::Deps deps;
    deps.database = &database;
    deps.players = rig.provider.get();
    deps.chunks = &chunks;
    deps.capture = &capture;
    deps.recordingsDir = recordings;
    camera::CameraRecorderNotifier recorder(deps);
    camera::ChunkThumbnails thumbnails(recordings);
    camera::ChunkThumbnailProvider thumbnailProvider(&thumbnails);
    camera::CameraPipServices pipServices(
        {.recorder = &recorder, .chunks = &chunks, .uiSettings = &rig.ui, .thumbnails = &thumbnailProvider});
    rig.attachCamera(&pipServices);
    db::await(chunks.forVideo(seeded.videoId)->addChunk(qint64(takeSeconds) * 1000, takeClip, takeStartMs));

    QQmlEngine engine;
    QQuickWindow window;
    new platform::FrameGate(&window); // as the program's window
    std::unique_ptr<QQuickItem> page = pagerig::loadPage(engine, window, rig, seeded.videoId, seeded.playlistId, &error);
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto* pc = page->property("pageController").value<player::PlayerPageController*>();
    if (!pc) {
        say("the page has no page controller");
        return 1;
    }
    window.show();
    if (!waitFor([&] { return pc->player() && pc->player()->isPlaying() && pc->player()->duration() > 0; }, 60000)) {
        say("the lesson does not play");
        return 1;
    }
    player::PlayerController* lesson = pc->player();
    // For comparison: the page's frames with the lesson playing and no box.
    {
        QElapsedTimer clock;
        clock.start();
        bool measuring = false;
        BackToBackFrames frames(window, clock, &measuring);
        RenderThreadTimes renderThread(window, clock);
        pump(1000);
        measuring = true;
        renderThread.on = true;
        pump(quick ? 5000 : 15000);
        measuring = false;
        renderThread.on = false;
        std::printf("no box, the lesson playing: page frames %lld: p50 %.1f ms, p99 %.1f ms, worst %.1f ms\n",
                    static_cast<long long>(frames.frameMs.size()), percentile(frames.frameMs, 50), percentile(frames.frameMs, 99),
                    percentile(frames.frameMs, 100));
        printRenderThread(renderThread);
        std::fflush(stdout);
    }
    lesson->pause();
    lesson->seekTo(0);
    pc->toggleCameraPanel();
    camera::CameraPipController* pip = nullptr;
    auto findBox = [&] {
        QList<QQuickItem*> todo{page.get()};
        while (!todo.isEmpty()) {
            QQuickItem* item = todo.takeLast();
            if (item->objectName() == QLatin1String("cameraPip"))
                return item->property("controller").value<camera::CameraPipController*>();
            todo << item->childItems();
        }
        return static_cast<camera::CameraPipController*>(nullptr);
    };
    if (!waitFor([&] { return (pip = findBox()) != nullptr; }, 10000)) {
        say("the camera box did not open");
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    bool measuring = false;
    // Each player reports its position when it puts a frame out, so between
    // two reports its cached position stands still while the picture goes
    // on, and the two players' reports fall at different moments. Read as
    // cached, the difference carries up to a frame of that phase; taken
    // forward to the moment of the page's frame (by the time since each
    // report, at its speed, for at most a frame and a half while it plays),
    // it is where each picture is then.
    struct Reported {
        qint64 ms = 0;
        qint64 atNs = -1;
    };
    Reported lessonReport;
    Reported takeReport;
    QObject::connect(lesson, &player::PlayerController::positionChanged, &app, [&] {
        lessonReport = {lesson->position(), clock.nsecsElapsed()};
    });
    QMetaObject::Connection takeReports;
    auto now = [](const Reported& r, qint64 nowNs, bool playing, double speed) {
        if (!playing || r.atNs < 0) return double(r.ms);
        return double(r.ms) + std::min((nowNs - r.atNs) / 1e6, 50.0) * speed;
    };
    QList<double> driftMs;
    QList<double> aheadMs;       // the same, signed: the take ahead of the lesson when positive
    QList<double> cachedAheadMs; // the cached positions as they stand
    int seeks = 0;
    int entries = 0;
    qint64 enteredNs = 0;
    qint64 releasedNs = -1;
    QMetaObject::Connection seekCount;
    BackToBackFrames frames(window, clock, &measuring, [&](qint64 nowNs) {
        player::PlaybackEngine* take = pip->takePlayer();
        if (!take || !pip->currentTake()) return;
        // Measured from the take's first frame playing (the time to it is
        // measured below, from the entry).
        if (releasedNs < 0 && (!take->isPlaying() || take->isSeeking() || nowNs < enteredNs)) return;
        // Nothing reported yet by this take player: no picture to compare.
        if (takeReport.atNs < 0) return;
        if (releasedNs < 0) releasedNs = nowNs;
        const qint64 start = pip->currentTake()->videoStartMs;
        cachedAheadMs << double(take->position() - (lesson->position() - start));
        const double expected = now(lessonReport, nowNs, lesson->isPlaying(), lesson->state().speed()) - double(start);
        aheadMs << now(takeReport, nowNs, take->isPlaying(), 1.0) - expected;
        driftMs << std::abs(aheadMs.last());
    });
    QList<double>& frameMs = frames.frameMs;
    RenderThreadTimes renderThread(window, clock);

    std::optional<qint64> shown;
    QObject::connect(pip, &camera::CameraPipController::changed, &app, [&] {
        const std::optional<qint64> now = pip->currentTake() ? std::optional<qint64>(pip->currentTake()->id) : std::nullopt;
        if (now && now != shown) ++entries;
        shown = now;
    });
    int exitCode = 0;
    for (const double speed : speeds) {
        lesson->pause();
        lesson->setSpeed(speed);
        lesson->seekTo(0);
        pump(1500);
        frameMs.clear();
        driftMs.clear();
        aheadMs.clear();
        cachedAheadMs.clear();
        seeks = 0;
        entries = 0;
        shown.reset();
        // Into the take at its middle, playing.
        const qint64 middle = takeStartMs + qint64(takeSeconds) * 1000 / 2;
        // A take player already there positions the entry by a seek, a new one by opening there.
        const bool entryBySeek = pip->takePlayer() != nullptr;
        releasedNs = -1;
        enteredNs = clock.nsecsElapsed();
        lesson->seekTo(middle);
        lesson->play();
        if (!waitFor([&] { return pip->takePlayer() != nullptr; }, 10000)) {
            say("the box does not play the take");
            return 1;
        }
        QObject::disconnect(seekCount);
        seekCount = QObject::connect(pip->takePlayer(), &player::PlaybackEngine::seekingChanged, &app, [&](bool on) {
            if (!on) return;
            ++seeks;
            if (!pip->currentTake()) return;
            std::printf("  seek %d, %.0f ms after the entry: take at %lld, lesson at %lld "
                        "(take %lld)\n",
                        seeks, (clock.nsecsElapsed() - enteredNs) / 1e6, static_cast<long long>(pip->takePlayer()->position()),
                        static_cast<long long>(lesson->position()),
                        static_cast<long long>(lesson->position() - pip->currentTake()->videoStartMs));
        });
        QObject::disconnect(takeReports);
        takeReport = {};
        takeReports = QObject::connect(pip->takePlayer(), &player::PlaybackEngine::positionChanged, &app, [&](qint64 ms) {
            takeReport = {ms, clock.nsecsElapsed()};
        });
        renderThread.take();
        measuring = true;
        renderThread.on = true;
        pump(measureMs);
        measuring = false;
        renderThread.on = false;
        const double p95 = percentile(driftMs, 95);
        const double p99Frame = percentile(frameMs, 99);
        const int corrective = std::max(0, seeks - (entryBySeek ? std::max(entries, 1) : 0));
        std::printf("speed %.1f, %d s: take vs expected position over %lld frames: median %.0f ms, p95 %.0f ms, worst %.0f ms "
                    "(goal p95 <= 80 ms); %d entr%s positioned by %s, %d seeks, %d of them corrective (goal <= 1 per entry); "
                    "page frames %lld: p50 %.1f ms, p99 %.1f ms, worst %.1f ms (goal p99 <= %.1f ms)\n",
                    speed, measureMs / 1000, static_cast<long long>(driftMs.size()), percentile(driftMs, 50), p95,
                    percentile(driftMs, 100), std::max(entries, 1), entries == 1 ? "y" : "ies",
                    entryBySeek ? "a seek" : "opening", seeks, corrective, static_cast<long long>(frameMs.size()),
                    percentile(frameMs, 50), p99Frame, percentile(frameMs, 100), frameBudgetMs);
        std::printf("  the take played %.0f ms after the entry\n",
                    releasedNs < 0 ? -1.0 : (releasedNs - enteredNs) / 1e6);
        std::printf("  signed (take ahead when positive): p5 %.0f ms, median %.0f ms, p95 %.0f ms; "
                    "the cached positions as they stand: p5 %.0f ms, median %.0f ms, p95 %.0f ms\n",
                    percentile(aheadMs, 5), percentile(aheadMs, 50), percentile(aheadMs, 95), percentile(cachedAheadMs, 5),
                    percentile(cachedAheadMs, 50), percentile(cachedAheadMs, 95));
        printRenderThread(renderThread);
        std::printf("  load average: %s\n", tavlo::benchfig::loadAverage().constData());
        std::fflush(stdout);
        if (driftMs.isEmpty()) exitCode = 1;
    }
    // --- from an entry and from an A-B repeat to the take in step --------------------------
    const int events = quick ? 4 : 8;
    struct Pending {
        qint64 atNs = -1;
        qint64 lastTakeMs = -1;
        bool moved = false;
        bool lessonMoved = false;
        qint64 lessonMovedNs = -1;
    };
    Pending pending;
    // What the take player did around each event, to tell which path put
    // it in step: the hand-over to its player waiting on A, a seek (and the
    // re-seeks after it), the moment it played and moved.
    struct Happening {
        qint64 atNs;
        QString what;
    };
    QList<Happening> happenings;
    auto note = [&](const QString& what) {
        if (measuring) happenings.append({clock.nsecsElapsed(), what});
    };
    QString eventHead;
    QList<QString> traces;
    auto closeTrace = [&](const char* outcome, qint64 endNs) {
        QString line = eventHead;
        for (const Happening& h : std::as_const(happenings))
            if (h.atNs >= pending.atNs - 300'000'000 && h.atNs <= endNs)
                line += QStringLiteral("; %1 %2").arg((h.atNs - pending.atNs) / 1e6, 0, 'f', 0).arg(h.what);
        line += QStringLiteral("; %1 %2").arg((endNs - pending.atNs) / 1e6, 0, 'f', 0).arg(QLatin1String(outcome));
        traces << line;
    };
    QList<double> inStepMs;
    // The same from the lesson's first move after the event (its own player
    // may stand a while after a repeat).
    QList<double> inStepAfterLessonMs;
    int missed = 0;
    qint64 previousLesson = -1;
    bool watchWraps = false;
    const qint64 takeEnd = takeStartMs + qint64(takeSeconds) * 1000;
    QObject::disconnect(takeReports);
    QList<QMetaObject::Connection> traceConnections;
    auto followTake = [&] {
        QObject::disconnect(takeReports);
        for (const auto& c : std::as_const(traceConnections))
            QObject::disconnect(c);
        traceConnections.clear();
        takeReport = {};
        player::PlaybackEngine* take = pip->takePlayer();
        takeReports = QObject::connect(take, &player::PlaybackEngine::positionChanged, &app, [&](qint64 ms) {
            takeReport = {ms, clock.nsecsElapsed()};
            if (pending.atNs >= 0 && pending.lastTakeMs >= 0 && ms != pending.lastTakeMs && !pending.moved) {
                pending.moved = true;
                note(QStringLiteral("moved at %1").arg(ms));
            }
            if (pending.atNs >= 0) pending.lastTakeMs = ms;
        });
        traceConnections << QObject::connect(take, &player::PlaybackEngine::seekingChanged, &app, [&, take](bool on) {
            note(on ? QStringLiteral("seek to %1 (lead %2)").arg(take->position()).arg(pip->positioningLead(false))
                    : QStringLiteral("seek done"));
        });
        traceConnections << QObject::connect(take, &player::PlaybackEngine::playbackRestarted, &app,
                                             [&](qint64 ms) { note(QStringLiteral("restart at %1").arg(ms)); });
        traceConnections << QObject::connect(take, &player::PlaybackEngine::playingChanged, &app,
                                             [&](bool on) { note(on ? QStringLiteral("playing") : QStringLiteral("paused")); });
        traceConnections << QObject::connect(take, &player::PlaybackEngine::abLoopWrapped, &app,
                                             [&] { note(QStringLiteral("hand-over")); });
        if (auto* loop = qobject_cast<player::MpvLoopEngine*>(take))
            traceConnections << QObject::connect(loop, &player::MpvLoopEngine::standbyReadyChanged, &app, [&, loop] {
                note(loop->standbyReady() ? QStringLiteral("A ready") : QStringLiteral("A not ready"));
            });
    };
    followTake();
    auto event = [&](qint64 atNs) {
        if (pending.atNs >= 0) {
            ++missed; // the one before never got in step
            closeTrace("never in step", atNs);
        }
        pending = {atNs, -1, false, false, -1};
        player::PlaybackEngine* take = pip->takePlayer();
        auto* loop = qobject_cast<player::MpvLoopEngine*>(take);
        eventHead = QStringLiteral("  %1 %2: take at %3 %4, its player on A %5")
                        .arg(watchWraps ? QStringLiteral("repeat") : QStringLiteral("entry"))
                        .arg(traces.size() + 1)
                        .arg(take ? take->position() : -1)
                        .arg(take && take->isPlaying() ? QStringLiteral("playing") : QStringLiteral("paused"))
                        .arg(loop && loop->standbyReady() ? QStringLiteral("ready") : QStringLiteral("not ready"));
    };
    QObject::connect(lesson, &player::PlayerController::positionChanged, &app, [&] {
        const qint64 p = lesson->position();
        const bool inside = p >= takeStartMs && p < takeEnd;
        const bool wasInside = previousLesson >= takeStartMs && previousLesson < takeEnd;
        if (lesson->isPlaying() && inside && !wasInside && previousLesson >= 0 && !watchWraps) event(clock.nsecsElapsed());
        if (lesson->isPlaying() && inside && watchWraps && previousLesson - p > 1000) event(clock.nsecsElapsed());
        else if (pending.atNs >= 0 && p != previousLesson && !pending.lessonMoved) {
            pending.lessonMoved = true;
            pending.lessonMovedNs = clock.nsecsElapsed();
            note(QStringLiteral("lesson moved to %1").arg(p));
        }
        previousLesson = p;
    });
    BackToBackFrames stepFrames(window, clock, &measuring, [&](qint64 nowNs) {
        player::PlaybackEngine* take = pip->takePlayer();
        if (pending.atNs < 0 || !take || !pip->currentTake() || !take->isPlaying() || !pending.moved) return;
        const qint64 start = pip->currentTake()->videoStartMs;
        const double expected = now(lessonReport, nowNs, lesson->isPlaying(), lesson->state().speed()) - double(start);
        const double off = now(takeReport, nowNs, true, 1.0) - expected;
        if (std::abs(off) > 100) {
            note(QStringLiteral("off by %1").arg(off, 0, 'f', 0));
            return;
        }
        inStepMs << (nowNs - pending.atNs) / 1e6;
        if (pending.lessonMovedNs >= 0) inStepAfterLessonMs << (nowNs - pending.lessonMovedNs) / 1e6;
        closeTrace("in step", nowNs);
        pending = {};
    });
    for (const double speed : speeds) {
        lesson->pause();
        wait(lesson->clearAb());
        lesson->setSpeed(speed);
        inStepMs.clear();
        missed = 0;
        traces.clear();
        happenings.clear();
        measuring = true;
        // Entries: the lesson plays into the take from 2 s before its start (in lesson time).
        watchWraps = false;
        for (int i = 0; i < events; ++i) {
            lesson->pause();
            pending = {};
            lesson->seekTo(takeStartMs - 2000 + i * 37);
            waitFor([&] { return std::llabs(lesson->position() - (takeStartMs - 2000 + i * 37)) < 200; }, 5000);
            pump(400);
            previousLesson = lesson->position();
            lesson->play();
            waitFor([&] { return pending.atNs >= 0; }, 10000);
            if (pip->takePlayer()) followTake();
            waitFor([&] { return pending.atNs < 0; }, 5000);
            pump(500);
        }
        const QList<double> entries = inStepMs;
        const int entriesMissed = missed + (pending.atNs >= 0 ? 1 : 0);
        if (pending.atNs >= 0) closeTrace("not in step yet", clock.nsecsElapsed());
        const QList<QString> entryTraces = std::exchange(traces, {});
        happenings.clear();
        // A-B repeats inside the take, with no countdown between them.
        inStepMs.clear();
        inStepAfterLessonMs.clear();
        missed = 0;
        lesson->pause();
        pending = {};
        const qint64 a = takeStartMs + 20000;
        const qint64 b = a + 3000;
        wait(lesson->setRestSeconds(0));
        lesson->seekTo(a);
        waitFor([&] { return std::llabs(lesson->position() - a) < 100; }, 5000);
        wait(lesson->markAbStart());
        lesson->seekTo(b);
        waitFor([&] { return std::llabs(lesson->position() - b) < 100; }, 5000);
        wait(lesson->markAbEnd());
        lesson->seekTo(a);
        waitFor([&] { return std::llabs(lesson->position() - a) < 100; }, 5000);
        previousLesson = lesson->position();
        watchWraps = true;
        lesson->play();
        waitFor([&] { return inStepMs.size() + missed >= events; }, int(double(events + 2) * double(b - a) / speed) + 10000);
        watchWraps = false;
        lesson->pause();
        measuring = false;
        const QList<double> wraps = inStepMs;
        const QList<double> wrapsAfterLesson = std::exchange(inStepAfterLessonMs, {});
        const int wrapsMissed = missed + (pending.atNs >= 0 ? 1 : 0);
        if (pending.atNs >= 0) closeTrace("not in step yet", clock.nsecsElapsed());
        const QList<QString> wrapTraces = std::exchange(traces, {});
        happenings.clear();
        pending = {};
        auto row = [&](const char* what, const QList<double>& ms, int notInStep) {
            std::printf("speed %.1f, %s: %lld, in step (moving, within 100 ms of the lesson) after median %.0f ms, "
                        "p95 %.0f ms, worst %.0f ms (goal p95 <= 300 ms); %d never in step before the next\n",
                        speed, what, static_cast<long long>(ms.size()), percentile(ms, 50), percentile(ms, 95),
                        percentile(ms, 100), notInStep);
        };
        row("entries into the take", entries, entriesMissed);
        for (const QString& t : entryTraces)
            std::printf("%s\n", qPrintable(t));
        row("A-B repeats inside the take", wraps, wrapsMissed);
        std::printf("  the same from the lesson's first move after each repeat: %lld, median %.0f ms, p95 %.0f ms, worst %.0f ms\n",
                    static_cast<long long>(wrapsAfterLesson.size()), percentile(wrapsAfterLesson, 50),
                    percentile(wrapsAfterLesson, 95), percentile(wrapsAfterLesson, 100));
        for (const QString& t : wrapTraces)
            std::printf("%s\n", qPrintable(t));
        std::fflush(stdout);
        if (entries.isEmpty() || wraps.isEmpty()) exitCode = 1;
        wait(lesson->clearAb());
    }
    lesson->pause();
    return exitCode;
}
