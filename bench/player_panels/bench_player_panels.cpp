// Figures: the UI thread's frame times on the player page while a 1920x1080
// clip plays for 30 s with the metronome on at 240 BPM (its digital pulse
// over the video and its button swinging), the side list of the queue open
// and a memo telop showing all the time (a memo every 4 s); how often the
// page's layout changed or one of the panels' parts was rebuilt meanwhile
// (none of which may follow the position); and, for every visual beat, the
// delay from its scheduled time (the series' first beat, flipped when the
// tempo is set, plus whole 250 ms intervals) to the swap of the first frame
// drawn after the controller flipped it. The controller flips each beat
// early by the window's display latency, as the program's does, so a delay
// may be negative: the frame came before the beat.
//
// The scene graph runs the render loop the program runs (Qt's own choice;
// QSG_RENDER_LOOP may pick another for comparison): here the threaded one,
// where the UI thread prepares a frame while the render thread draws the
// one before. Frames are asked for back to back (the next as soon as one is
// swapped), as a 60 Hz display would want them. A beat counts as shown by
// the first frame whose scene was taken from the page after the flip.

#include "core/platform/frame_pacing.h"
#include "bench_figures.h"
#include "frame_phases.h"
#include "core/db/app_database.h"
#include "features/player/notes/memo_telop_controller.h"
#include "player_page_rig.h"
#include "test_media.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>

using namespace tavlo;
using tavlo::benchfig::BackToBackFrames;
using tavlo::benchfig::Counter;
using tavlo::benchfig::countOver;
using tavlo::benchfig::findNamed;
using tavlo::benchfig::percentile;

