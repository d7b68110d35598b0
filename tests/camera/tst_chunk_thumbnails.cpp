// Take thumbnails with the real hidden libmpv player on generated takes:
// one job at a time, a JPEG next to the take, at once when it exists, none
// for a missing take or one outside the recordings folder, and every player
// destroyed whichever way its job ends; the provider's answers per run.

#include "log_capture.h"
#include "test_media.h"

#include "core/db/app_database.h"
#include "features/camera/chunk_thumbnails.h"
#include "features/player/engine/mpv_engine.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tavlo::camera::ChunkThumbnailProvider;
using tavlo::camera::ChunkThumbnails;
using tavlo::player::PlaybackEngine;

namespace {

// Asks ChunkThumbnails for pictures of takes copied from two generated clips and watches the
// players it makes on the way. A test hands the recordings folder and a player factory to a
// ChunkThumbnails of its own, calls get() and blocks on the future through wait(). Most factories
// report to a PlayerCount, which rises when a player is made and falls on QObject::destroyed, so a
// leaked player keeps the count above zero. The clips are made once in initTestCase() and the
// folder is shared, so tests use different take names.
template <class T> T wait(QFuture<T> f) {
    return tavlo::db::await(std::move(f));
}

/// Counts the players alive and the most alive at once.
struct PlayerCount {
    int made = 0;
    int alive = 0;
    int mostAlive = 0;
    // The peak is taken after the increment, so a second player born while one lives makes
    // mostAlive 2. Nothing here lowers alive: whoever makes the player has to connect its
    // destroyed signal for that.
    void born() {
        ++made;
        mostAlive = std::max(mostAlive, ++alive);
    }
};

/// The real hidden player, counted.
ChunkThumbnails::PlayerFactory countedMpv(PlayerCount& count) {
    // The factory and the destroyed handler both hold count by reference, so the PlayerCount has
    // to outlive the factory and the players it made.
    return [&count]() -> PlaybackEngine* {
        tavlo::player::MpvEngine::Options options;
        options.videoOutput = false;
        options.audioOutput = false;
        auto* engine = new tavlo::player::MpvEngine(options);
        count.born();
        // destroyed comes from the QObject destructor, so alive falls when the player is really
        // gone, not when its deletion is merely asked for.
        QObject::connect(engine, &QObject::destroyed, [&count] { --count.alive; });
        return engine;
    };
}

/// A player that never answers (a take that hangs the decoder).
class StalledPlayer final : public PlaybackEngine {
public:
    // Returns without emitting a signal, neither loaded nor failed, which leaves the job to its
    // open timeout.
    void open(const QString&, qint64, bool) override {}
    void play() override {}
    void pause() override {}
    void seek(qint64) override {}
    void setSpeed(double) override {}
    void setVolume(double) override {}
    void stop() override {}
    void setNamedProperty(const QString&, const QString&) override {}
};

} // namespace

class TestChunkThumbnails : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // The folder pictures may be made in. The clips lie beside it in dir_, so clipA_ itself serves
    // as a path outside.
    QString recordings_;
    QString clipA_;
    QString clipB_;

    QString take(const QString& name, const QString& clip) {
        const QString path = recordings_ + QLatin1Char('/') + name;
        // QFile::copy does not overwrite, so an older take has to go first. Its picture has to go
        // too, or get() would answer with that one and make no player. Both rows of
        // everyPlayerIsDestroyedOnFailure reuse rec_after.mp4, for example.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral(".jpg"));
        QFile::copy(clip, path);
        return path;
    }

