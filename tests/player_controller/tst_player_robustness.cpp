// The player where files and the disk fail it: items that cannot be played
// (the message, the way on in a queue, a queue of nothing playable), a video
// that opens while every write fails, and the end of an item meeting a pause
// and a play at random moments, many times, on the real libmpv.

#include "features/settings/providers/settings_keys.h"
#include "player_test_support.h"

#include "../support/small_mount.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>

using namespace playertest;
using tavlo::player::LoopMode;
using tavlo::player::PlaybackEngine;
namespace keys = tavlo::settings::keys;

Q_DECLARE_METATYPE(tavlo::player::LoopMode)

namespace {

const tavlo::player::PlayerTimings quickSkip{.unplayableSkip = std::chrono::milliseconds(300)};

/// The unplayable fixture `kind` made in `dir`; answers its path.
QString makeUnplayable(const QTemporaryDir& dir, const QString& kind) {
    const QString path = dir.filePath(kind + QStringLiteral(".mp4"));
    QFile out(path);
    if (kind == QLatin1String("deleted")) return path; // the row stays, the file has gone
    if (!out.open(QIODevice::WriteOnly)) return {};
    if (kind == QLatin1String("text")) {
        out.write("These are the steps of the dance, written down, not filmed.\n");
    } else if (kind == QLatin1String("truncated")) {
        // The clip's boxes without its index (moov), cut off halfway: what
        // a copy broken off before the index was written leaves.
        QFile whole(videoFile);
        if (!whole.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = whole.readAll();
        QByteArray kept;
        for (qsizetype at = 0; at + 8 <= bytes.size();) {
            const quint32 size = qFromBigEndian<quint32>(bytes.constData() + at);
            if (size < 8) break;
            if (bytes.mid(at + 4, 4) != "moov") kept += bytes.mid(at, size);
            at += size;
        }
        out.write(kept.left(kept.size() / 2));
    }
    return path; // "empty": zero bytes
}

/// Waits until the engine has been playing for a while past `fromMs`.
bool playsOn(Rig& rig, qint64 fromMs, int timeoutMs) {
    return QTest::qWaitFor([&] { return rig.c().state().isPlaying() && rig.engine().position() > fromMs + 150; }, timeoutMs);
}

} // namespace

class TstPlayerRobustness : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
    }

    void unplayableItems_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("zero bytes") << "empty";
        QTest::newRow("text renamed .mp4") << "text";
        QTest::newRow("truncated, no index") << "truncated";
        QTest::newRow("deleted after intake") << "deleted";
    }
    void unplayableItems() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString bad = makeUnplayable(dir, kind);
        QVERIFY(!bad.isEmpty());
        Rig rig(quickSkip);
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        const qint64 badId = addLocalVideo(*rig.db, QStringLiteral("bad"), bad);
        const qint64 goodId = addLocalVideo(*rig.db, QStringLiteral("good"), videoFile);
        addToPlaylist(*rig.db, playlist, badId, 0);
        addToPlaylist(*rig.db, playlist, goodId, 1);
        rig.make();
        QSignalSpy errors(&rig.c(), &PlayerController::playErrorChanged);
        rig.load(playlist, badId);

        // The message names the file; play does nothing while it shows.
        QTRY_COMPARE_WITH_TIMEOUT(rig.c().playError(), QFileInfo(bad).fileName(), timeoutMs);
        QCOMPARE(rig.c().currentIndex(), 0);
        wait(rig.c().play());
        wait(rig.c().togglePlay());
        QVERIFY(!rig.c().state().isPlaying());

        // Then the queue moves on to the next item, which plays.
        QTRY_COMPARE_WITH_TIMEOUT(rig.c().currentIndex(), 1, timeoutMs);
        QVERIFY(rig.c().playError().isEmpty());
        QVERIFY(playsOn(rig, 0, timeoutMs));
        QVERIFY(errors.count() >= 2); // shown, then gone
    }

    void aQueueOfNothingPlayableStops_data() {
        QTest::addColumn<LoopMode>("mode");
        QTest::newRow("loop all") << LoopMode::all;
        QTest::newRow("loop one") << LoopMode::one;
    }
    void aQueueOfNothingPlayableStops() {
        QFETCH(LoopMode, mode);
        QTemporaryDir dir;
        Rig rig(quickSkip);
        putSetting(*rig.db, keys::loopMode, tavlo::player::loopModeName(mode));
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        QList<qint64> ids;
        for (const QString kind : {QStringLiteral("empty"), QStringLiteral("text"), QStringLiteral("deleted")}) {
            ids << addLocalVideo(*rig.db, kind, makeUnplayable(dir, kind));
            addToPlaylist(*rig.db, playlist, ids.last(), ids.size());
        }
        rig.make();
        QSignalSpy index(&rig.c(), &PlayerController::currentIndexChanged);
        rig.load(playlist, ids.first());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.c().playError().isEmpty(), timeoutMs);
        // Each item is tried at most once, then the message stays.
        const int tries = mode == LoopMode::all ? 3 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(rig.c().currentIndex(), tries - 1, timeoutMs);
        QTest::qWait(4 * 300 + 500);
        QCOMPARE(rig.c().currentIndex(), tries - 1);
        QVERIFY(index.count() <= tries);
        QVERIFY(!rig.c().playError().isEmpty());
        QVERIFY(!rig.c().state().isPlaying());

        // The page stays usable: next still moves by hand.
        wait(rig.c().next());
        QCOMPARE(rig.c().currentIndex(), tries % 3);
    }

    void aVideoOpensAndPlaysWhileWritesFail() {
        tavlo::testmount::SmallMount mount(2048);
        if (!mount.ok()) QSKIP(qPrintable(mount.error()));
        // The database lives on the small disk; its tables exist, then the disk fills.
        auto db = std::make_unique<AppDatabase>(mount.filePath(QStringLiteral("stelvan.sqlite")));
        Rig rig;
        rig.services.database = db.get();
        const qint64 id = addLocalVideo(*db, QStringLiteral("lesson"), videoFile);
        putSetting(*db, keys::resumeEnabled, QStringLiteral("true"));
        mount.fill();
        rig.make();
        QSignalSpy saveFailed(&rig.c(), &PlayerController::saveFailed);

        // Opening writes where the video was left; the write fails, the video plays.
        rig.load(std::nullopt, id);
        QVERIFY(playsOn(rig, 0, timeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(saveFailed.count(), 1, timeoutMs);
        QCOMPARE(saveFailed.first().first().toString(), QStringLiteral("保存できませんでした"));

        // Every later change writes again and fails again: said only once.
        wait(rig.c().toggleMirror());
        wait(rig.c().setSpeed(1.5));
        settle(*db);
        QCOMPARE(saveFailed.count(), 1);
        QVERIFY(rig.c().state().mirrored());
        QVERIFY(rig.c().state().isPlaying());

        // Room again: the next change is stored.
        QVERIFY(QFile::remove(mount.filePath(QStringLiteral(".filler"))));
        wait(rig.c().rotateQuarter());
        QCOMPARE(videoState(*db, id)->rotation, 1);
    }

    // A queue of two with loop "ぜんぶ": seek into the last second, pause,
    // play. Whatever the moments, the next item starts and plays.
    void theNextItemNeverFreezes() {
        Rig rig;
        const qint64 playlist = addPlaylist(*rig.db, QStringLiteral("list"));
        const QList<qint64> ids{addLocalVideo(*rig.db, QStringLiteral("one"), videoFile),
                                addLocalVideo(*rig.db, QStringLiteral("two"), videoFile)};
        addToPlaylist(*rig.db, playlist, ids[0], 0);
        addToPlaylist(*rig.db, playlist, ids[1], 1);
        putSetting(*rig.db, keys::loopMode, tavlo::player::loopModeName(LoopMode::all));
        rig.make();
        QVERIFY(rig.loadStarted(playlist, ids[0]));
        // What the engine reported in the round, for the message of a failure.
        QStringList log;
        QElapsedTimer clock;
        clock.start();
        auto note = [&](const QString& what) { log << QStringLiteral("%1 ms %2").arg(clock.elapsed()).arg(what); };
        QObject watcher; // goes before the log it writes to
        PlaybackEngine* engine = &rig.engine();
        connect(engine, &PlaybackEngine::playingChanged, &watcher, [&](bool on) { note(on ? "playing" : "paused"); });
        connect(engine, &PlaybackEngine::completedChanged, &watcher, [&](bool on) { note(on ? "completed" : "not completed"); });
        connect(engine, &PlaybackEngine::fileLoaded, &watcher, [&] { note("file loaded"); });
        connect(engine, &PlaybackEngine::playbackRestarted, &watcher,
                [&](qint64 ms) { note(QStringLiteral("restarted at %1").arg(ms)); });
        connect(&rig.c(), &PlayerController::currentIndexChanged, &watcher,
                [&] { note(QStringLiteral("index %1").arg(rig.c().currentIndex())); });
        const quint32 seed = qEnvironmentVariableIsSet("TAVLO_TEST_SEED")
                                 ? quint32(qEnvironmentVariableIntValue("TAVLO_TEST_SEED"))
                                 : QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        for (int round = 0; round < 50; ++round) {
            const int index = rig.c().currentIndex();
            QVERIFY(QTest::qWaitFor([&] { return rig.engine().duration() > 0 && rig.c().state().isPlaying(); }, timeoutMs));
            const int before = random.bounded(30, 700);
            const int afterSeek = random.bounded(0, 250);
            const int afterPause = random.bounded(0, 150);
            const QString moments = QStringLiteral("round %1 (seed %2): seek to %3 ms before the end, pause after %4 ms, "
                                                   "play after %5 ms")
                                        .arg(round)
                                        .arg(seed)
                                        .arg(before)
                                        .arg(afterSeek)
                                        .arg(afterPause);
            log.clear();
            clock.restart();
            note(QStringLiteral("seek, position %1").arg(rig.engine().position()));
            wait(rig.c().seekTo(rig.engine().duration() - before));
            QTest::qWait(afterSeek);
            note("pause");
            wait(rig.c().pause());
            QTest::qWait(afterPause);
            note("play");
            wait(rig.c().play());
            const bool next = QTest::qWaitFor(
                [&] {
                    return rig.c().currentIndex() != index && rig.c().state().isPlaying() && rig.engine().position() > 150 &&
                           rig.engine().position() < 2500;
                },
                timeoutMs);
            QVERIFY2(next, qPrintable(moments +
                                      QStringLiteral(": stuck at index %1, %2 ms, %3")
                                          .arg(rig.c().currentIndex())
                                          .arg(rig.engine().position())
                                          .arg(rig.c().state().isPlaying() ? "playing" : "paused") +
                                      QStringLiteral("\n  ") + log.join(QStringLiteral("\n  "))));
        }
    }
};

QTEST_GUILESS_MAIN(TstPlayerRobustness)
#include "tst_player_robustness.moc"
