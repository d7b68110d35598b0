// Prints how long the mpv engine takes to open a file (to its first
// restart), to finish an exact seek (to its restart) and to be destroyed
// while playing (the UI thread waits for mpv to shut down).

#include "features/player/engine/mpv_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

using tavlo::player::MpvEngine;
using tavlo::player::PlaybackEngine;

namespace {

const QString videoFile = QStringLiteral(TAVLO_TEST_MEDIA_DIR "/quadrants.mp4");

std::unique_ptr<MpvEngine> makeEngine() {
    MpvEngine::Options options;
    options.videoOutput = false;
    options.audioOutput = false;
    return std::make_unique<MpvEngine>(options);
}

// Runs start() and waits for the next playbackRestarted; milliseconds.
double timeToRestart(PlaybackEngine& engine, const std::function<void()>& start) {
    QEventLoop loop;
    QObject::connect(&engine, &PlaybackEngine::playbackRestarted, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    start();
    loop.exec();
    return double(clock.nsecsElapsed()) / 1e6;
}

void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void print(const char* what, QList<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-40s median %7.2f ms  min %7.2f  max %7.2f  (n=%lld)\n", what, ms[ms.size() / 2], ms.first(), ms.last(),
                static_cast<long long>(ms.size()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString error;
    if (!MpvEngine::loadLibrary(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    constexpr int rounds = 15;
    QList<double> opens, seeks, destroys;
    for (int i = 0; i < rounds; ++i) {
        auto engine = makeEngine();
        opens << timeToRestart(*engine, [&] { engine->open(videoFile, 500, false); });
        for (qint64 target : {2000, 400, 2600, 1200})
            seeks << timeToRestart(*engine, [&] { engine->seek(target); });
        engine->play();
        wait(100);
        QElapsedTimer clock;
        clock.start();
        engine.reset();
        destroys << double(clock.nsecsElapsed()) / 1e6;
    }
    print("open to first restart (paused, at 0.5 s)", opens);
    print("exact seek to restart (paused)", seeks);
    print("destroy while playing", destroys);
    return 0;
}
