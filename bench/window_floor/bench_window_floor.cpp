// Figures: the frame times of a 1280x800 window (the player page's size in
// its benchmarks) with frames asked for back to back, first with nothing in
// it but a small square that moves every frame, then with the lesson's
// picture alone: a 1920x1080 clip at 30 fps playing in a 960x540 video item
// at the place the page gives it. The page benchmarks' figures sit on top
// of these: what the window costs this machine's OpenGL (its swap, the
// clear) and what the picture adds (mpv drawing each new frame).
//
// Each row runs the program's render loop (Qt's own choice) for 10 s after
// 2 s of warm-up.

#include "core/platform/frame_pacing.h"
#include "bench_figures.h"
#include "features/player/engine/mpv_engine.h"
#include "features/player/engine/mpv_video_item.h"
#include "frame_phases.h"
#include "test_media.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <memory>

using namespace tavlo;
using tavlo::benchfig::BackToBackFrames;
using tavlo::benchfig::countOver;
using tavlo::benchfig::percentile;

namespace {

constexpr int warmUpMs = 2000;
constexpr int measureMs = 10000;
constexpr double frameBudgetMs = 16.7;

/// Runs the window's frames back to back for the warm-up and the measured
/// time, then prints one row.
void measure(QGuiApplication& app, QQuickWindow& window, const char* row) {
    QElapsedTimer clock;
    clock.start();
    bool measuring = false;
    benchfig::FramePhases phases(window, &measuring);
    BackToBackFrames frames(window, clock, &measuring);
    QTimer::singleShot(warmUpMs, &app, [&] { measuring = true; });
    QTimer::singleShot(warmUpMs + measureMs, &app, [&] {
        measuring = false;
        app.exit(0);
    });
    window.update();
    app.exec();
    const QList<double>& ms = frames.frameMs;
    std::printf("  %s: frames %lld; frame time p50 %.2f ms, p99 %.2f ms, max %.2f ms; over %.1f ms: %lld\n", row,
                static_cast<long long>(ms.size()), percentile(ms, 50), percentile(ms, 99), percentile(ms, 100),
                frameBudgetMs, static_cast<long long>(countOver(ms, frameBudgetMs)));
    phases.print(row, frameBudgetMs, 0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QString error;
    if (!player::MpvEngine::loadLibrary(&error)) {
        std::printf("[bench_window_floor] libmpv could not be loaded: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("lesson.mp4"));
    if (!testmedia::makeClip(clip, {.size = {1920, 1080}, .fps = 30, .seconds = 20, .fastPreset = true, .timeoutMs = 300000},
                             &error)) {
        std::printf("[bench_window_floor] ffmpeg failed: %s\n", qPrintable(error));
        return 1;
    }

    QQuickWindow window;
    window.resize(1280, 800);
    window.setColor(QColor(0x21, 0x21, 0x21));
    QQmlEngine engine;
    QQmlComponent square(&engine);
    square.setData("import QtQuick\n"
                   "Rectangle { width: 10; height: 10; color: \"red\"; z: 1\n"
                   "  NumberAnimation on x { from: 0; to: 100; duration: 1000; loops: Animation.Infinite } }",
                   QUrl());
    std::unique_ptr<QQuickItem> moving(qobject_cast<QQuickItem*>(square.create()));
    if (!moving) {
        std::printf("[bench_window_floor] %s\n", qPrintable(square.errorString()));
        return 1;
    }
    moving->setParentItem(window.contentItem());
    window.show();

    std::printf("[bench_window_floor] 1280x800 window, frames back to back; %d s measured after %d s per row\n",
                measureMs / 1000, warmUpMs / 1000);
    std::printf("  render loop: %s\n", qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? qgetenv("QSG_RENDER_LOOP").constData()
                                                                                     : "Qt's default (as the program)");
    measure(app, window, "empty window");

    auto* item = new player::MpvVideoItem(window.contentItem());
    item->setPosition(QPointF(320, 68));
    item->setSize(QSizeF(960, 540));
    player::MpvEngine::Options options;
    options.audioOutput = false;
    player::MpvEngine player(options);
    item->setEngine(&player);
    player.open(clip, 0, true);
    QElapsedTimer waited;
    waited.start();
    while (!player.isPlaying() && waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!player.isPlaying()) {
        std::printf("[bench_window_floor] the clip does not play\n");
        return 1;
    }
    measure(app, window, "picture alone (1080p30 in 960x540)");
    std::printf("  load average: %s\n", benchfig::loadAverage().constData());
    item->setEngine(nullptr);
    return 0;
}
