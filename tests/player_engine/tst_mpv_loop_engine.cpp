// The looping engine against the real libmpv, without a picture (vo=null)
// or sound (ao=null; still timed like a real device): the second player waits
// paused on A, takes over at each wrap, the reports and the speed follow the
// one playing, and the second player goes when the loop ends.

#include "features/player/engine/mpv_loop_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

using tavlo::player::MpvEngine;
using tavlo::player::MpvLoopEngine;
using tavlo::player::PlaybackEngine;

namespace {

const QString mediaDir = QStringLiteral(TAVLO_TEST_MEDIA_DIR);
// 160 x 120, 25 fps, 3.0 s, one key frame at 0: every A lies far behind it.
const QString videoFile = mediaDir + QStringLiteral("/quadrants.mp4");
const QString audioFile = mediaDir + QStringLiteral("/tone.m4a");

constexpr int timeoutMs = 15000;
constexpr qint64 frameMs = 40;

std::unique_ptr<MpvLoopEngine> silentEngine() {
    MpvEngine::Options options;
    options.videoOutput = false;
    options.audioOutput = false;
    return std::make_unique<MpvLoopEngine>(options);
}

bool openAndWait(PlaybackEngine& engine, const QString& file, qint64 startMs) {
    QSignalSpy restarted(&engine, &PlaybackEngine::playbackRestarted);
    engine.open(file, startMs, false);
    return restarted.wait(timeoutMs) || !restarted.isEmpty();
}

bool nearA(qint64 ms, qint64 a) {
    return ms >= a - 1 && ms < a + frameMs;
}

/// The position told with a wrap. A hand-over shows the waiting player,
/// which stands on A. The playing player's own wrap (libmpv's loop) is told
/// once playback runs from A again, with mpv's latest position report: as
/// late as the UI thread takes to read it (anywhere before B on a loaded
/// machine), never before A.
bool landedOnA(qint64 ms, qint64 a, qint64 b, bool handedOver) {
    return handedOver ? nearA(ms, a) : ms >= a - 1 && ms < b;
}

} // namespace

class TstMpvLoopEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(MpvEngine::loadLibrary(&error), qPrintable(error));
        QVERIFY(QFile::exists(videoFile));
    }

    void waitingPlayerTakesOverAtEachWrap_data() {
        QTest::addColumn<double>("speed");
        QTest::newRow("speed 1.0") << 1.0;
        QTest::newRow("speed 0.5") << 0.5;
    }
    void waitingPlayerTakesOverAtEachWrap() {
        QFETCH(double, speed);
        const qint64 a = 2000;
        const qint64 b = 2600;
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 1500));
        engine->setSpeed(speed);
        engine->setVolume(40);
        QVERIFY(!engine->standbyEngine()); // no loop, no second player
        engine->setAbLoop(a, b);
        QVERIFY(engine->standbyEngine());
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        MpvEngine* first = engine->activeEngine();
        MpvEngine* second = engine->standbyEngine();
        QVERIFY(nearA(second->position(), a));
        QVERIFY(!second->isPlaying());
        QCOMPARE(second->source(), videoFile);

        QList<qint64> positions;
        connect(engine.get(), &PlaybackEngine::positionChanged, engine.get(), [&](qint64 ms) { positions << ms; });
        struct Wrap {
            qint64 positionMs;
            int switches;
            MpvEngine* playing;
        };
        QList<Wrap> wraps;
        connect(engine.get(), &PlaybackEngine::abLoopWrapped, engine.get(), [&] {
            wraps << Wrap{engine->position(), engine->switches(), engine->activeEngine()};
        });
        QSignalSpy cores(engine.get(), &MpvLoopEngine::coresChanged);
        QSignalSpy playing(engine.get(), &PlaybackEngine::playingChanged);
        engine->play();
        QVERIFY(engine->isPlaying());
        // Wraps until two were served by the player that waited: each such
        // wrap hands the picture to the other player (they take turns); a
        // wrap before the other was ready again is the playing one's own.
        QTRY_VERIFY_WITH_TIMEOUT(engine->switches() >= 2, timeoutMs);
        QCOMPARE(cores.count(), engine->switches());
        MpvEngine* before = first;
        int switches = 0;
        for (const Wrap& w : std::as_const(wraps)) {
            QVERIFY2(landedOnA(w.positionMs, a, b, w.switches > switches),
                     qPrintable(QStringLiteral("%1 ms at wrap %2").arg(w.positionMs).arg(w.switches)));
            if (w.switches > switches) {
                QCOMPARE(w.switches, switches + 1);
                QCOMPARE(w.playing, before == first ? second : first);
            } else {
                QCOMPARE(w.playing, before);
            }
            switches = w.switches;
            before = w.playing;
        }
        QCOMPARE(engine->activeEngine(), before);
        // The picture's player plays on from A at the speed and volume asked;
        // the playing state never blinked over a switch.
        QVERIFY(engine->isPlaying());
        QCOMPARE(playing.count(), 1);
        QCOMPARE(engine->activeEngine()->speed(), speed);
        QCOMPARE(engine->speed(), speed);
        QCOMPARE(engine->volume(), 40.0);
        // Nothing at or past B; after the first wrap nothing before A.
        const qsizetype firstWrap = positions.indexOf(wraps.first().positionMs);
        for (qsizetype i = 0; i < positions.size(); ++i)
            QVERIFY2(positions[i] < b && (i < firstWrap || positions[i] >= a - 1),
                     qPrintable(QStringLiteral("reported %1 ms").arg(positions[i])));
        // The one that wrapped waits paused on A again.
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QVERIFY(!engine->standbyEngine()->isPlaying());
        QVERIFY(nearA(engine->standbyEngine()->position(), a));

        // Pause and a seek go to the player that plays; the waiting one stays.
        engine->pause();
        QVERIFY(!engine->isPlaying());
        // (A restart still on its way from before may come first.)
        engine->seek(2200);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isSeeking() && std::abs(engine->position() - 2200) <= frameMs, timeoutMs);
        QVERIFY(nearA(engine->standbyEngine()->position(), a));
        QVERIFY(engine->standbyReady());
    }

    // Never two players heard at once: at each hand-over the player taking
    // over is unpaused only once mpv has applied the pause (or, on its own
    // loop's way back to A, the mute) of the one it takes over from.
    void theTakingOverPlayerStartsOnceTheOtherIsSilent() {
        const qint64 a = 2000;
        const qint64 b = 2600;
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 1500));
        engine->setAbLoop(a, b);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        MpvEngine* players[2] = {engine->activeEngine(), engine->standbyEngine()};
        bool silent[2] = {false, true}; // the waiting one stands paused
        QStringList heardTogether;
        int starts = 0;
        for (int i = 0; i < 2; ++i) {
            connect(players[i], &MpvEngine::silenced, engine.get(), [&silent, i] { silent[i] = true; });
            connect(players[i], &PlaybackEngine::playingChanged, engine.get(), [&, i](bool on) {
                if (!on) return;
                silent[i] = false;
                if (engine->switches() == 0) return; // the first start
                ++starts;
                if (!silent[1 - i])
                    heardTogether << QStringLiteral("switch %1: started before the other fell silent").arg(engine->switches());
            });
        }
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine->switches() >= 4, timeoutMs);
        QVERIFY2(heardTogether.isEmpty(), qPrintable(heardTogether.join(u'\n')));
        QVERIFY(starts >= 3);
        QVERIFY(engine->isPlaying());
    }

    // A player that began its own loop's way back to A when the other took
    // over is parked on A after it lands, in time for the next wrap: the
    // wraps of a short loop are hand-overs, not the playing player's seeks.
    void everyWrapOfAShortLoopIsAHandOver() {
        const qint64 a = 2000;
        const qint64 b = 2600;
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 1500));
        engine->setAbLoop(a, b);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        int wraps = 0;
        connect(engine.get(), &PlaybackEngine::abLoopWrapped, engine.get(), [&] { ++wraps; });
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(wraps >= 10, 2 * timeoutMs);
        // (A busy machine may leave a few parks late, a wrap then being
        // libmpv's own; a player held by a pause in its own seek misses
        // every other wrap.)
        QVERIFY2(engine->switches() >= wraps - 3,
                 qPrintable(QStringLiteral("%1 of %2 wraps handed over").arg(engine->switches()).arg(wraps)));
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QVERIFY(!engine->standbyEngine()->isPlaying());
        QVERIFY(nearA(engine->standbyEngine()->position(), a));
    }

    // Back to A on request: the player waiting there takes over at once,
    // playing or paused as asked, and the one that played waits on A next.
    // With no player waiting nothing happens.
    void jumpToLoopStartHandsOverAtOnce_data() {
        QTest::addColumn<bool>("play");
        QTest::newRow("playing") << true;
        QTest::newRow("paused") << false;
    }
    void jumpToLoopStartHandsOverAtOnce() {
        QFETCH(bool, play);
        const qint64 a = 600;
        const qint64 b = 2900;
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 1500));
        QVERIFY(!engine->jumpToLoopStart(play));
        QCOMPARE(engine->switches(), 0);
        QVERIFY(std::abs(engine->position() - 1500) < frameMs);
        engine->setAbLoop(a, b);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        MpvEngine* waiting = engine->standbyEngine();
        MpvEngine* played = engine->activeEngine();
        QSignalSpy wrapped(engine.get(), &PlaybackEngine::abLoopWrapped);
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine->position() > 1600, timeoutMs);
        QVERIFY(engine->jumpToLoopStart(play));
        QCOMPARE(engine->activeEngine(), waiting);
        QCOMPARE(engine->switches(), 1);
        QCOMPARE(wrapped.count(), 1);
        QVERIFY2(nearA(engine->position(), a), qPrintable(QString::number(engine->position())));
        QCOMPARE(engine->isPlaying(), play);
        // Without sound output nothing waits for the other's pause to be answered.
        QCOMPARE(waiting->isPlaying(), play);
        if (play) QTRY_VERIFY_WITH_TIMEOUT(waiting->isPlaying() && engine->position() >= a + 2 * frameMs, timeoutMs);
        // The one that played waits paused on A.
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QCOMPARE(engine->standbyEngine(), played);
        QVERIFY(!played->isPlaying());
        QVERIFY(nearA(played->position(), a));
        if (!play) {
            QVERIFY(!waiting->isPlaying());
            QVERIFY(!engine->isPlaying());
            QVERIFY(nearA(engine->position(), a));
        }
    }

    void movedRangePrimesTheWaitingPlayerAnew() {
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 0));
        engine->setAbLoop(2000, 2600);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        MpvEngine* waiting = engine->standbyEngine();
        // B alone moves: the waiting player stays where it is.
        engine->setAbLoop(2000, 2800);
        QVERIFY(engine->standbyReady());
        QCOMPARE(engine->standbyEngine(), waiting);
        QTRY_COMPARE_WITH_TIMEOUT(waiting->abLoopB().value_or(-1), 2800, timeoutMs);
        // A moves: the same player goes to the new A and is ready there.
        engine->setAbLoop(1200, 2800);
        QVERIFY(!engine->standbyReady());
        QCOMPARE(engine->standbyEngine(), waiting);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QVERIFY(nearA(waiting->position(), 1200));
        QTRY_COMPARE_WITH_TIMEOUT(waiting->abLoopA().value_or(-1), 1200, timeoutMs);
    }

    // With a picture attached, the waiting player is ready only once its
    // frame at A is in the picture (else a switch would show the frame it
    // drew before its seek), or a while after its seek landed if the
    // picture never tells; without a picture, as soon as it stands on A.
    void withAPictureTheWaitingPlayerIsReadyOnceItsFrameIsThere() {
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 1500));
        engine->pictureFrameReady(0); // a video item shows the engine
        engine->setAbLoop(2000, 2600);
        QPointer<MpvEngine> waiting = engine->standbyEngine();
        QVERIFY(waiting);
        QSignalSpy restarted(waiting.data(), &PlaybackEngine::playbackRestarted);
        QVERIFY(restarted.wait(timeoutMs) || !restarted.isEmpty());
        QElapsedTimer sinceLanding;
        sinceLanding.start();
        QVERIFY(!engine->standbyReady());
        engine->standbyPictureReady();
        QVERIFY(engine->standbyReady());

        // Moving A seeks it again: the frame it showed does not count.
        engine->setAbLoop(2200, 2600);
        QVERIFY(!engine->standbyReady());
        restarted.clear();
        QVERIFY(restarted.wait(timeoutMs) || !restarted.isEmpty());
        sinceLanding.restart();
        QVERIFY(!engine->standbyReady());
        // The picture never tells: ready all the same, shortly after.
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        QVERIFY2(sinceLanding.elapsed() >= 120, qPrintable(QString::number(sinceLanding.elapsed())));

        // No picture any more: standing on A is enough.
        engine->pictureDetached();
        engine->setAbLoop(2000, 2600);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
    }

    void secondPlayerGoesWithTheLoop() {
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 0));
        engine->setAbLoop(2000, 2600);
        QPointer<MpvEngine> waiting = engine->standbyEngine();
        QVERIFY(waiting);
        QSignalSpy cores(engine.get(), &MpvLoopEngine::coresChanged);
        engine->setAbLoop(std::nullopt, std::nullopt);
        QVERIFY(!engine->standbyEngine());
        QVERIFY(!engine->standbyCore());
        QCOMPARE(cores.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!waiting, timeoutMs); // destroyed, its player with it
        QTRY_VERIFY_WITH_TIMEOUT(!engine->abLoopA() && !engine->abLoopB(), timeoutMs);

        // Another file: the loop points stay, the second player is made anew
        // on the new file; stopping lets it go.
        engine->setAbLoop(500, 1500);
        waiting = engine->standbyEngine();
        QVERIFY(openAndWait(*engine, audioFile, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!waiting, timeoutMs);
        QVERIFY(engine->standbyEngine());
        QCOMPARE(engine->standbyEngine()->source(), audioFile);
        QTRY_VERIFY_WITH_TIMEOUT(engine->standbyReady(), timeoutMs);
        waiting = engine->standbyEngine();
        engine->stop();
        QVERIFY(!engine->standbyEngine());
        QTRY_VERIFY_WITH_TIMEOUT(!waiting, timeoutMs);
        QVERIFY(!engine->isPlaying());
    }

    void loopSetBeforeTheFileWrapsFromTheStart() {
        // Loop points set before any file: the second player comes with the
        // file; the first wrap may be the playing player's own (the second
        // not ready yet) or a switch: each is told once and lands on A.
        auto engine = silentEngine();
        engine->setAbLoop(2000, 2400);
        QVERIFY(!engine->standbyEngine());
        // The second player opens once the first has shown the file's first
        // frame, not beside it.
        QSignalSpy started(engine.get(), &PlaybackEngine::playbackRestarted);
        engine->open(videoFile, 2000, true);
        QVERIFY(!engine->standbyEngine());
        QVERIFY(started.wait(timeoutMs));
        QVERIFY(engine->standbyEngine());
        // Each wrap's position, and whether it was a hand-over.
        QList<QPair<qint64, bool>> atWrap;
        int switches = engine->switches();
        connect(engine.get(), &PlaybackEngine::abLoopWrapped, engine.get(), [&] {
            atWrap.append({engine->position(), engine->switches() > switches});
            switches = engine->switches();
        });
        QTRY_VERIFY_WITH_TIMEOUT(atWrap.size() >= 2, timeoutMs);
        QVERIFY(engine->isPlaying());
        for (const auto& [ms, handedOver] : std::as_const(atWrap))
            QVERIFY2(landedOnA(ms, 2000, 2400, handedOver),
                     qPrintable(QStringLiteral("%1 ms, %2").arg(ms).arg(handedOver ? "handed over" : "own wrap")));
        QVERIFY(engine->switches() >= 1);
    }
};

QTEST_GUILESS_MAIN(TstMpvLoopEngine)
#include "tst_mpv_loop_engine.moc"
