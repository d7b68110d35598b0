// The frame gate on a real window under Xvfb, with Qt's threaded render
// loop: every frame is made slow on the render thread (200 ms), while the UI
// thread changes the scene every 5 ms and a 1 ms timer measures its longest
// stall. Without the gate the UI thread waits out each frame in the render
// loop; with it, it stays free, and the frames go on as often as before,
// each showing the scene of its time. And the display latency that is
// measured on such a window.

#include "bench_figures.h"
#include "core/platform/frame_pacing.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

using tavlo::platform::FrameGate;

namespace {

// Slow enough that the stall it causes stands far above what a busy machine
// takes from the UI thread by itself (tens of milliseconds at a load of 30).
constexpr int slowFrameMs = 200;

/// Counts the exposures of a window: the render loop holds the UI thread
/// through each one's frame by design, gate or not.
class ExposeCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) ++count;
        return false;
    }
};

struct Run {
    double longestStallMs = 0;
    int frames = 0;
    int held = 0;
    bool lastChangeDrawn = false; // the scene's last change reached a frame
    int exposures = 0;            // while measuring
};

/// Two seconds of scene changes every 5 ms on a window whose frames take 200 ms.
/// `repaintAfterSync`: the render thread draws each synchronised frame
/// twice, the second time on its own (as a render thread animation does),
/// and the UI thread is busy for a few ms as the first one is swapped, so
/// the second one has begun when its turn comes.
Run changeTheSceneOfASlowWindow(bool gated, bool repaintAfterSync = false) {
    QQuickWindow window;
    window.resize(200, 200);
    auto* rect = new QQuickItem(window.contentItem()); // the scene's change: its width
    rect->setSize(QSizeF(10, 10));
    std::atomic<int> frames{0};
    std::atomic<int> slow{0};
    std::atomic<qreal> drawnWidth{0};
    std::atomic<bool> synced{false};
    QObject::connect(
        &window, &QQuickWindow::afterSynchronizing, &window,
        [&] {
            drawnWidth = rect->width();
            synced = true;
        },
        Qt::DirectConnection);
    // Before the gate's own: the UI thread's busy turn comes before the gate's.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            if (!repaintAfterSync || !slow.load() || !synced.exchange(false)) return;
            window.update();
            QMetaObject::invokeMethod(&window, [] { QThread::msleep(5); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    FrameGate* gate = gated ? new FrameGate(&window) : nullptr;
    QObject::connect(
        &window, &QQuickWindow::beforeRendering, &window,
        [&] {
            if (slow.load()) QThread::msleep(slowFrameMs);
        },
        Qt::DirectConnection);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; }, Qt::DirectConnection);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return {};
    QTest::qWait(300); // the window manager's own exposures are over

    ExposeCounter exposures;
    window.installEventFilter(&exposures);
    Run run;
    slow = 1;
    frames = 0;
    tavlo::benchfig::GapWatch stalls;
    int step = 0;
    QTimer change;
    change.setTimerType(Qt::PreciseTimer);
    QObject::connect(&change, &QTimer::timeout, [&] {
        rect->setWidth(10 + (++step % 150));
        window.update();
    });
    stalls.start();
    change.start(5);
    while (stalls.seconds() < 2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    change.stop();
    run.longestStallMs = stalls.stop();
    run.frames = frames;
    run.exposures = exposures.count;
    // The last change reaches a frame once the frames drawn meanwhile are out.
    const qreal lastWidth = rect->width();
    run.lastChangeDrawn = QTest::qWaitFor([&] { return drawnWidth.load() == lastWidth; }, 5000);
    slow = 0;
    run.held = gate ? gate->heldRequests() : 0;
    return run;
}

} // namespace

