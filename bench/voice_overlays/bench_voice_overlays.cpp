// Figures: the UI thread's frame times on the player page while a 1920x1080
// clip plays for 30 s and the wake overlay keeps animating: every 1200 ms a
// wake word opens the bubble (the 240 ms appear), a command 300 ms later
// shows its bubble with the 600 ms star burst, and 700 ms after that it
// closes (260 ms). Also how often the page's layout or panels changed
// meanwhile (the overlay must change neither) and the share of frames drawn
// while the bubble showed.
//
// The overlay is driven directly, as the recogniser's events drive it, so no
// command reaches the player. With --still the overlay is left alone, for
// the page's own frame times on the same machine. The scene graph runs the
// render loop the program runs (Qt's own choice, the threaded one here;
// QSG_RENDER_LOOP may pick another for comparison); frames are asked for
// back to back, as a 60 Hz display would want them.

#include "core/platform/frame_pacing.h"
#include "bench_figures.h"
#include "frame_phases.h"
#include "core/db/app_database.h"
#include "player_page_rig.h"
#include "test_media.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>
#include <cstdio>
#include <functional>

using namespace tavlo;
using tavlo::benchfig::BackToBackFrames;
using tavlo::benchfig::Counter;
using tavlo::benchfig::countOver;
using tavlo::benchfig::findNamed;
using tavlo::benchfig::loadAverage;
using tavlo::benchfig::percentile;

namespace {

constexpr int clipSeconds = 40;
constexpr int warmUpMs = 3000;
constexpr int measureMs = 30000;
constexpr double frameBudgetMs = 16.7;
constexpr int cycleMs = 1200;
constexpr int stopCommandId = 1;

void fail(const char* what) {
    std::printf("[bench_voice_overlays] %s\n", what);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const bool still = app.arguments().contains(QStringLiteral("--still"));
    if (!player::MpvEngine::loadLibrary()) {
        fail("libmpv could not be loaded");
        return 1;
    }
    std::printf("[bench_voice_overlays] load average at the start: %s\n", loadAverage().constData());

    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("lesson.mp4"));
    QString error;
    if (!testmedia::makeClip(
            clip, {.size = {1920, 1080}, .fps = 30, .seconds = clipSeconds, .fastPreset = true, .timeoutMs = 300000}, &error)) {
        std::printf("[bench_voice_overlays] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }
    db::AppDatabase database(dir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.ensureOpen());
    const pagerig::Lesson seeded = db::await(database.run([clip](db::SqlConnection& c) {
        c.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings(\"key\", value) VALUES ('auto_hide_mode', 'off')"));
        return pagerig::addLesson(c, clip);
    }));

    pagerig::PageServices rig(&database, true);
    QQmlEngine engine;
    QQuickWindow window;
    new platform::FrameGate(&window); // as the program's window
    std::unique_ptr<QQuickItem> page = pagerig::loadPage(engine, window, rig, seeded.videoId, seeded.playlistId, &error);
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto* pc = page->property("pageController").value<player::PlayerPageController*>();
    QQuickItem* overlay = findNamed(page.get(), QStringLiteral("wakeOverlay"));
    if (!pc || !overlay) {
        fail("the page has no page controller or no wake overlay");
        return 1;
    }
    window.show();

    bool measuring = false;
    QElapsedTimer clock;
    clock.start();
    int framesWithBubble = 0;
    int cycles = 0;

    Counter layout(&measuring, &app), panels(&measuring, &app);
    layout.follow(pc, "layoutChanged()");
    panels.follow(pc, "panelsChanged()");

    tavlo::benchfig::FramePhases phases(window, &measuring);
    BackToBackFrames frames(window, clock, &measuring, [&](qint64) { framesWithBubble += overlay->isVisible() ? 1 : 0; });
    const QList<double>& frameMs = frames.frameMs;

    // A wake word, then a command 300 ms later, every 1200 ms.
    QTimer wakeWords;
    wakeWords.setInterval(cycleMs);
    QObject::connect(&wakeWords, &QTimer::timeout, &app, [&] {
        QMetaObject::invokeMethod(overlay, "wake");
        cycles += measuring ? 1 : 0;
        QTimer::singleShot(300, &app, [&] { QMetaObject::invokeMethod(overlay, "resolve", Q_ARG(int, stopCommandId)); });
    });

    QTimer playing;
    playing.setInterval(200);
    int waited = 0;
    std::function<void()> measure;
    QObject::connect(&playing, &QTimer::timeout, &app, [&] {
        auto* player = pc->player();
        if (!player || !player->isPlaying()) {
            if (++waited > 300) {
                fail("the lesson does not play");
                app.exit(1);
            }
            return;
        }
        playing.stop();
        if (!still) wakeWords.start();
        QTimer::singleShot(warmUpMs, &app, measure);
    });
    playing.start();

    measure = [&] {
        measuring = true;
        QTimer::singleShot(measureMs, &app, [&] {
            measuring = false;
            wakeWords.stop();
            const long long over = countOver(frameMs, frameBudgetMs);
            std::printf("[bench_voice_overlays] 1920x1080 clip playing, %s (%d wake words and commands); %d s measured "
                        "after %d s\n",
                        still ? "the wake overlay left alone" : "the wake overlay animating", cycles, measureMs / 1000,
                        warmUpMs / 1000);
            std::printf("  frames: %lld, %d of them with the bubble showing; frame time p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
                        "over %.1f ms: %lld (goal p99 <= %.1f ms)\n",
                        static_cast<long long>(frameMs.size()), framesWithBubble, percentile(frameMs, 50),
                        percentile(frameMs, 99), percentile(frameMs, 100), frameBudgetMs, over, frameBudgetMs);
            std::printf("  page layout changes: %d; panel flag changes: %d (goal: none from the overlay)\n", layout.count,
                        panels.count);
            phases.print("render thread", frameBudgetMs);
            std::printf("  load average at the end: %s\n", loadAverage().constData());
            std::fflush(stdout);
            app.exit(pc->player() && pc->player()->isPlaying() ? 0 : 1);
        });
    };

    const int rc = app.exec();
    page.reset();
    rig.provider.reset();
    return rc;
}
