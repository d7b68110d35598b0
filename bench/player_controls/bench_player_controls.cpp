// Figures: the UI thread's frame times on the player page while a 1920x1080
// clip plays and the full controls bar's seek bar and time text follow the
// position for 30 s, and how often meanwhile the page's layout changed, the
// bar was re-created or one of its rows was destroyed (none of which may
// follow the position). The clip is made with ffmpeg in a temporary folder.
//
// The scene graph runs the basic render loop, so every frame is prepared,
// drawn and swapped on the UI thread. Frames are asked for back to back (the
// next one as soon as one is swapped), as a 60 Hz display would want them;
// the frame time is the interval between two frameSwapped signals, so it
// holds the frame's own work and the events handled between frames
// (position reports and the bindings they drive). The video picture's share
// and the UI thread's work besides drawing are printed apart, and the next
// 30 s are measured again with the bar hidden, for comparison.

#include "bench_figures.h"
#include "core/db/app_database.h"
#include "core/platform/frame_pacing.h"
#include "player_page_rig.h"
#include "test_media.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <clocale>
#include <cstdio>

using namespace tavlo;
using tavlo::benchfig::Counter;
using tavlo::benchfig::percentile;

namespace {

constexpr int clipSeconds = 70;
constexpr int warmUpMs = 2000;
constexpr int measureMs = 30000;
constexpr double frameBudgetMs = 16.7;

void fail(const char* what) {
    std::printf("[bench_player_controls] %s\n", what);
    std::fflush(stdout);
}

/// The lesson; the bars never hide by themselves.
pagerig::Lesson seed(db::AppDatabase& database, const QString& clip) {
    return db::await(database.run([clip](db::SqlConnection& c) {
        const pagerig::Lesson lesson = pagerig::addLesson(c, clip);
        c.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings(\"key\", value) VALUES ('auto_hide_mode', 'off')"));
        return lesson;
    }));
}

/// Frame figures of one measured phase, in ms.
struct Frames {
    QList<double> frameMs;   // frameSwapped to frameSwapped
    QList<double> inFrameMs; // frame begin to swap
    QList<double> pictureMs; // the video picture (mpv's render into its framebuffer)
    QList<double> restMs;    // frame time less the picture
    QList<double> uiMs;      // the UI thread's work besides drawing
};

long long overBudget(const QList<double>& v) {
    return tavlo::benchfig::countOver(v, frameBudgetMs);
}

