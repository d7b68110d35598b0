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
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
        QQuickWindow window;
        window.resize(480, 360);
        auto* item = new MpvVideoItem(window.contentItem());
        item->setSize(QSizeF(480, 360));
        item->setMirrored(true);
        auto log = std::make_unique<tavlo::testmedia::SwapLog>(window, *item, clock_);
        // The read-back goes only once the render thread has stopped drawing.
        const auto hideFirst = qScopeGuard([&] {
            window.hide();
            log.reset();
            item->setEngine(nullptr);
        });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        MpvEngine::Options options;
        options.audioOutput = false;
        auto engine = std::make_unique<MpvLoopEngine>(options);
        item->setEngine(engine.get());
        engine->setAbLoop(aMs, bMs);
        engine->open(clip_, aMs, false);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(log->last(), aFrame, timeoutMs); // mirrored, read back as drawn
        log->take();
        engine->play();
        // Three switches on screen: the fourth has begun.
        QTRY_VERIFY_WITH_TIMEOUT(engine->switches() >= 4, timeoutMs);
        const QList<Shown> shown = log->take();

        QList<int> frames;
        for (const Shown& s : shown)
            if (frames.isEmpty() || frames.last() != s.frame) frames << s.frame;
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
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    TstMpvLoopEngineWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpv_loop_engine_window.moc"
