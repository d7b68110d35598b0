// The looping engine's picture in a real window (Xvfb, Mesa's software
// OpenGL), read back frame by frame from a code strip burnt into a clip
// with a single key frame: the switches to the player waiting at A never
// show a frame at or past B, land on A, keep the mirror, and the waiting
// player's handle goes once the loop ends.

#include "coded_frames.h"

#include "features/player/engine/mpv_loop_engine.h"
#include "features/player/engine/mpv_video_item.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

using tavlo::player::MpvEngine;
using tavlo::player::MpvLoopEngine;
using tavlo::player::MpvVideoItem;
using tavlo::testmedia::Shown;

namespace {

constexpr int timeoutMs = 20000;
constexpr int fps = 25;
constexpr qint64 aMs = 4000; // frame 100, 4 s after the only key frame
constexpr qint64 bMs = 5200; // frame 130
constexpr int aFrame = 100;
constexpr int beforeB = 129;

// The looping engine's picture in a 480 x 360 window, each swapped frame
// logged; the read-back goes only once the render thread has stopped
// drawing.
struct LoopOnScreen {
    QQuickWindow window;
    MpvVideoItem* item = nullptr;
    std::unique_ptr<tavlo::testmedia::SwapLog> log;
    std::unique_ptr<MpvLoopEngine> engine;

    LoopOnScreen(const QElapsedTimer& clock, bool mirrored) {
        window.resize(480, 360);
        item = new MpvVideoItem(window.contentItem());
        item->setSize(QSizeF(480, 360));
        item->setMirrored(mirrored);
        log = std::make_unique<tavlo::testmedia::SwapLog>(window, *item, clock);
    }
    ~LoopOnScreen() {
        engine.reset();
        window.hide();
        log.reset();
        item->setEngine(nullptr);
    }
    LoopOnScreen(const LoopOnScreen&) = delete;
    LoopOnScreen& operator=(const LoopOnScreen&) = delete;

    /// Shows the window, then opens `clip` at A, paused, on a new looping
    /// engine with the loop A-B at `speed`; false if the window never showed.
    bool open(const QString& clip, double speed) {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        MpvEngine::Options options;
        options.audioOutput = false;
        engine = std::make_unique<MpvLoopEngine>(options);
        item->setEngine(engine.get());
        if (speed != 1.0) engine->setSpeed(speed);
        engine->setAbLoop(aMs, bMs);
        engine->open(clip, aMs, false);
        return true;
    }
};

} // namespace

class TstMpvLoopEngineWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString clip_;
    QElapsedTimer clock_;

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(MpvEngine::loadLibrary(&error), qPrintable(error));
        clip_ = dir_.filePath(QStringLiteral("coded.mp4"));
        QVERIFY2(tavlo::testmedia::makeCodedClip(
                     clip_, {.size = {320, 240}, .fps = fps, .seconds = 7, .keyEverySeconds = 7, .timeoutMs = 120000}, &error),
                 qPrintable(error));
        clock_.start();
    }

    void switchesShowNothingAtBAndLandOnA() {
        LoopOnScreen screen(clock_, true);
        QVERIFY(screen.open(clip_, 1.0));
        const auto& log = screen.log;
        const auto& engine = screen.engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->last(), aFrame, timeoutMs); // mirrored, read back as drawn
        log->take();
        engine->play();
        // Three wraps on screen. A loaded renderer draws a switch later than
        // the engine makes it, so the wait is for the drawn wraps (at most
        // twelve switches).
        QList<int> frames;
        const auto drawnWraps = [&frames, &log] {
            for (const Shown& s : log->take())
                if (frames.isEmpty() || frames.last() != s.frame) frames << s.frame;
            int n = 0;
            for (qsizetype i = 1; i < frames.size(); ++i)
                if (frames[i] < frames[i - 1]) ++n;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawnWraps() >= 3 || engine->switches() >= 12, timeoutMs);
        QString seen;
        for (const int f : std::as_const(frames))
            seen += QString::number(f) + QLatin1Char(' ');
        int wraps = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QVERIFY2(frames[i] >= aFrame && frames[i] <= beforeB, qPrintable(seen));
            if (i > 0 && frames[i] < frames[i - 1]) {
                // Back from near B to A (or the frame after it, when the
                // switch reached the screen a frame late).
                ++wraps;
                QVERIFY2(frames[i - 1] >= beforeB - 6, qPrintable(seen)); // a loaded renderer drops frames
                QVERIFY2(frames[i] <= aFrame + 1, qPrintable(seen));
            }
        }
        QVERIFY2(wraps >= 3, qPrintable(seen));

        // The loop ends: the waiting player, its render context and its
        // handle go; the picture plays on.
        std::weak_ptr<tavlo::player::MpvCore> waitingCore = engine->standbyCore();
        QVERIFY(!waitingCore.expired());
        engine->setAbLoop(std::nullopt, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(waitingCore.expired(), timeoutMs);
        QVERIFY(!engine->standbyEngine());
        const int from = log->last();
        QTRY_VERIFY_WITH_TIMEOUT(log->last() != from, timeoutMs);
    }

    void slowedDownTheSwitchComesAFramePeriodAfterTheLastFrameBeforeB() {
        // At half speed each frame stays 80 ms. libmpv's own loop begins its
        // wrap only when playback reaches the end of the last frame it shows,
        // 80 ms after that frame came; the switch to the player waiting at A
        // is timed to come one frame period (40 ms) after it, as the loop
        // does at full speed.
        constexpr double speed = 0.5;
        constexpr double framePeriodMs = 1000.0 / fps;
        LoopOnScreen screen(clock_, false);
        QVERIFY(screen.open(clip_, speed));
        const auto& log = screen.log;
        const auto& engine = screen.engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->last(), aFrame, timeoutMs);
        // A wrap begun by libmpv's own loop on either player (each plays in turn).
        int ownWraps = 0;
        for (MpvEngine* e : {engine->activeEngine(), engine->standbyEngine()})
            connect(e, &MpvEngine::loopWrapBegan, engine.get(), [&ownWraps] { ++ownWraps; });
        log->take();
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine->switches() >= 5, timeoutMs);
        // Wraps after a dropped last frame tell nothing of the timing: on a
        // loaded machine the loop runs until four did show it (at most 20).
        const auto wrapsFromTheLastFrame = [](const QList<Shown>& list) {
            int n = 0;
            for (qsizetype i = 1; i < list.size(); ++i)
                if (list[i].frame < list[i - 1].frame && list[i - 1].frame >= beforeB - 1) ++n;
            return n;
        };
        QList<Shown> shown = log->take();
        QTRY_VERIFY_WITH_TIMEOUT((shown += log->take(), wrapsFromTheLastFrame(shown) >= 4 || engine->switches() >= 20),
                                 timeoutMs);

        // Per loop: from the first showing of the last frame before the wrap
        // to the first frame at A after it. B lies on a frame's end: libmpv's
        // loop leaves out the frame that ends on B (it would be on screen at
        // B), so the last one shown is the frame before it, or that one when
        // libmpv's rounding goes the other way.
        QString seen;
        QList<double> gaps;
        qint64 previousAt = 0;
        int previous = -1;
        for (const Shown& s : shown) {
            if (s.frame != previous) seen += QString::number(s.frame) + QLatin1Char(' ');
            QVERIFY2(s.frame >= aFrame && s.frame <= beforeB, qPrintable(seen));
            if (s.frame < previous) {
                QVERIFY2(previous >= beforeB - 6, qPrintable(seen)); // a loaded renderer drops frames
                QVERIFY2(s.frame <= aFrame + 1, qPrintable(seen));
                // The gap tells the switch's timing only from the last frame before B.
                if (previous >= beforeB - 1) gaps << double(s.us - previousAt) / 1000.0;
            }
            if (s.frame != previous) previousAt = s.us;
            previous = s.frame;
        }
        QVERIFY2(gaps.size() >= 4, qPrintable(seen));
        QString gapText;
        for (const double g : std::as_const(gaps))
            gapText += QString::number(g, 'f', 1) + QStringLiteral(" ms ");
        qInfo().noquote() << "last frame before B to A:" << gapText;
        std::sort(gaps.begin(), gaps.end());
        const double median = gaps[gaps.size() / 2];
        // Not at the last frame's own coming (a switch that left out the
        // frame period would follow it within a few ms), and well before
        // playback would have reached B. The median, and only half a frame
        // period: on a loaded machine a frame before B that reaches the
        // screen late leaves a shorter gap to a switch that came on time
        // (26 ms seen under a full test run).
        QVERIFY2(median >= framePeriodMs / 2, qPrintable(gapText));
        QVERIFY2(median < framePeriodMs / speed - 10.0, qPrintable(gapText));
        // The wraps are the timed switch, not libmpv's own loop. On a loaded
        // machine the switch's timer may fire later than the end of the last
        // frame, and libmpv's loop, kept as the fallback, wraps first: the
        // loop goes on, so only most wraps are asked to be the switch.
        const int switches = engine->switches();
        qInfo().noquote() << "switches:" << switches << "wraps of libmpv's own loop:" << ownWraps;
        QVERIFY2(ownWraps * 2 < switches,
                 qPrintable(QStringLiteral("%1 wraps of libmpv's own loop, %2 switches").arg(ownWraps).arg(switches)));
    }
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TstMpvLoopEngineWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpv_loop_engine_window.moc"
