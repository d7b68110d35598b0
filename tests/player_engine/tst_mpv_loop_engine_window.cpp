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

// Wraps in `frames` (each a frame number, told once a change) from a frame
// within six of the last before B: within what a loaded renderer drops.
int wrapsNearB(const QList<int>& frames) {
    int n = 0;
    for (qsizetype i = 1; i < frames.size(); ++i)
        if (frames[i] < frames[i - 1] && frames[i - 1] >= beforeB - 6) ++n;
    return n;
}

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
        // Three wraps on screen from near B. A loaded renderer draws a
        // switch later than the engine makes it, and may hold the picture
        // for several frames before B (a wrap from there tells nothing of
        // where the switch came), so the wait is for the drawn wraps (at
        // most sixteen switches).
        QList<int> frames;
        const auto drawnWraps = [&frames, &log] {
            for (const Shown& s : log->take())
                if (frames.isEmpty() || frames.last() != s.frame) frames << s.frame;
            return wrapsNearB(frames);
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawnWraps() >= 3 || engine->switches() >= 16, 2 * timeoutMs);
        QString seen;
        for (const int f : std::as_const(frames))
            seen += QString::number(f) + QLatin1Char(' ');
        for (qsizetype i = 0; i < frames.size(); ++i) {
            QVERIFY2(frames[i] >= aFrame && frames[i] <= beforeB, qPrintable(seen));
            // Back to A (or the frame after it, when the switch reached the
            // screen a frame late).
            if (i > 0 && frames[i] < frames[i - 1]) QVERIFY2(frames[i] <= aFrame + 1, qPrintable(seen));
        }
        QVERIFY2(wrapsNearB(frames) >= 3, qPrintable(seen));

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

    void slowedDownTheLastFrameBeforeBShowsBeforeA() {
        // At half speed each frame stays 80 ms. The switch to the player
        // waiting at A comes after the last frame before B has come (one
        // frame period after it, as the loop does at full speed; how long
        // after is a figure of bench_player_ab's key2-0.5 case, which a
        // loaded machine's renderer shifts): that frame shows, then A, and
        // never a frame at or past B.
        constexpr double speed = 0.5;
        LoopOnScreen screen(clock_, false);
        QVERIFY(screen.open(clip_, speed));
        const auto& log = screen.log;
        const auto& engine = screen.engine;
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->last(), aFrame, timeoutMs);
        // A wrap begun by libmpv's own loop on either player (each plays in
        // turn): the fallback when the switch's timer fires late.
        int ownWraps = 0;
        for (MpvEngine* e : {engine->activeEngine(), engine->standbyEngine()})
            connect(e, &MpvEngine::loopWrapBegan, engine.get(), [&ownWraps] { ++ownWraps; });
        log->take();
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine->switches() >= 5, timeoutMs);
        // Wraps after a dropped last frame tell nothing of the order: on a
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

        // Per loop: the frames in the range only, back from near B to A.
        // B lies on a frame's end: libmpv's loop leaves out the frame that
        // ends on B (it would be on screen at B), so the last one shown is
        // the frame before it, or that one when libmpv's rounding goes the
        // other way.
        QString seen;
        QString gapText; // printed only: the timing is the benchmark's
        qint64 previousAt = 0;
        int previous = -1;
        int fromTheLastFrame = 0;
        for (const Shown& s : std::as_const(shown)) {
            if (s.frame != previous) seen += QString::number(s.frame) + QLatin1Char(' ');
            QVERIFY2(s.frame >= aFrame && s.frame <= beforeB, qPrintable(seen));
            if (s.frame < previous) {
                // A wrap from farther before B: the renderer held the picture.
                QVERIFY2(s.frame <= aFrame + 1, qPrintable(seen));
                if (previous >= beforeB - 1) {
                    ++fromTheLastFrame;
                    gapText += QString::number(double(s.us - previousAt) / 1000.0, 'f', 1) + QStringLiteral(" ms ");
                }
            }
            if (s.frame != previous) previousAt = s.us;
            previous = s.frame;
        }
        QVERIFY2(fromTheLastFrame >= 4, qPrintable(seen));
        qInfo().noquote() << "last frame before B to A:" << gapText;
        qInfo().noquote() << "switches:" << engine->switches() << "wraps of libmpv's own loop:" << ownWraps;
    }
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TstMpvLoopEngineWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpv_loop_engine_window.moc"
