// Spoken commands on the player page: 50 times the wake word then "とめて"
// into the virtual microphone while the clip plays. Reports the time from
// the end of the spoken wake word to the video paused (the engine's pause
// reported), from the end of the command to its effect (the page has carried
// it out), and the UI thread's time per 10 ms poll of the capture.

#include "voice_player_rig.h"

#include "support/poll_timing.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <vector>

using namespace tavlo;

namespace {

using benchsupport::Clock;
using benchsupport::ms;
using benchsupport::percentile;
using TimingApp = benchsupport::PollTimingApp<QGuiApplication>;

struct Bench : voicetest::VoicePlayerRig {
    bool run(int utterances) {
        open(QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4"), true);
        if (!recognizer || !pc_) return false;
        std::vector<double> wakeToPause, commandToEffect;
        int missedWake = 0, missedCommand = 0;
        std::optional<Clock::time_point> executedAt;
        QObject::connect(pc_, &player::PlayerPageController::commandExecuted, pc_, [&] { executedAt = Clock::now(); });
        for (int i = 0; i < utterances; ++i) {
            if (!playing()) {
                pc_->player()->play();
                QTest::qWaitFor([this] { return playing(); }, 5000);
            }
            say(wakeWav);
            const auto wakeEnd = Clock::now();
            if (QTest::qWaitFor([this] { return !playing(); }, 3000)) {
                wakeToPause.push_back(ms(Clock::now() - wakeEnd));
            } else {
                ++missedWake;
            }
            executedAt.reset();
            say(stopWav);
            const auto commandEnd = Clock::now();
            if (QTest::qWaitFor([&] { return executedAt.has_value(); }, 3000)) {
                commandToEffect.push_back(ms(*executedAt - commandEnd));
            } else {
                ++missedCommand;
            }
            QTest::qWait(300);
        }
        std::printf("utterances %d: wake words missed %d, commands missed %d\n", utterances, missedWake, missedCommand);
        std::printf("end of wake word -> paused: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", percentile(wakeToPause, 50),
                    percentile(wakeToPause, 95), percentile(wakeToPause, 100));
        std::printf("end of command -> carried out: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", percentile(commandToEffect, 50),
                    percentile(commandToEffect, 95), percentile(commandToEffect, 100));
        close();
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    TimingApp app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (const QString why = voicetest::engineMissing(); !why.isEmpty()) {
        std::printf("[bench_voice_player] skipped: the real keyword engine is needed: %s\n", qPrintable(why));
        return 0;
    }
    auto bench = std::make_unique<Bench>();
    if (const QString why = bench->prepare(); !why.isEmpty()) {
        std::printf("[bench_voice_player] %s\n", qPrintable(why));
        return 1;
    }
    if (!bench->run(argc > 1 ? std::max(1, std::atoi(argv[1])) : 50)) return 1;
    const std::vector<double> polls = app.pollMs;
    std::printf("UI thread per poll (%zu polls): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", polls.size(), percentile(polls, 50),
                percentile(polls, 99), percentile(polls, 100));
    return 0;
}