void printFrames(const Frames& f) {
    std::printf("  frames: %lld (asked for back to back)\n", static_cast<long long>(f.frameMs.size()));
    std::printf("  frame time (frameSwapped to frameSwapped): p50 %.2f ms, p99 %.2f ms, max %.2f ms; over %.1f ms: %lld "
                "(goal p99 <= %.1f ms)\n",
                percentile(f.frameMs, 50), percentile(f.frameMs, 99), percentile(f.frameMs, 100), frameBudgetMs,
                overBudget(f.frameMs), frameBudgetMs);
    std::printf("  in-frame time (frame begin to swap): p50 %.2f ms, p99 %.2f ms\n", percentile(f.inFrameMs, 50),
                percentile(f.inFrameMs, 99));
    std::printf("  of which the video picture (mpv's render into its framebuffer): p50 %.2f ms, p99 %.2f ms\n",
                percentile(f.pictureMs, 50), percentile(f.pictureMs, 99));
    std::printf("  frame time less the video picture: p50 %.2f ms, p99 %.2f ms, max %.2f ms; over %.1f ms: %lld\n",
                percentile(f.restMs, 50), percentile(f.restMs, 99), percentile(f.restMs, 100), frameBudgetMs,
                overBudget(f.restMs));
    std::printf("  UI thread's work besides drawing (events and bindings between frames, animations, polish, sync): "
                "p50 %.2f ms, p99 %.2f ms, max %.2f ms; over %.1f ms: %lld\n",
                percentile(f.uiMs, 50), percentile(f.uiMs, 99), percentile(f.uiMs, 100), frameBudgetMs, overBudget(f.uiMs));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QSG_RENDER_LOOP", "basic");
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
        std::printf("[bench_player_controls] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }
    db::AppDatabase database(dir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.ensureOpen());
    const pagerig::Lesson seeded = seed(database, clip);

    // The players keep their sound output.
    pagerig::PageServices rig(&database, true);
    QQmlEngine engine;
    QQuickWindow window;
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

    // What is counted while measuring.
    bool measuring = false;
    Frames frames, withBar;
    struct Counts {
        int layoutChanges, controlsVisibilityChanges, barRecreations, barPartsDestroyed, positionReports, stateReplacements,
            timeTextChanges;
    } counts{};
    QElapsedTimer clock;
    clock.start();
    qint64 lastSwapNs = -1, frameBeginNs = -1, renderingNs = -1, passNs = -1;
    int layoutChanges = 0, controlsVisibilityChanges = 0, positionReports = 0, barPartsDestroyed = 0;
    int stateReplacements = 0;
    Counter timeTextChanges(&measuring, &app);
    Counter barRecreations(&measuring, &app);
    QString firstTimeText, lastTimeText;

    QObject::connect(
        &window, &QQuickWindow::beforeFrameBegin, &window,
        [&] {
            frameBeginNs = clock.nsecsElapsed();
            renderingNs = passNs = -1;
        },
        Qt::DirectConnection);
    // The video picture is drawn (mpv renders into its framebuffer) between
    // these two, before the scene's own render pass.
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window, [&] { renderingNs = clock.nsecsElapsed(); }, Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::beforeRenderPassRecording, &window, [&] { passNs = clock.nsecsElapsed(); }, Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            const qint64 now = clock.nsecsElapsed();
            if (measuring) {
                const double picture = renderingNs >= 0 && passNs >= renderingNs ? (passNs - renderingNs) / 1e6 : 0.0;
                if (lastSwapNs >= 0) {
                    frames.frameMs << (now - lastSwapNs) / 1e6;
                    frames.restMs << (now - lastSwapNs) / 1e6 - picture;
                    // Everything but the drawing: events between frames
                    // (position reports and their bindings), animations,
                    // polish and the scene graph's sync.
                    if (renderingNs >= 0) frames.uiMs << (renderingNs - lastSwapNs) / 1e6;
                }
                if (frameBeginNs >= 0) frames.inFrameMs << (now - frameBeginNs) / 1e6;
                frames.pictureMs << picture;
            }
            lastSwapNs = now;
            window.update(); // the next frame at once
        },
        Qt::DirectConnection);
    QObject::connect(pc, &player::PlayerPageController::layoutChanged, &app, [&] { layoutChanges += measuring; });
    QObject::connect(pc, &player::PlayerPageController::controlsVisibleChanged, &app,
                     [&] { controlsVisibilityChanges += measuring; });

    // Starts the measurement once the clip plays in the full bar.
    QPointer<QQuickItem> timeText;
    auto begin = [&] {
        auto* bar = page->findChild<QQuickItem*>(QStringLiteral("fullControlsBar"));
        if (!bar || !bar->isVisible()) {
            fail("the full controls bar is not shown");
            QCoreApplication::exit(1);
            return;
        }
        timeText = bar->findChild<QQuickItem*>(QStringLiteral("seekTimeText"));
        if (!timeText) {
            fail("the full controls bar has no seek time text");
            QCoreApplication::exit(1);
            return;
        }
        // The bar's loader makes a new bar when it is rebuilt; its rows and
        // controls go with the old one.
        if (!barRecreations.follow(bar->parent(), "itemChanged()")) {
            fail("the full controls bar is not in a loader");
            QCoreApplication::exit(1);
            return;
        }
        for (const char* name : {"fullControlsBar", "seekRow", "playbackRow", "practiceRow", "speedControl", "volumeControl",
                                 "abPickButton", "playPauseButton"}) {
            QObject* part = QString::fromLatin1(name) == QLatin1String("fullControlsBar")
                                ? bar
                                : bar->findChild<QObject*>(QString::fromLatin1(name));
            if (part) QObject::connect(part, &QObject::destroyed, &app, [&] { barPartsDestroyed += measuring; });
        }
        firstTimeText = timeText->property("text").toString();
        timeTextChanges.follow(timeText, "textChanged(QString)");
        measuring = true;
        lastSwapNs = -1;
        QTimer::singleShot(measureMs, &app, [&, bar = QPointer<QQuickItem>(bar)] {
            measuring = false;
            lastTimeText = timeText ? timeText->property("text").toString() : QString();
            counts = {layoutChanges,   controlsVisibilityChanges, barRecreations.count, barPartsDestroyed,
                      positionReports, stateReplacements,         timeTextChanges.count};
            withBar = frames;
            frames = {};
            // For comparison: the same page and playback with the bar hidden.
            if (bar) bar->setVisible(false);
            lastSwapNs = -1;
            measuring = true;
            QTimer::singleShot(measureMs, &app, [&] {
                measuring = false;
                QCoreApplication::exit(0);
            });
        });
    };

    // The page may have made its player already while it was created.
    QPointer<player::PlayerController> attached;
    auto attach = [&] {
        player::PlayerController* player = pc->player();
        if (!player || !player->engine() || player == attached) return;
        attached = player;
        QObject::connect(player, &player::PlayerController::positionChanged, &app, [&] { positionReports += measuring; });
        QObject::connect(player, &player::PlayerController::stateChanged, &app, [&] { stateReplacements += measuring; });
        auto started = std::make_shared<bool>(false);
        QObject::connect(player->engine(), &player::PlaybackEngine::playbackRestarted, &app, [&, started] {
            if (*started) return;
            *started = true;
            QTimer::singleShot(warmUpMs, &app, begin);
        });
    };
    QObject::connect(pc, &player::PlayerPageController::playerChanged, &app, attach);
    attach();

    window.show();
    QTimer::singleShot(clipSeconds * 1000 + 60000, &app, [] {
        fail("timed out");
        QCoreApplication::exit(2);
    });
    const int rc = app.exec();
    if (rc != 0) return rc;

    std::printf("[bench_player_controls] player page 1280x800, 1920x1080 H.264 at 30 fps playing, basic render loop, "
                "%d s measured after %d s of playback\n",
                measureMs / 1000, warmUpMs / 1000);
    printFrames(withBar);
    const Counts& n = counts;
    std::printf("  followed: %d position reports, %d player state replacements, %d time text changes (%s -> %s)\n",
                n.positionReports, n.stateReplacements, n.timeTextChanges, qPrintable(firstTimeText), qPrintable(lastTimeText));
    std::printf("  not to follow the position: %d page layout changes, %d controls visibility changes, %d bar "
                "re-creations, %d bar parts destroyed\n",
                n.layoutChanges, n.controlsVisibilityChanges, n.barRecreations, n.barPartsDestroyed);
    std::printf("[bench_player_controls] for comparison, the next %d s with the full bar hidden\n", measureMs / 1000);
    printFrames(frames);
    page.reset();
    return 0;
}
