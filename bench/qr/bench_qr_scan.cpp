// The QR scanner fed a generated camera clip: 1280 x 720 frames at 30 fps,
// half a second of a scene without a code, then a pairing code held up in
// it. For each run, the time from the moment the first frame with the code
// is handed on to the detection reaching the UI thread, and the UI
// thread's longest stall meanwhile (the largest gap beyond its period
// between turns of a 1 ms timer), beside the same stall figure for an idle
// loop of equal length.
//
//   bench_qr_scan [runs]

#include "core/qr/qr_scanner.h"
#include "support/bench_figures.h"
#include "support/qr_clip.h"

#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>

using namespace tavlo;

namespace {} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString text = QStringLiteral("tavlo-pair://K7Q2MX9D");
    testmedia::QrClipOptions options;
    options.codeFrames = 60;
    const QList<QImage> clip = testmedia::makeQrClip(text, options);

    QList<double> latencies;
    QList<double> stalls;
    QList<double> idleStalls;
    int missed = 0;
    for (int run = 0; run < runs; ++run) {
        benchfig::GapWatch idle;
        idle.start();
        QElapsedTimer pause;
        pause.start();
        benchfig::waitFor([&] { return pause.elapsed() >= 2500; }, 5000);
        idleStalls << idle.stop();

        QElapsedTimer clock;
        clock.start();
        std::atomic<qint64> firstCodeNs{-1};
        testmedia::ClipFrameSource source(clip, options.fps, &clock);
        source.shown = [&](int index, qint64 ns) {
            if (index == options.blankFrames) firstCodeNs = ns;
        };
        qr::QrScanner scanner;
        scanner.setSource(&source);
        qint64 detectedNs = -1;
        QString found;
        QObject::connect(&scanner, &qr::QrScanner::detected, [&](const QString& t) {
            if (detectedNs >= 0) return;
            detectedNs = clock.nsecsElapsed();
            found = t;
        });
        benchfig::GapWatch watch;
        watch.start();
        source.start();
        benchfig::waitFor([&] { return source.finished(); }, 30000);
        benchfig::waitFor([&] { return detectedNs >= 0; }, 2000);
        stalls << watch.stop();
        source.stop();
        if (detectedNs < 0 || found != text || firstCodeNs < 0) {
            ++missed;
            continue;
        }
        latencies << double(detectedNs - firstCodeNs) / 1e6;
    }

    std::printf("QR scan of a 1280x720 clip at %d fps, %d runs (load %s)\n", options.fps, runs,
                benchfig::loadAverage().constData());
    std::printf("first code frame to detection: median %.1f ms, max %.1f ms (goal <= 100 ms), missed %d\n",
                benchfig::percentile(latencies, 50), benchfig::percentile(latencies, 100), missed);
    std::printf("UI thread's longest stall: while scanning median %.1f ms, max %.1f ms (goal <= 16 ms); idle loop max %.1f ms\n",
                benchfig::percentile(stalls, 50), benchfig::percentile(stalls, 100), benchfig::percentile(idleStalls, 100));
    return missed == 0 ? 0 : 1;
}
