// The mpv engine against the real libmpv, without a picture (vo=null) and,
// except where the sound itself is checked, without sound (ao=null; still
// timed like a real device).

#include "features/player/engine/mpv_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cmath>
#include <memory>

using tavlo::player::MpvEngine;
using tavlo::player::PlaybackEngine;

namespace {

const QString mediaDir = QStringLiteral(TAVLO_TEST_MEDIA_DIR);
// 160 x 120, 25 fps, 3.0 s, one key frame at 0 (a key-frame seek lands on
// 0), a 440 Hz tone.
const QString videoFile = mediaDir + QStringLiteral("/quadrants.mp4");
// 2.0 s of a 440 Hz tone, no picture.
const QString audioFile = mediaDir + QStringLiteral("/tone.m4a");

constexpr int timeoutMs = 10000;
constexpr qint64 frameMs = 40;

std::unique_ptr<MpvEngine> silentEngine(QList<QPair<QByteArray, QByteArray>> extra = {}) {
    MpvEngine::Options options;
    options.videoOutput = false;
    options.audioOutput = false;
    options.extraOptions = std::move(extra);
    return std::make_unique<MpvEngine>(options);
}

// Opens a file and waits until playback has started (or restarted at the
// start position).
bool openAndWait(PlaybackEngine& engine, const QString& file, qint64 startMs = 0, bool play = false) {
    QSignalSpy restarted(&engine, &PlaybackEngine::playbackRestarted);
    engine.open(file, startMs, play);
    return restarted.wait(timeoutMs) || !restarted.isEmpty();
}

bool seekAndWait(PlaybackEngine& engine, qint64 ms) {
    QSignalSpy restarted(&engine, &PlaybackEngine::playbackRestarted);
    engine.seek(ms);
    return restarted.wait(timeoutMs) || !restarted.isEmpty();
}

// Media time gained per wall-clock time while playing for about wallMs.
double playbackRate(PlaybackEngine& engine, int wallMs) {
    QElapsedTimer clock;
    const qint64 from = engine.position();
    clock.start();
    engine.play();
    QTest::qWait(wallMs);
    const qint64 to = engine.position();
    const qint64 elapsed = clock.elapsed();
    engine.pause();
    return double(to - from) / double(elapsed);
}

} // namespace

class TstMpvEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(MpvEngine::loadLibrary(&error), qPrintable(error));
        QVERIFY(QFile::exists(videoFile));
        QVERIFY(QFile::exists(audioFile));
    }

    void openReportsStartDurationAndSize_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("startMs");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("video from the start") << videoFile << qint64(0) << qint64(3000) << 160 << 120;
        QTest::newRow("video from 1.5 s") << videoFile << qint64(1500) << qint64(3000) << 160 << 120;
        QTest::newRow("video from 2.2 s (past any key frame)") << videoFile << qint64(2200) << qint64(3000) << 160 << 120;
        QTest::newRow("audio from 0.5 s, no picture") << audioFile << qint64(500) << qint64(2000) << 0 << 0;
    }
    void openReportsStartDurationAndSize() {
        QFETCH(QString, file);
        QFETCH(qint64, startMs);
        QFETCH(qint64, durationMs);
        QFETCH(int, width);
        QFETCH(int, height);
        auto engine = silentEngine();
        QSignalSpy loaded(engine.get(), &PlaybackEngine::fileLoaded);
        QVERIFY(openAndWait(*engine, file, startMs));
        QCOMPARE(loaded.count(), 1);
        QCOMPARE(engine->source(), file);
        QVERIFY2(std::abs(engine->position() - startMs) <= frameMs, qPrintable(QString::number(engine->position())));
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(engine->duration() - durationMs) <= 50, timeoutMs);
        if (width > 0) QTRY_COMPARE_WITH_TIMEOUT(engine->videoWidth(), width, timeoutMs);
        QCOMPARE(engine->videoWidth(), width);
        QCOMPARE(engine->videoHeight(), height);
        QVERIFY(!engine->isPlaying()); // opened paused
        QVERIFY(!engine->isCompleted());
        QVERIFY(engine->lastError().isEmpty());
    }

    void playingFollowsPauseNotSeeks() {
        auto engine = silentEngine();
        QSignalSpy playing(engine.get(), &PlaybackEngine::playingChanged);
        QVERIFY(openAndWait(*engine, videoFile, 0, true));
        QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), timeoutMs);
        QCOMPARE(playing.count(), 1);

        // Seeks while playing: the player goes through its seek and decode
        // states, but it is still playing all the time.
        for (qint64 target : {2000, 500, 1500}) {
            QVERIFY(seekAndWait(*engine, target));
            QVERIFY(engine->isPlaying());
        }
        QTest::qWait(200);
        QCOMPARE(playing.count(), 1);

        engine->pause();
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isPlaying(), timeoutMs);
        QCOMPARE(playing.count(), 2);
        const qint64 pausedAt = engine->position();
        QTest::qWait(300);
        QVERIFY(std::abs(engine->position() - pausedAt) <= 100);

        QVERIFY(seekAndWait(*engine, 700));
        QTest::qWait(100);
        QVERIFY(!engine->isPlaying());
        QCOMPARE(playing.count(), 2);

        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(engine->position() > 800, timeoutMs); // it moves on

        engine->stop();
        QVERIFY(!engine->isPlaying());
        QTest::qWait(200);
        QVERIFY(!engine->isPlaying());
    }

    void exactSeekFinishesAtTarget_data() {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QList<qint64>>("targets");
        QTest::newRow("paused, forward and back") << false << QList<qint64>{2000, 400, 2880};
        QTest::newRow("playing, forward and back") << true << QList<qint64>{1200, 2600, 100};
    }
    void exactSeekFinishesAtTarget() {
        QFETCH(bool, playing);
        QFETCH(QList<qint64>, targets);
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 0, playing));
        for (qint64 target : targets) {
            QSignalSpy restarted(engine.get(), &PlaybackEngine::playbackRestarted);
            engine->seek(target);
            // The position moves to the target at once; the seek is finished
            // only when playback restarts there.
            QCOMPARE(engine->position(), target);
            QVERIFY(engine->isSeeking());
            QVERIFY(restarted.wait(timeoutMs) || !restarted.isEmpty());
            const qint64 at = restarted.first().first().toLongLong();
            // The only key frame is at 0: a key-frame seek would land there.
            // While playing, the position may have moved on a little by the
            // time the restart is reported.
            const qint64 slack = playing ? 300 : frameMs;
            QVERIFY2(at >= target - frameMs && at <= target + slack,
                     qPrintable(QStringLiteral("target %1, restarted at %2").arg(target).arg(at)));
            QVERIFY(!engine->isSeeking());
            if (!playing) { // and it stays there
                QCOMPARE(engine->position(), at);
                QTest::qWait(150);
                QVERIFY2(std::abs(engine->position() - target) <= frameMs, qPrintable(QString::number(engine->position())));
            }
        }
    }

    // Reports mpv sent before it took a seek describe the old position: the
    // position stays on the target from seek() until playback restarts
    // there. (A panel reading the position between the two took the old
    // one, 0:00 for a seek asked while the file still opened.)
    void positionHoldsTheTargetUntilTheSeekLands_data() {
        QTest::addColumn<bool>("whileOpening");
        QTest::newRow("seek while the file opens, playing") << true;
        QTest::newRow("seek right after a pause while playing") << false;
    }
    void positionHoldsTheTargetUntilTheSeekLands() {
        QFETCH(bool, whileOpening);
        const qint64 target = 2400;
        auto engine = silentEngine();
        for (int round = 0; round < 8; ++round) {
            if (whileOpening) {
                engine->open(videoFile, 0, true);
            } else {
                QVERIFY(openAndWait(*engine, videoFile, 0, true));
                QTRY_VERIFY_WITH_TIMEOUT(engine->position() > 100, timeoutMs); // time-pos reports flow
            }
            QList<qint64> reported;
            bool landed = false;
            const auto c1 = connect(engine.get(), &PlaybackEngine::positionChanged, this, [&](qint64 ms) {
                if (!landed) reported << ms;
            });
            const auto c2 = connect(engine.get(), &PlaybackEngine::playbackRestarted, this, [&](qint64 ms) {
                if (std::abs(ms - target) <= frameMs) landed = true;
            });
            engine->pause();
            engine->seek(target);
            QCOMPARE(engine->position(), target);
            QTRY_VERIFY_WITH_TIMEOUT(landed, timeoutMs);
            disconnect(c1);
            disconnect(c2);
            for (const qint64 ms : std::as_const(reported))
                QVERIFY2(
                    std::abs(ms - target) <= frameMs,
                    qPrintable(
                        QStringLiteral("round %1: %2 ms reported before the seek to %3 landed").arg(round).arg(ms).arg(target)));
            QVERIFY(std::abs(engine->position() - target) <= frameMs);
        }
    }

    // A seek asked while an earlier one is on its way: mpv may begin the
    // earlier one before it has the later command. Until the later one has
    // landed, the position stays on its target and no restart is told at
    // the earlier one. (A position report of the earlier target after the
    // later seek moved an A-B repeat past B and started a paused player.)
    void aLaterSeekHoldsItsTargetWhileAnEarlierOneRuns() {
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile, 0, false));
        const qint64 first = 600;
        const qint64 second = 2200;
        for (int round = 0; round < 24; ++round) {
            QVERIFY(seekAndWait(*engine, 100));
            QList<qint64> reported;
            QList<qint64> restarts;
            bool asked = false;
            const auto c1 = connect(engine.get(), &PlaybackEngine::positionChanged, this, [&](qint64 ms) {
                if (asked) reported << ms;
            });
            const auto c2 = connect(engine.get(), &PlaybackEngine::playbackRestarted, this, [&](qint64 ms) {
                if (asked) restarts << ms;
            });
            engine->seek(first);
            // Spaced out differently each round, so that mpv begins the first
            // seek before, while or after it receives the second.
            QTest::qWait(round % 8);
            asked = true;
            engine->seek(second);
            QTRY_VERIFY_WITH_TIMEOUT(!restarts.isEmpty() && !engine->isSeeking(), timeoutMs);
            disconnect(c1);
            disconnect(c2);
            for (const QList<qint64>& told : {reported, restarts})
                for (const qint64 ms : told)
                    QVERIFY2(std::abs(ms - second) <= frameMs,
                             qPrintable(QStringLiteral("round %1: %2 ms told after the seek to %3")
                                            .arg(round)
                                            .arg(ms)
                                            .arg(second)));
            QVERIFY(std::abs(engine->position() - second) <= frameMs);
        }
    }

    void seekWhileOpeningMovesTheStart() {
        auto engine = silentEngine();
        QSignalSpy restarted(engine.get(), &PlaybackEngine::playbackRestarted);
        engine->open(videoFile, 0, false);
        engine->seek(2400); // before the file has loaded
        QTRY_VERIFY_WITH_TIMEOUT(!restarted.isEmpty() && !engine->isSeeking(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(engine->position() - 2400) <= frameMs, timeoutMs);
    }

    void speedIsApplied_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("minRate");
        QTest::addColumn<double>("maxRate");
        // Generous bounds: the machine may be busy; 1.0 lies outside both.
        QTest::newRow("0.2") << 0.2 << 0.05 << 0.6;
        QTest::newRow("4.0") << 4.0 << 1.8 << 6.0;
    }
    void speedIsApplied() {
        QFETCH(double, speed);
        QFETCH(double, minRate);
        QFETCH(double, maxRate);
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, videoFile));
        QSignalSpy changed(engine.get(), &PlaybackEngine::speedChanged);
        engine->setSpeed(speed);
        QTRY_COMPARE_WITH_TIMEOUT(engine->speed(), speed, timeoutMs); // as mpv reports it back
        QCOMPARE(changed.count(), 1);
        const double rate = playbackRate(*engine, 600);
        QVERIFY2(rate >= minRate && rate <= maxRate, qPrintable(QString::number(rate)));
    }

    // The sound itself, written by mpv's PCM output (faster than real time):
    // at 0.2 and 4.0 the tone lasts 1/speed as long, is never muted, and
    // keeps its pitch (time-stretched, not resampled: 440 Hz, not 88 or
    // 1760 Hz).
    void speedKeepsSoundAndPitch_data() {
        QTest::addColumn<double>("speed");
        QTest::newRow("0.2") << 0.2;
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("4.0") << 4.0;
    }
    void speedKeepsSoundAndPitch() {
        QFETCH(double, speed);
        constexpr int rate = 44100;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pcm = dir.filePath(QStringLiteral("out.raw"));
        {
            MpvEngine::Options options;
            options.videoOutput = false;
            options.extraOptions = {{"ao", "pcm"},
                                    {"ao-pcm-file", QFile::encodeName(pcm)},
                                    {"ao-pcm-waveheader", "no"},
                                    {"audio-format", "s16"},
                                    {"audio-channels", "mono"},
                                    {"audio-samplerate", QByteArray::number(rate)}};
            MpvEngine engine(options);
            engine.setSpeed(speed);
            QTRY_COMPARE_WITH_TIMEOUT(engine.speed(), speed, timeoutMs);
            engine.open(audioFile, 0, true);
            QTRY_VERIFY_WITH_TIMEOUT(engine.isCompleted(), 2 * timeoutMs);
        } // destroying the engine closes the file
        QFile file(pcm);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
        const qsizetype count = bytes.size() / 2;
        const double seconds = double(count) / rate;
        const double expected = 2.0 / speed;
        QVERIFY2(std::abs(seconds - expected) <= 0.15 * expected + 0.1,
                 qPrintable(QStringLiteral("%1 s of sound, expected %2 s").arg(seconds).arg(expected)));

        // Leave out the filter's ramps at both ends; look at 50 ms blocks.
        const qsizetype block = rate / 20;
        const qsizetype from = count / 10;
        const qsizetype to = count - count / 10;
        int crossings = 0;
        for (qsizetype b = from; b + block <= to; b += block) {
            double energy = 0;
            for (qsizetype i = b; i < b + block; ++i) {
                energy += double(samples[i]) * samples[i];
                if (i > from && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
            }
            const double rms = std::sqrt(energy / double(block));
            QVERIFY2(rms > 500, qPrintable(QStringLiteral("silent at %1 s: rms %2").arg(double(b) / rate).arg(rms)));
        }
        const double hz = crossings / 2.0 / (double(to - from) / rate);
        QVERIFY2(hz > 400 && hz < 480, qPrintable(QStringLiteral("pitch %1 Hz").arg(hz)));
    }

    void volumeIsClampedAndApplied_data() {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("applied");
        QTest::newRow("35") << 35.0 << 35.0;
        QTest::newRow("55.5") << 55.5 << 55.5;
        QTest::newRow("above 100") << 150.0 << 100.0;
        QTest::newRow("below 0") << -5.0 << 0.0;
    }
    void volumeIsClampedAndApplied() {
        QFETCH(double, asked);
        QFETCH(double, applied);
        auto engine = silentEngine();
        QVERIFY(openAndWait(*engine, audioFile));
        if (applied == 100.0) engine->setVolume(50); // start from elsewhere so a change is seen
        QTRY_COMPARE_WITH_TIMEOUT(engine->volume(), applied == 100.0 ? 50.0 : 100.0, timeoutMs);
        engine->setVolume(asked);
        QTRY_COMPARE_WITH_TIMEOUT(engine->volume(), applied, timeoutMs);
    }

    void completedAtTheEnd() {
        auto engine = silentEngine();
        QSignalSpy completed(engine.get(), &PlaybackEngine::completedChanged);
        QVERIFY(openAndWait(*engine, videoFile, 2300, true));
        engine->setSpeed(2.0);
        QVERIFY(completed.wait(timeoutMs) || !completed.isEmpty());
        QCOMPARE(completed.first().first().toBool(), true);
        QVERIFY(engine->isCompleted());
        // It stays on the last frame, paused, so the end can be handled.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isPlaying(), timeoutMs);
        QVERIFY2(engine->position() >= 2900, qPrintable(QString::number(engine->position())));
        QVERIFY(!engine->source().isEmpty());

        QVERIFY(seekAndWait(*engine, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isCompleted(), timeoutMs);
        engine->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), timeoutMs);
    }

    void loopPointsWrapInsideMpv_data() {
        QTest::addColumn<qint64>("a");
        QTest::addColumn<qint64>("b"); // past the end (3.0 s): the end of the file wraps
        QTest::newRow("B inside the file") << qint64(1000) << qint64(1600);
        QTest::newRow("B past the end") << qint64(2300) << qint64(5000);
    }
    void loopPointsWrapInsideMpv() {
        QFETCH(qint64, a);
        QFETCH(qint64, b);
        auto engine = silentEngine();
        QVERIFY(engine->handlesAbLoop());
        engine->setAbLoop(a, b);
        QVERIFY(openAndWait(*engine, videoFile, a - 200, true));
        QTRY_VERIFY_WITH_TIMEOUT(engine->abLoopA() == a && engine->abLoopB() == b, timeoutMs);
        QSignalSpy wraps(engine.get(), &PlaybackEngine::abLoopWrapped);
        QList<qint64> positions;
        connect(engine.get(), &PlaybackEngine::positionChanged, engine.get(), [&](qint64 ms) { positions << ms; });
        QVERIFY(QTest::qWaitFor([&] { return wraps.count() >= 2; }, timeoutMs));
        const qint64 end = std::min<qint64>(b, 3000);
        for (const qint64 p : std::as_const(positions))
            QVERIFY2(p >= a - 200 && p < end, qPrintable(QString::number(p)));
        QVERIFY(!engine->isCompleted());
        QVERIFY(engine->isPlaying());

        // A seek of ours is no wrap, also before A.
        wraps.clear();
        QVERIFY(seekAndWait(*engine, a - 100));
        QVERIFY(seekAndWait(*engine, a + 100));
        QCOMPARE(wraps.count(), 0);

        engine->setAbLoop(std::nullopt, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->abLoopA() && !engine->abLoopB(), timeoutMs);
    }

    void missingFileReportsAnError() {
        auto engine = silentEngine();
        QSignalSpy errors(engine.get(), &PlaybackEngine::errorOccurred);
        const QString missing = QStringLiteral("/nonexistent/tavlo/missing.mp4");
        engine->open(missing, 0, true);
        QVERIFY(errors.wait(timeoutMs) || !errors.isEmpty());
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.first().first().toString().contains(missing), qPrintable(errors.first().first().toString()));
        QCOMPARE(engine->lastError(), errors.first().first().toString());
        QVERIFY(!engine->isPlaying());
        QTest::qWait(200);
        QVERIFY(!engine->isPlaying());
    }

    // The failure of a file still waits in the event queue when the next
    // file is opened: it must not be taken for the new file's.
    void staleFailureOfPreviousFileIsIgnored() {
        auto engine = silentEngine();
        QSignalSpy errors(engine.get(), &PlaybackEngine::errorOccurred);
        QSignalSpy loaded(engine.get(), &PlaybackEngine::fileLoaded);
        engine->open(QStringLiteral("/nonexistent/tavlo/missing.mp4"), 0, true);
        QThread::msleep(500); // mpv fails the file; its events wait for the loop
        engine->open(videoFile, 0, true);
        QVERIFY(loaded.wait(timeoutMs) || !loaded.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(engine->position() > 200, timeoutMs);
        for (const auto& e : errors)
            QVERIFY2(!e.first().toString().contains(videoFile), qPrintable(e.first().toString()));
        QVERIFY(engine->isPlaying());
    }

    void destroyedDuringPlayback_data() {
        QTest::addColumn<bool>("fromHandler");
        QTest::newRow("deleted with reports queued") << false;
        QTest::newRow("deleteLater from its own position report") << true;
    }
    void destroyedDuringPlayback() {
        QFETCH(bool, fromHandler);
        auto owned = silentEngine();
        QPointer<MpvEngine> engine = owned.get();
        QVERIFY(openAndWait(*engine, videoFile, 0, true));
        engine->setSpeed(4.0);
        int reportsAfterDeath = 0;
        QObject witness;
        connect(engine, &PlaybackEngine::positionChanged, &witness, [&] {
            if (!engine) ++reportsAfterDeath;
        });
        if (fromHandler) {
            connect(engine, &PlaybackEngine::positionChanged, engine, [&] { engine->deleteLater(); });
            owned.release();
            QTRY_VERIFY_WITH_TIMEOUT(engine.isNull(), timeoutMs);
        } else {
            engine->seek(1000);
            QThread::msleep(300); // let mpv queue reports (and wakeups) for the loop
            owned.reset();
            QVERIFY(engine.isNull());
        }
        QTest::qWait(500); // queued wakeups and reports arrive for a dead engine
        QCOMPARE(reportsAfterDeath, 0);
    }

    void commandsBeforeOpenAreHarmless() {
        auto engine = silentEngine();
        QSignalSpy errors(engine.get(), &PlaybackEngine::errorOccurred);
        engine->play();
        engine->seek(1000);
        engine->pause();
        engine->stop();
        engine->setNamedProperty(QStringLiteral("hwdec"), QStringLiteral("auto-safe"));
        QTest::qWait(200);
        QVERIFY(!engine->isPlaying());
        QCOMPARE(engine->position(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(openAndWait(*engine, videoFile, 1000, true));
        QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), timeoutMs);
    }
};

QTEST_GUILESS_MAIN(TstMpvEngine)
#include "tst_mpv_engine.moc"
