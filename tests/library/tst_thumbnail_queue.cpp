// The thumbnail queue with the real libmpv: a JPEG for a video, none for a
// file without a picture, failures logged and swallowed, one job at a time.

#include "library_test_support.h"

#include "features/library/library_repository.h"

#include <QImage>
#include <QImageReader>

#include <clocale>

using namespace tavlo;
using namespace tavlo::test;
using library::LibraryRepository;

namespace {

QString fixture(const QString& name) {
    // The macro has to be a string literal, since it is joined to the slash at compile time.
    return QStringLiteral(TAVLO_LIBRARY_TEST_DATA "/") + name;
}

/// One second of 8 kHz mono silence as a WAV file: playable, no picture.
QByteArray silentWav() {
    // 8000 samples at 8000 Hz make one second; at two bytes each the sound data is 16000 bytes.
    const quint32 samples = 8000;
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    // WAV numbers are little-endian, while QDataStream writes big-endian by default.
    s.setByteOrder(QDataStream::LittleEndian);
    // Raw writes keep the tags bare; streaming a C string with << would put a length in front.
    s.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus 16000 gives 16036.
    s << quint32(36 + samples * 2);
    s.writeRawData("WAVEfmt ", 8);
    // In order: chunk size 16, PCM, one channel, sample rate, 8000 * 2 = 16000 bytes per second, 2
    // bytes per frame, 16 bits per sample.
    s << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    s.writeRawData("data", 4);
    s << quint32(samples * 2);
    // Appended behind the stream's back, which works because the stream writes nothing afterwards.
    // Zero is silence in 16-bit PCM.
    out.append(QByteArray(samples * 2, '\0'));
    return out;
}

} // namespace

// Each test gets its own database, push recorder and repository from init(). The repository holds
// raw pointers to the other two, so it is built last and destroyed first. Tests queue jobs, wait
// for the queue's tail, then check the log, the thumbnail file and the video row.
class TstThumbnailQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<TestLibraryDb> t;
    std::unique_ptr<RecordingPushService> push;
    std::unique_ptr<LibraryRepository> repo;

    // Where a job is expected to put its picture: for id 7, thumbnails/7.jpg in the support
    // directory.
    QString thumb(qint64 id) const { return t->supportDir() + QStringLiteral("/thumbnails/%1.jpg").arg(id); }
    /// A video row for a copy of the fixture clip.
    qint64 clipVideo(const QString& name) {
        const QString path = t->dir.filePath(name);
        // QFile::copy does not overwrite, so names must differ within one test.
        QFile::copy(fixture(QStringLiteral("clip.mp4")), path);
        return t->addVideo(name, path);
    }