namespace {

constexpr int clipSeconds = 40;
constexpr int warmUpMs = 3000;
constexpr int measureMs = 30000;
constexpr double frameBudgetMs = 16.7;
constexpr int bpm = 240;

void fail(const char* what) {
    std::printf("[bench_player_panels] %s\n", what);
    std::fflush(stdout);
}

/// The lesson with a memo every 4 s, the metronome on at 240 BPM, the bars
/// never hiding by themselves; and two more videos in its playlist.
pagerig::Lesson seed(db::AppDatabase& database, const QString& clip) {
    return db::await(database.run([clip](db::SqlConnection& c) {
        const pagerig::Lesson lesson = pagerig::addLesson(c, clip);
        for (int i = 0; i < clipSeconds / 4; ++i) {
            auto note = db::VideoNotesCompanion::insert(lesson.videoId, QStringLiteral("ここで右足を前に %1").arg(i + 1));
            note.positionMs = qint64(i) * 4000;
            c.insert(note);
        }
        db::VideoStatesCompanion state;
        state.videoId = lesson.videoId;
        state.metronomeEnabled = true;
        state.metronomeBpm = qint64(bpm);
        c.insertOrUpdate(state);
        for (int i = 2; i <= 3; ++i) {
            auto v = db::VideosCompanion::insert(QStringLiteral("レッスン %1").arg(i), QStringLiteral("local"));
            v.filePath = clip;
            auto m = db::PlaylistVideosCompanion::insert(lesson.playlistId, c.insert(v));
            m.sortOrder = qint64(i);
            c.insert(m);
        }
        c.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings(\"key\", value) VALUES ('auto_hide_mode', 'off')"));
        return lesson;
    }));
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!player::MpvEngine::loadLibrary()) {
        fail("libmpv could not be loaded");
        return 1;
    }

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("lesson.mp4"));
    QString error;
    if (!testmedia::makeClip(
            clip, {.size = {1920, 1080}, .fps = 30, .seconds = clipSeconds, .fastPreset = true, .timeoutMs = 300000}, &error)) {
        std::printf("[bench_player_panels] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }
    db::AppDatabase database(dir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.ensureOpen());
    const pagerig::Lesson seeded = seed(database, clip);

    pagerig::PageServices rig(&database, true);
    rig.ui.setMetronomeVisualMode(settings::MetronomeVisualMode::digital);
    QQmlEngine engine;
    QQuickWindow window;
    new platform::FrameGate(&window); // as the program's window
    rig.latency.attach(&window);
    std::unique_ptr<QQuickItem> page = pagerig::loadPage(engine, window, rig, seeded.videoId, seeded.playlistId, &error);
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto* pc = page->property("pageController").value<player::PlayerPageController*>();
    if (!pc) {
        fail("the page has no page controller");
        return 1;
    }
    window.show();

    bool measuring = false;
    QElapsedTimer clock;
    clock.start();
    // Beats: the time each flip happened, and the swap that followed it.
    QList<qint64> beatNs;
    QList<qint64> beatShownNs;
    qint64 pendingBeatNs = -1;
    // The series' first beat: flipped at once when the tempo is set.
    qint64 lastFlipNs = -1;
    qint64 gridStartNs = -1;
    int positionReports = 0;

    Counter layout(&measuring, &app), panels(&measuring, &app), telopChanges(&measuring, &app), visualRebuilt(&measuring, &app),
        sideRows(&measuring, &app), notesRebuilt(&measuring, &app);
    layout.follow(pc, "layoutChanged()");
    panels.follow(pc, "panelsChanged()");

    tavlo::benchfig::FramePhases phases(window, &measuring);
    BackToBackFrames frames(window, clock, &measuring, [&](qint64 now) {
        if (pendingBeatNs >= 0 && frames.swappedSyncNs() >= pendingBeatNs) {
            beatShownNs << now;
            pendingBeatNs = -1;
        }
    });
    const QList<double>& frameMs = frames.frameMs;

    auto* player = pc->player();
    int exitCode = 0;
    QTimer::singleShot(0, [&] {
        player = pc->player();
        if (!player) {
            fail("no player");
            app.exit(1);
            return;
        }
        QObject::connect(player, &player::PlayerController::positionChanged, &app, [&] { positionReports += measuring ? 1 : 0; });
        QObject::connect(player, &player::PlayerController::metronomeBeatChanged, &app, [&] {
            const qint64 now = clock.nsecsElapsed();
            lastFlipNs = now;
            if (!measuring) return;
            if (pendingBeatNs >= 0) beatShownNs << -1; // the previous beat never reached a frame
            beatNs << now;
            pendingBeatNs = now;
        });
    });

    // Once the lesson plays: the metronome on at 240 BPM, then the warm-up.
    QTimer playing;
    playing.setInterval(200);
    int waited = 0;
    std::function<void()> measure;
    QObject::connect(&playing, &QTimer::timeout, &app, [&] {
        if (!player || !player->isPlaying()) {
            if (++waited > 300) {
                fail("the lesson does not play");
                app.exit(1);
            }
            return;
        }
        playing.stop();
        player->setMetronomeEnabled(true);
        const qint64 beforeTempo = clock.nsecsElapsed();
        player->setMetronomeBpm(bpm); // starts the visual series again, from now
        if (lastFlipNs < beforeTempo) {
            fail("setting the tempo did not start a series of beats");
            app.exit(1);
            return;
        }
        gridStartNs = lastFlipNs;
        QTimer::singleShot(warmUpMs, &app, measure);
    });
    playing.start();

    measure = [&] {
        if (!player->metronomeEnabled() || player->metronomeBpm() != bpm) {
            fail("the metronome is not on at 240 BPM");
            exitCode = 1;
            app.exit(1);
            return;
        }
        if (!pc->sidePanelDocked()) fail("the side list is not open");
        auto* overlay = qobject_cast<QQuickItem*>(findNamed(window.contentItem(), QStringLiteral("memoTelop")));
        auto* telop = overlay ? overlay->property("telop").value<player::MemoTelopController*>() : nullptr;
        if (telop) telopChanges.follow(telop, "telopChanged()");
        QObject* visual = findNamed(window.contentItem(), QStringLiteral("metronomeVisual"));
        visualRebuilt.follow(visual, "itemChanged()");
        QObject* list = findNamed(window.contentItem(), QStringLiteral("sidePanelList"));
        sideRows.follow(list, "countChanged()");
        measuring = true;
        QTimer::singleShot(measureMs, [&, telop] {
            measuring = false;
            // The scheduled time of a beat: the series' first beat plus whole
            // intervals. Each delay splits into the flip's own time on that
            // grid (early by the lead) and the time from the flip to the swap
            // that showed it.
            QList<double> delays, absDelays, flipLate, flipToSwap;
            int missed = 0;
            const double intervalNs = 60e9 / bpm;
            for (int k = 0; k < beatNs.size() && k < beatShownNs.size(); ++k) {
                if (beatShownNs[k] < 0) {
                    ++missed;
                    continue;
                }
                const double beats = std::round(double(beatNs[k] - gridStartNs) / intervalNs);
                const double scheduled = double(gridStartNs) + beats * intervalNs;
                delays << (double(beatShownNs[k]) - scheduled) / 1e6;
                absDelays << std::abs(delays.last());
                flipLate << (double(beatNs[k]) - scheduled) / 1e6;
                flipToSwap << double(beatShownNs[k] - beatNs[k]) / 1e6;
            }
            const long long within =
                std::count_if(absDelays.begin(), absDelays.end(), [](double d) { return d <= frameBudgetMs; });
            const long long over = countOver(frameMs, frameBudgetMs);
            std::printf("[bench_player_panels] 1920x1080 clip, metronome %d BPM (digital pulse), side list open, telop "
                        "showing; %d s measured after %d s\n",
                        bpm, measureMs / 1000, warmUpMs / 1000);
            std::printf("  load average: %s\n", tavlo::benchfig::loadAverage().constData());
            std::printf("  render loop: %s\n", qEnvironmentVariableIsSet("QSG_RENDER_LOOP")
                                                   ? qgetenv("QSG_RENDER_LOOP").constData()
                                                   : "Qt's default (as the program)");
            std::printf("  frames: %lld; frame time p50 %.2f ms, p99 %.2f ms, max %.2f ms; over %.1f ms: %lld (goal p99 <= "
                        "%.1f ms)\n",
                        static_cast<long long>(frameMs.size()), percentile(frameMs, 50), percentile(frameMs, 99),
                        percentile(frameMs, 100), frameBudgetMs, over, frameBudgetMs);
            std::printf("  position reports: %d; page layout changes: %d; panel flag changes: %d; side list row count "
                        "changes: %d; beat visual re-created: %d; telop changes: %d (a memo every 4 s)\n",
                        positionReports, layout.count, panels.count, sideRows.count, visualRebuilt.count, telopChanges.count);
            std::printf("  visual beats: %lld, none drawn: %d; delay from the scheduled beat to its frame: min %.2f ms, "
                        "p50 %.2f ms, p95 %.2f ms, max %.2f ms; off the beat by p95 %.2f ms; within one frame (%.1f ms): "
                        "%lld of %lld (goal p95 within one frame)\n",
                        static_cast<long long>(beatNs.size()), missed, percentile(delays, 0), percentile(delays, 50),
                        percentile(delays, 95), percentile(delays, 100), percentile(absDelays, 95), frameBudgetMs, within,
                        static_cast<long long>(delays.size()));
            std::printf("  the lead (the window's display latency) at the end: %.2f ms\n",
                        double(rig.latency.expectedUs()) / 1000.0);
            std::printf("  of which the flip after its grid time p50 %.2f ms, p95 %.2f ms; the flip to its frame's swap p50 "
                        "%.2f ms, p95 %.2f ms\n",
                        percentile(flipLate, 50), percentile(flipLate, 95), percentile(flipToSwap, 50),
                        percentile(flipToSwap, 95));
            std::printf("  telop showing at the end: %s\n", telop && telop->showing() ? "yes" : "no");
            phases.print("render thread", frameBudgetMs);
            std::fflush(stdout);
            app.exit(exitCode);
        });
    };

    const int rc = app.exec();
    page.reset();
    rig.provider.reset();
    return rc;
}