class TestFrameGate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) QSKIP("needs a real window (Xvfb)");
    }

    void theUiThreadStaysFreeWhileASlowFrameIsDrawn() {
        const Run without = changeTheSceneOfASlowWindow(false);
        // A late exposure from the window manager, or a busy machine taking
        // the UI thread's core, stalls it without the render loop's waits:
        // the best of five runs (three were not enough on two loaded cores).
        Run with;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const Run run = changeTheSceneOfASlowWindow(true);
            qInfo("longest UI stall with the gate: %.1f ms (%d frames, %d requests held, %d exposures)", run.longestStallMs,
                  run.frames, run.held, run.exposures);
            if (attempt == 0 || run.longestStallMs < with.longestStallMs) with = run;
            if (with.longestStallMs < slowFrameMs / 2) break;
        }
        qInfo("longest UI stall: without the gate %.1f ms (%d frames), with it %.1f ms (%d frames, %d requests held)",
              without.longestStallMs, without.frames, with.longestStallMs, with.frames, with.held);
        // The set-up shows the stall it is about: the render loop holds the
        // UI thread for most of each slow frame.
        QVERIFY2(without.longestStallMs >= slowFrameMs / 2, "the slow frames never held the UI thread");
        QVERIFY(with.held > 0);
        QVERIFY2(with.longestStallMs < slowFrameMs / 2, "the UI thread waited for the render thread");
        // Held requests still go through: frames go on (a turn of the UI
        // thread's event loop after each swap, longer on a busy machine),
        // and the last change is drawn.
        QVERIFY2(with.frames >= without.frames * 2 / 3, "held requests cost frames");
        QVERIFY(with.lastChangeDrawn);
    }

    void aFrameTheRenderThreadBeginsBeforeTheReleaseIsWaitedOutToo() {
        // After each swap the render thread draws again on its own, before
        // the UI thread's turn lets the held request through: the request
        // waits for that frame's swap as well, instead of waiting inside the
        // render loop for it.
        Run with;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const Run run = changeTheSceneOfASlowWindow(true, true);
            qInfo("longest UI stall with repaints of the render thread's own: %.1f ms (%d frames, %d requests held)",
                  run.longestStallMs, run.frames, run.held);
            if (attempt == 0 || run.longestStallMs < with.longestStallMs) with = run;
            if (with.longestStallMs < slowFrameMs / 2) break;
        }
        QVERIFY(with.held > 0);
        QVERIFY2(with.longestStallMs < slowFrameMs / 2, "the UI thread waited for the render thread");
        QVERIFY(with.lastChangeDrawn);
    }

    void anIdleWindowHoldsNothingBack() {
        QQuickWindow window;
        window.resize(100, 100);
        auto* gate = new FrameGate(&window);
        std::atomic<int> frames{0};
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [&] { ++frames; }, Qt::DirectConnection);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitFor([&] { return frames.load() >= 1; }, 2000));
        // Idle: the window manager's exposures (late on a busy machine) are
        // drawn, and no frame has come for 300 ms.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const int seen = frames;
                QTest::qWait(300);
                return frames.load() == seen;
            },
            20000));
        const int heldBefore = gate->heldRequests();
        // One request at a time, each after the frame before is out.
        for (int i = 0; i < 5; ++i) {
            const int before = frames;
            QTest::qWait(30);
            window.update();
            QVERIFY(QTest::qWaitFor([&] { return frames.load() > before; }, 2000));
        }
        QCOMPARE(gate->heldRequests(), heldBefore);
    }

    void displayLatencyFollowsTheWindowsFrames() {
        // Frames that take 30 ms on the render thread, asked for back to back,
        // then none.
        constexpr qint64 drawMs = 30;
        QQuickWindow window;
        window.resize(100, 100);
        new FrameGate(&window);
        tavlo::platform::DisplayLatency latency;
        QCOMPARE(latency.expectedUs(), 0); // nothing swapped yet
        latency.attach(&window);
        QObject::connect(
            &window, &QQuickWindow::beforeRendering, &window, [] { QThread::msleep(drawMs); }, Qt::DirectConnection);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTimer asking;
        QObject::connect(&asking, &QTimer::timeout, &window, [&] { window.update(); });
        asking.start(5);
        QTest::qWait(1200);
        // Taking the scene to its swap, and half the interval between frames
        // on top while they follow one another (both at least the drawing).
        const qint64 flowing = latency.expectedUs();
        asking.stop();
        QTest::qWait(200);
        const qint64 idle = latency.expectedUs();
        qInfo("display latency: %.1f ms while frames follow one another, %.1f ms once idle", flowing / 1000.0, idle / 1000.0);
        QVERIFY2(flowing >= drawMs * 1000 * 3 / 2, "half the frame interval is missing");
        QVERIFY2(flowing < 250'000, "more than a frame's worth of delay");
        QVERIFY2(idle >= drawMs * 1000, "the drawing is missing");
        QVERIFY2(idle <= flowing - drawMs * 1000 / 2 + 2000, "an idle window still counts the wait for the next frame");
    }

    void theWaitForUpdateRequestsIsDroppedUnlessTheEnvironmentSetsIt() {
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray("0"));
        qunsetenv("QT_QPA_UPDATE_IDLE_TIME");
        tavlo::platform::prepareFramePacing();
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray("0"));
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "7");
        tavlo::platform::prepareFramePacing();
        QCOMPARE(qgetenv("QT_QPA_UPDATE_IDLE_TIME"), QByteArray("7"));
    }
};

int main(int argc, char** argv) {
    tavlo::platform::prepareFramePacing(); // as the program, before the application object
    QGuiApplication app(argc, argv);
    TestFrameGate test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_frame_gate.moc"