private slots:
    void initTestCase() {
        // Comes before any engine is made. A failure in initTestCase() makes Qt Test skip the test
        // functions.
        QVERIFY(tavlo::player::MpvEngine::loadLibrary());
        recordings_ = dir_.filePath(QStringLiteral("recordings"));
        QVERIFY(QDir().mkpath(recordings_));
        clipA_ = dir_.filePath(QStringLiteral("a.mp4"));
        clipB_ = dir_.filePath(QStringLiteral("b.mp4"));
        QString error;
        // The two clips differ in shape: 320 x 240 is bound by the height of the 192 x 108 box,
        // 640 x 360 fills it exactly.
        QVERIFY2(tavlo::testmedia::makeClip(clipA_, {.size = {320, 240}, .seconds = 2, .fastPreset = true}, &error),
                 qPrintable(error));
        QVERIFY2(tavlo::testmedia::makeClip(clipB_, {.size = {640, 360}, .seconds = 1, .fastPreset = true}, &error),
                 qPrintable(error));
    }

    void aTakeGetsAJpegNextToIt() {
        PlayerCount count;
        ChunkThumbnails thumbs(recordings_, countedMpv(count));
        const QString path = take(QStringLiteral("rec_1.mp4"), clipA_);
        const auto result = wait(thumbs.get(path));
        QCOMPARE(result, std::optional<QString>(path + QStringLiteral(".jpg")));
        QImage image;
        QVERIFY(image.load(*result, "JPG"));
        // Scaled down to fit 192 x 108, keeping the take's shape.
        QCOMPARE(image.size(), QSize(144, 108));
        QCOMPARE(count.made, 1);
        // Retried, because the answer may arrive before the player has been destroyed.
        QTRY_COMPARE(count.alive, 0);
    }

    void requestsRunOneAfterTheOther() {
        PlayerCount count;
        ChunkThumbnails thumbs(recordings_, countedMpv(count));
        const QString a = take(QStringLiteral("rec_2.mp4"), clipA_);
        const QString b = take(QStringLiteral("rec_3.mp4"), clipB_);
        auto first = thumbs.get(a);
        auto second = thumbs.get(b);
        // The test has not waited on anything yet, so the first player was made within get()
        // itself, and the running job counts as pending along with the waiting one.
        QCOMPARE(thumbs.pendingJobs(), 2);
        QCOMPARE(count.made, 1); // the second waits its turn
        // Waiting on the second future only, then finding the first one finished, shows that the
        // jobs ran in the order asked.
        QCOMPARE(wait(second), std::optional<QString>(b + QStringLiteral(".jpg")));
        QVERIFY(first.isFinished());
        QCOMPARE(first.result(), std::optional<QString>(a + QStringLiteral(".jpg")));
        QCOMPARE(count.made, 2);
        // Two players made with a peak of 1 means the first was destroyed before the second was
        // created, not just done with its work.
        QCOMPARE(count.mostAlive, 1);
        QTRY_COMPARE(count.alive, 0);
        QVERIFY(QImage(b + QStringLiteral(".jpg")).width() == 192);
    }

    void anExistingThumbnailIsTheAnswerAtOnce() {
        PlayerCount count;
        ChunkThumbnails thumbs(recordings_, countedMpv(count));
        const QString path = take(QStringLiteral("rec_4.mp4"), clipA_);
        // Left empty on purpose of the check: the file's existence decides, its contents are not
        // looked at.
        QFile jpg(path + QStringLiteral(".jpg"));
        QVERIFY(jpg.open(QIODevice::WriteOnly));
        jpg.close();
        // A job for another take is running: the existing one does not queue behind it.
        auto running = thumbs.get(take(QStringLiteral("rec_5.mp4"), clipA_));
        auto known = thumbs.get(path);
        QVERIFY(known.isFinished());
        QCOMPARE(known.result(), std::optional<QString>(path + QStringLiteral(".jpg")));
        // Only the running job is pending; the request answered from disk added neither a job nor
        // a player.
        QCOMPARE(thumbs.pendingJobs(), 1);
        QCOMPARE(count.made, 1);
        wait(running);
    }

    void noThumbnailWithoutAPlayer_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("the take was deleted") << "missing";
        QTest::newRow("outside the recordings folder") << "outside";
        QTest::newRow("through .. out of the folder") << "dotdot";
    }
    void noThumbnailWithoutAPlayer() {
        QFETCH(QString, where);
        PlayerCount count;
        ChunkThumbnails thumbs(recordings_, countedMpv(count));
        QString path;
        if (where == "missing") path = recordings_ + QStringLiteral("/gone.mp4");
        if (where == "outside") path = clipA_;
        // This names clipB_, which exists, and its text still begins with the recordings folder. A
        // plain prefix check would accept it, so the path has to be resolved before it is
        // compared.
        if (where == "dotdot") path = recordings_ + QStringLiteral("/../b.mp4");
        QCOMPARE(wait(thumbs.get(path)), std::optional<QString>());
        // The refusal comes before the factory is called, so there is no player to clean up.
        QCOMPARE(count.made, 0);
        QVERIFY(!QFile::exists(path + QStringLiteral(".jpg")));
    }

    void everyPlayerIsDestroyedOnFailure_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("not a video") << "garbage";
        QTest::newRow("the player never answers") << "stalled";
    }
    void everyPlayerIsDestroyedOnFailure() {
        QFETCH(QString, kind);
        PlayerCount count;
        tavlo::testing::LogCapture log;
        const bool stalled = kind == "stalled";
        const ChunkThumbnails::PlayerFactory mpv = countedMpv(count);
        ChunkThumbnails thumbs(
            recordings_,
            [&]() -> PlaybackEngine* {
                // In the stalled row only the first player hangs; once one has been made, the next
                // take gets a real one and can succeed. In the garbage row both players are real.
                if (!stalled || count.made > 0) return mpv();
                // Counted by hand, since countedMpv() counts only the players it makes itself.
                count.born();
                auto* p = new StalledPlayer;
                QObject::connect(p, &QObject::destroyed, [&count] { --count.alive; });
                return p;
            },
            tavlo::camera::ThumbnailTimings{.openTimeoutMs = 300});
        QString bad = recordings_ + QStringLiteral("/rec_bad.mp4");
        if (stalled) {
            bad = take(QStringLiteral("rec_stall.mp4"), clipA_);
        } else {
            // The inner scope closes the file, so all 4096 bytes are written out before get()
            // reads the take.
            QFile f(bad);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'x'));
        }
        const QString good = take(QStringLiteral("rec_after.mp4"), clipB_);
        auto failed = thumbs.get(bad);
        auto next = thumbs.get(good);
        QCOMPARE(wait(failed), std::optional<QString>());
        QVERIFY(!QFile::exists(bad + QStringLiteral(".jpg")));
        // Exactly one log line per failed take, with the path and a colon straight after the
        // prefix.
        QCOMPARE(log.linesStartingWith(QStringLiteral("[ChunkThumb] failed for ") + bad + QLatin1Char(':')).size(), 1);
        // The queue goes on after a failure.
        QCOMPARE(wait(next), std::optional<QString>(good + QStringLiteral(".jpg")));
        // One player per job: the failed take is not tried again with another one.
        QCOMPARE(count.made, 2);
        QCOMPARE(count.mostAlive, 1);
        QTRY_COMPARE(count.alive, 0);
    }

    // The take is deleted (as deleteChunk does: the take, then its picture
    // if there is one) once the hidden player has it open.
    void aTakeDeletedWhileItsPictureIsMadeLeavesNone() {
        const QString path = take(QStringLiteral("rec_deleted.mp4"), clipA_);
        const QString after = take(QStringLiteral("rec_kept.mp4"), clipB_);
        int made = 0;
        int deletes = 0;
        ChunkThumbnails thumbs(recordings_, [&]() -> PlaybackEngine* {
            tavlo::player::MpvEngine::Options options;
            options.videoOutput = false;
            options.audioOutput = false;
            auto* engine = new tavlo::player::MpvEngine(options);
            // Only the first player gets the deleting handler, so the second take keeps its file
            // and can show that the queue moves on.
            if (made++ == 0)
                QObject::connect(engine, &PlaybackEngine::fileLoaded, engine, [&deletes, path] {
                    QFile::remove(path);
                    QFile::remove(path + QStringLiteral(".jpg"));
                    ++deletes;
                });
            return engine;
        });
        auto deleted = thumbs.get(path);
        auto kept = thumbs.get(after);
        QCOMPARE(wait(deleted), std::optional<QString>());
        // Proves that the take did load and was deleted by the handler; without this an empty
        // answer could just as well come from a failed open.
        QCOMPARE(deletes, 1);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!QFile::exists(path + QStringLiteral(".jpg")));
        // The queue goes on.
        QCOMPARE(wait(kept), std::optional<QString>(after + QStringLiteral(".jpg")));
        // Checked again after the next job, in case the picture of the deleted take was written
        // late.
        QVERIFY(!QFile::exists(path + QStringLiteral(".jpg")));
    }

    // thumbnailFor() answers at once, with an empty string while nothing is known, and starts the
    // request behind it. revisionChanged tells the caller to ask again.
    void theProviderAsksOnceARun() {
        PlayerCount count;
        ChunkThumbnails thumbs(recordings_, countedMpv(count));
        ChunkThumbnailProvider provider(&thumbs);
        const QString path = take(QStringLiteral("rec_6.mp4"), clipA_);
        const QString bad = recordings_ + QStringLiteral("/rec_7.mp4");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a take");
        f.close();
        QSignalSpy revisions(&provider, &ChunkThumbnailProvider::revisionChanged);
        // Unknown at first: the strip shows its icon until the answer comes.
        QCOMPARE(provider.thumbnailFor(path), QString());
        QCOMPARE(provider.thumbnailFor(bad), QString());
        // One revision per answer, the failed one included. The long limit leaves time for two
        // real players to run in turn.
        QTRY_COMPARE_WITH_TIMEOUT(revisions.count(), 2, 20000);
        // The provider gives a file URL as text, where get() gives a plain path.
        QCOMPARE(provider.thumbnailFor(path), QUrl::fromLocalFile(path + QStringLiteral(".jpg")).toString());
        // The failed one stays none for the run, and nothing is tried again.
        QCOMPARE(provider.thumbnailFor(bad), QString());
        // Two takes and two players although each take was asked for twice; the empty queue below
        // shows that the repeated question started nothing either.
        QCOMPARE(count.made, 2);
        QCOMPARE(thumbs.pendingJobs(), 0);
    }
};

QTEST_GUILESS_MAIN(TestChunkThumbnails)
#include "tst_chunk_thumbnails.moc"