private slots:
    void initTestCase() {
        // Set here rather than before main() because on Unix the Qt application object applies the
        // environment's locale when it is created.
        std::setlocale(LC_NUMERIC, "C"); // libmpv insists on it
        QVERIFY(QFile::exists(fixture(QStringLiteral("clip.mp4"))));
    }
    void init() {
        t = std::make_unique<TestLibraryDb>();
        push = std::make_unique<RecordingPushService>(t->db.get());
        repo = std::make_unique<LibraryRepository>(t->db.get(), push.get(), t->supportDir());
    }
    void cleanup() {
        // A test that stopped early may leave jobs queued, and they use the repository and
        // database destroyed next.
        await(repo->thumbnailQueueTail());
        repo.reset();
        push.reset();
        t.reset();
    }

    void videoGetsAJpeg() {
        ThumbnailLog log;
        const qint64 id = clipVideo(QStringLiteral("clip.mp4"));
        // An old timestamp, 1000 seconds after the epoch, makes the job's own update of the column
        // visible below.
        t->exec(QStringLiteral("UPDATE videos SET updated_at = 1000 WHERE id = ?"), {id});
        const QString path = *t->video(id)->filePath;
        repo->_enqueueThumbnail(path, id);
        // Returns at once: the job has not started yet.
        QCOMPARE(log.lines, QStringList{QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(id).arg(path)});
        await(repo->thumbnailQueueTail());

        QImageReader reader(thumb(id));
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(320, 240)); // the 4:3 clip fills the frame
        // testsrc draws colour bars on top: the picture is not one flat colour.
        QVERIFY(image.pixelColor(10, 10) != image.pixelColor(310, 10));

        const auto row = *t->video(id);
        QCOMPARE(row.thumbnailPath, std::optional<QString>(thumb(id)));
        QVERIFY(row.updatedAt.toSecsSinceEpoch() > 1000);
        // Storing a thumbnail is a local matter: no push call may come of it.
        QVERIFY(push->calls.isEmpty());

        // Measured on disk, so the two byte counts in the log are checked against the real file.
        const qint64 bytes = QFileInfo(thumb(id)).size();
        // The whole log is compared, which fixes the order of steps: the file is written before
        // the database points to it, and the player is disposed last.
        QCOMPARE(log.lines, (QStringList{
                                QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(id).arg(path),
                                QStringLiteral("[Thumbnail] start id=%1").arg(id),
                                QStringLiteral("[Thumbnail] thumbPath=%1").arg(thumb(id)),
                                QStringLiteral("[Thumbnail] player.open done"),
                                QStringLiteral("[Thumbnail] firstFrameRendered"),
                                QStringLiteral("[Thumbnail] screenshot bytes=%1").arg(bytes),
                                QStringLiteral("[Thumbnail] file written: %1 (%2B)").arg(thumb(id)).arg(bytes),
                                QStringLiteral("[Thumbnail] DB updated id=%1").arg(id),
                                QStringLiteral("[Thumbnail] player disposed id=%1").arg(id),
                            }));
    }

    void jobsRunOneAtATimeInOrder() {
        ThumbnailLog log;
        QList<qint64> ids;
        for (int i = 0; i < 3; ++i)
            ids << clipVideo(QStringLiteral("clip%1.mp4").arg(i));
        for (qint64 id : ids)
            repo->_enqueueThumbnail(*t->video(id)->filePath, id);
        await(repo->thumbnailQueueTail());

        // Between a job's start and its player's disposal no other job starts.
        int running = 0;
        // The log is replayed with a counter: a start raises it and a disposal lowers it, so two
        // overlapping jobs would meet a start while it is 1.
        QList<qint64> started;
        for (const QString& line : std::as_const(log.lines)) {
            if (line.startsWith(QLatin1String("[Thumbnail] start id="))) {
                QCOMPARE(running, 0);
                ++running;
                // Takes what follows the equals sign: "start id=12" gives 12.
                started << line.section(QLatin1Char('='), 1).toLongLong();
            } else if (line.startsWith(QLatin1String("[Thumbnail] player disposed id="))) {
                --running;
            }
        }
        QCOMPARE(running, 0);
        // Jobs start in the order they were queued.
        QCOMPARE(started, ids);
        for (qint64 id : ids)
            QVERIFY(QFile::exists(thumb(id)));
    }

    void waitingVideoIsNotQueuedTwice() {
        ThumbnailLog log;
        const qint64 id = clipVideo(QStringLiteral("clip.mp4"));
        const QString path = *t->video(id)->filePath;
        QVERIFY(!repo->hasThumbnailJob(id));
        repo->_enqueueThumbnail(path, id);
        QVERIFY(repo->hasThumbnailJob(id));
        repo->_enqueueThumbnail(path, id);
        await(repo->thumbnailQueueTail());
        QVERIFY(!repo->hasThumbnailJob(id));
        // Both requests are logged, but the second adds no job: two enqueue lines, one start.
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] enqueue")).size(), 2);
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] start")).size(), 1);
        // Once the job is over the video can be queued again.
        repo->_enqueueThumbnail(path, id);
        await(repo->thumbnailQueueTail());
        // The count includes the first job, so 2 means exactly one more ran.
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] start")).size(), 2);
    }

    void brokenFileFailureIsLoggedAndTheQueueGoesOn() {
        ThumbnailLog log;
        const QString broken = t->dir.filePath(QStringLiteral("broken.mp4"));
        QByteArray junk(4000, '\0');
        // A fixed pattern that is the same on each run: the first bytes are 0, 239 and 222.
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 7919) & 0xff);
        writeFile(broken, junk);
        const qint64 bad = t->addVideo(QStringLiteral("broken"), broken);
        const qint64 good = clipVideo(QStringLiteral("clip.mp4"));
        // The broken file goes first, so the good thumbnail proves that the queue survived the
        // failure.
        repo->_enqueueThumbnail(broken, bad);
        repo->_enqueueThumbnail(*t->video(good)->filePath, good);
        await(repo->thumbnailQueueTail());

        const QStringList failed = log.matching(QStringLiteral("[Thumbnail] generation FAILED id="));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith(QStringLiteral("[Thumbnail] generation FAILED id=%1: ").arg(bad)),
                 qPrintable(failed.first()));
        // Needed before the order check: indexOf gives -1 for a missing line, which would pass as
        // "earlier".
        QVERIFY(log.lines.contains(QStringLiteral("[Thumbnail] player disposed id=%1").arg(bad)));
        // The player is gone before the failure is reported, so a failed job does not leave one
        // behind.
        QVERIFY(log.lines.indexOf(QStringLiteral("[Thumbnail] player disposed id=%1").arg(bad)) <
                log.lines.indexOf(failed.first()));
        QVERIFY(!QFile::exists(thumb(bad)));
        QVERIFY(!t->video(bad)->thumbnailPath);
        QVERIFY(QFile::exists(thumb(good)));
    }

    // A file that gave no thumbnail is not opened again in this run until it
    // changes; once it changes it is tried again.
    void failedFileIsNotTriedAgainUntilItChanges() {
        ThumbnailLog log;
        const QString broken = t->dir.filePath(QStringLiteral("broken.mp4"));
        writeFile(broken, QByteArray(3000, 'x'));
        const qint64 id = t->addVideo(QStringLiteral("broken"), broken);
        repo->_enqueueThumbnail(broken, id);
        await(repo->thumbnailQueueTail());
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] start id=")).size(), 1);

        // Neither request may start a job; each leaves a "skipped" line instead, so the start
        // count stays at 1.
        repo->_enqueueThumbnail(broken, id);
        repo->_enqueueThumbnail(broken, id);
        await(repo->thumbnailQueueTail());
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] start id=")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] skipped id=%1").arg(id)).size(), 2);

        // The old file has to go first, as QFile::copy refuses an existing target. The path and id
        // stay the same, so only the file itself can cause the new attempt.
        QVERIFY(QFile::remove(broken));
        QVERIFY(QFile::copy(fixture(QStringLiteral("clip.mp4")), broken));
        repo->_enqueueThumbnail(broken, id);
        await(repo->thumbnailQueueTail());
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] start id=")).size(), 2);
        QVERIFY(QFile::exists(thumb(id)));
        QCOMPARE(t->video(id)->thumbnailPath, std::optional<QString>(thumb(id)));
    }

    // The video is deleted while its job runs: no thumbnail file stays.
    void jobOfADeletedVideoLeavesNoFile() {
        ThumbnailLog log;
        const qint64 id = clipVideo(QStringLiteral("clip.mp4"));
        repo->_enqueueThumbnail(*t->video(id)->filePath, id);
        // Runs the event loop until the job has its player open, so the deletion below lands in
        // the middle of the job.
        QTRY_VERIFY(log.lines.contains(QStringLiteral("[Thumbnail] player.open done")));
        // The state row refers to the video, so it is deleted first.
        t->exec(QStringLiteral("DELETE FROM video_states WHERE video_id = ?"), {id});
        t->exec(QStringLiteral("DELETE FROM videos WHERE id = ?"), {id});
        await(repo->thumbnailQueueTail());
        // The picture was written after the row had gone, so its absence below means that it was
        // removed again.
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] file written")).size(), 1); // it got that far
        QVERIFY(!QFile::exists(thumb(id)));
    }

    // At start, only local video files whose thumbnail file is missing are queued.
    void startQueuesVideosWithoutThumbnailFile() {
        ThumbnailLog log;
        // Five cases: a thumbnail in place, a recorded path whose file is missing, no thumbnail at
        // all, a sound file, and a video whose file does not exist. Only the second and third may
        // be queued.
        const qint64 withThumb = clipVideo(QStringLiteral("a.mp4"));
        const qint64 lostThumb = clipVideo(QStringLiteral("b.mp4"));
        const qint64 noThumb = clipVideo(QStringLiteral("c.mp4"));
        const QString song = t->dir.filePath(QStringLiteral("song.mp3"));
        writeFile(song, "mp3");
        t->addVideo(QStringLiteral("song"), song);
        t->addVideo(QStringLiteral("gone"), t->dir.filePath(QStringLiteral("gone.mp4")));
        // No job has run yet in this test, so the folder is created here.
        QDir().mkpath(t->supportDir() + QStringLiteral("/thumbnails"));
        // Not a real picture: the file's presence is enough to keep this video out of the queue.
        writeFile(thumb(withThumb), "jpeg");
        t->exec(QStringLiteral("UPDATE videos SET thumbnail_path = ? WHERE id = ?"), {thumb(withThumb), withThumb});
        t->exec(QStringLiteral("UPDATE videos SET thumbnail_path = ? WHERE id = ?"), {thumb(lostThumb), lostThumb});

        await(repo->recoverAtStart());
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] enqueue")),
                 (QStringList{QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(lostThumb).arg(t->dir.filePath("b.mp4")),
                              QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(noThumb).arg(t->dir.filePath("c.mp4"))}));
        await(repo->thumbnailQueueTail());
        QVERIFY(QFile::exists(thumb(lostThumb)));
        QVERIFY(QFile::exists(thumb(noThumb)));
    }

    void fileWithoutPictureIsSeekedAndGivesNoFile() {
        ThumbnailLog log;
        const QString wav = t->dir.filePath(QStringLiteral("silence.wav"));
        writeFile(wav, silentWav());
        const qint64 id = t->addVideo(QStringLiteral("silence"), wav);
        QElapsedTimer timer;
        timer.start();
        // Called directly instead of through the queue, where a failure would be swallowed.
        await(repo->_generateThumbnail(wav, id)); // no failure
        // With no frame to come, the wait for the first one runs its full timeout and the settling
        // pause follows, so the two together are the least time it can take.
        QVERIFY(timer.elapsed() >= LibraryRepository::kFirstFrameTimeoutMs + LibraryRepository::kThumbnailSettleMs);
        QVERIFY(log.matching(QStringLiteral("[Thumbnail] waitUntilFirstFrameRendered failed: ")).size() == 1);
        // An empty screenshot is not an error: the job ends normally, but writes no file and
        // leaves the row without a path.
        QCOMPARE(log.matching(QStringLiteral("[Thumbnail] screenshot bytes=")),
                 QStringList{QStringLiteral("[Thumbnail] screenshot bytes=0")});
        QVERIFY(log.matching(QStringLiteral("[Thumbnail] file written")).isEmpty());
        QCOMPARE(log.lines.last(), QStringLiteral("[Thumbnail] player disposed id=%1").arg(id));
        QVERIFY(!QFile::exists(thumb(id)));
        QVERIFY(!t->video(id)->thumbnailPath);
    }
};

QTEST_MAIN(TstThumbnailQueue)
#include "tst_thumbnail_queue.moc"
