// The takes of a lesson video on a real database file, with real take files
// in a recordings folder.

#include "core/db/app_database.h"
#include "features/camera/recording_chunks.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tavlo::camera::RecordingChunk;
using tavlo::camera::RecordingChunksNotifier;
using tavlo::camera::RecordingChunksProvider;
using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;

namespace {

// Checks how takes are added, cut, deleted, looked up and parsed, comparing database rows and
// files on disk after each change. A Rig gives a test its own temporary folder with a database, a
// recordings folder and one video. seed() and insertRow() write rows directly, past the
// RecordingChunksNotifier under test, so its list knows them only after a refresh(). stored() does
// that refresh and reads the takes back, while filesOnDisk() lists what is left in the folder.
// findChunkAt() and fromRow() are tested on plain values without a Rig.
template <class T> T wait(QFuture<T> f) {
    return tavlo::db::await(std::move(f));
}

/// A take as (start s, end s, file name in the recordings folder).
struct Take {
    int startS;
    int endS;
    QString name;
};

// The member order matters: db and recordings take their paths from dir, and provider needs both.
// Destruction runs backwards, so the provider and the database are gone before the folder is
// removed.
struct Rig {
    QTemporaryDir dir;
    AppDatabase db{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    QString recordings = dir.filePath(QStringLiteral("recordings"));
    qint64 video = 0;
    RecordingChunksProvider provider{&db, recordings};

    Rig() {
        QDir().mkpath(recordings);
        // The takes need a video id to hang on, so one row is inserted and its id kept before any
        // test code runs.
        video = wait(db.run([](SqlConnection& c) {
            return c.insert(tavlo::db::VideosCompanion::insert(QStringLiteral("lesson"), QStringLiteral("local")));
        }));
    }
    QString file(const QString& name) const { return recordings + QLatin1Char('/') + name; }
    // Leaves a file of one byte; an existing file is cut down to that. It is closed when f goes
    // out of scope.
    void touch(const QString& path) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    // A videoId of 0 means the rig's own video. The row is in the database on return, but a
    // notifier that has already read its list does not show it until it refreshes.
    void insertRow(qint64 startMs, qint64 durationMs, const QString& path, qint64 videoId = 0) {
        const qint64 v = videoId ? videoId : video;
        wait(db.run([=](SqlConnection& c) {
            c.execute(QStringLiteral("INSERT INTO recording_chunks (video_id, video_start_ms, duration_ms, file_path) "
                                     "VALUES (?, ?, ?, ?)"),
                      {v, startMs, durationMs, path});
        }));
    }
    /// Existing takes with their files and thumbnails.
    void seed(const QList<Take>& takes) {
        for (const Take& t : takes) {
            touch(file(t.name));
            touch(file(t.name) + QStringLiteral(".jpg"));
            // Seconds become a start and a length in milliseconds: {20, 30} is stored as start
            // 20000, duration 10000.
            insertRow(t.startS * 1000, (t.endS - t.startS) * 1000, file(t.name));
        }
    }
    // Whole seconds and bare file names only: an end at 25999 ms would read as 25, and a file
    // outside the folder looks like one inside it. Tests that care about either have to check it
    // separately.
    QList<Take> stored() {
        auto* m = provider.forVideo(video);
        wait(m->refresh());
        QList<Take> out;
        for (const RecordingChunk& c : m->chunks())
            out.append({int(c.videoStartMs / 1000), int(c.endMs() / 1000), QFileInfo(c.filePath).fileName()});
        return out;
    }
    QStringList filesOnDisk() const { return QDir(recordings).entryList(QDir::Files, QDir::Name); }
};

// Take has no comparison operator, and as text a failed QCOMPARE prints both lists. {20, 25,
// "b.mp4"} becomes "20-25 b.mp4".
QString describe(const QList<Take>& takes) {
    QStringList parts;
    for (const Take& t : takes)
        parts << QStringLiteral("%1-%2 %3").arg(t.startS).arg(t.endS).arg(t.name);
    return parts.join(QStringLiteral(", "));
}

// The path is made up from the id, so 7 gives /r/7.mp4; no such file is created.
RecordingChunk chunk(qint64 id, qint64 start, qint64 duration) {
    return RecordingChunk{id, start, duration, QStringLiteral("/r/%1.mp4").arg(id)};
}

} // namespace

class TestRecordingChunks : public QObject {
    Q_OBJECT
private slots:
    void addChunk_data() {
        QTest::addColumn<QList<Take>>("before");
        QTest::addColumn<Take>("added");
        QTest::addColumn<QList<Take>>("after");
        QTest::addColumn<QStringList>("files");
        const QList<Take> three{{0, 10, "a.mp4"}, {20, 30, "b.mp4"}, {40, 50, "c.mp4"}};
        // The new take starts at 25 s. b (20-30) began earlier and still runs, so it is cut to
        // 20-25 and keeps its file and picture. c starts at 40, after the new start, and goes with
        // both files although 25-27 does not reach it. new.mp4 has no .jpg because only the take
        // itself is touched.
        QTest::newRow("new take at 25 cuts one and removes the later one")
            << three << Take{25, 27, "new.mp4"} << QList<Take>{{0, 10, "a.mp4"}, {20, 25, "b.mp4"}, {25, 27, "new.mp4"}}
            << QStringList{"a.mp4", "a.mp4.jpg", "b.mp4", "b.mp4.jpg", "new.mp4"};
        // The end of a take is exclusive: a stops at 10 just where the new one starts, so there is
        // nothing to cut.
        QTest::newRow("at the end of an earlier take leaves it whole")
            << QList<Take>{{0, 10, "a.mp4"}} << Take{10, 15, "new.mp4"} << QList<Take>{{0, 10, "a.mp4"}, {10, 15, "new.mp4"}}
            << QStringList{"a.mp4", "a.mp4.jpg", "new.mp4"};
        // Cutting b at its own start would leave a take of length 0, so the row and its files are
        // removed instead.
        QTest::newRow("at an earlier take's start replaces it")
            << QList<Take>{{0, 10, "a.mp4"}, {20, 30, "b.mp4"}} << Take{20, 22, "new.mp4"}
            << QList<Take>{{0, 10, "a.mp4"}, {20, 22, "new.mp4"}} << QStringList{"a.mp4", "a.mp4.jpg", "new.mp4"};
        QTest::newRow("first take") << QList<Take>{} << Take{3, 4, "new.mp4"} << QList<Take>{{3, 4, "new.mp4"}}
                                    << QStringList{"new.mp4"};
    }
    void addChunk() {
        QFETCH(QList<Take>, before);
        QFETCH(Take, added);
        QFETCH(QList<Take>, after);
        QFETCH(QStringList, files);
        Rig rig;
        rig.seed(before);
        rig.touch(rig.file(added.name));
        auto* m = rig.provider.forVideo(rig.video);
        QSignalSpy changed(m, &RecordingChunksNotifier::chunksChanged);
        // The duration comes first and the start last: {25, 27} is passed as 2000, the path,
        // 25000. Swapped numbers would still compile.
        wait(m->addChunk((added.endS - added.startS) * 1000, rig.file(added.name), added.startS * 1000));
        // At least one, not exactly one, since the notifier also reads its list on its own and may
        // signal for that.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(describe(rig.stored()), describe(after));
        QCOMPARE(rig.filesOnDisk(), files);
    }

    void addChunkIsAllOrNothing() {
        Rig rig;
        rig.seed({{0, 10, "a.mp4"}, {20, 30, "b.mp4"}, {40, 50, "c.mp4"}});
        // The insert fails (after the delete and the cut have run).
        wait(rig.db.run([](SqlConnection& c) {
            // The trigger is made after seeding and matches only paths with "refused" in them.
            // ABORT undoes just the failing statement, so the delete and the cut before it come
            // back only if the whole change is rolled back.
            c.execute(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON recording_chunks "
                                     "WHEN NEW.file_path LIKE '%refused%' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        }));
        auto* m = rig.provider.forVideo(rig.video);
        bool failed = false;
        try {
            // Starting at 25 s this would cut b to 20-25 and remove c, so there are two earlier
            // changes to undo. The error travels through the future and is thrown again by wait().
            wait(m->addChunk(2000, rig.file("refused.mp4"), 25000));
        } catch (const std::exception&) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(describe(rig.stored()), describe({{0, 10, "a.mp4"}, {20, 30, "b.mp4"}, {40, 50, "c.mp4"}}));
        // c.mp4 and its picture are still there, so files may be removed only once the database
        // change has held. refused.mp4 is absent because it was never created.
        QCOMPARE(rig.filesOnDisk(), (QStringList{"a.mp4", "a.mp4.jpg", "b.mp4", "b.mp4.jpg", "c.mp4", "c.mp4.jpg"}));
    }

    void filesOutsideTheRecordingsFolderStay() {
        Rig rig;
        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath("precious.mp4");
        rig.touch(outside);
        rig.touch(outside + ".jpg");
        rig.insertRow(40000, 5000, outside);
        // A path that leads out of the folder through "..".
        const QString sneaky = rig.recordings + QStringLiteral("/../stelvan.sqlite");
        rig.insertRow(50000, 5000, sneaky);
        auto* m = rig.provider.forVideo(rig.video);
        rig.touch(rig.file("new.mp4"));
        // Both rows start after 30 s, so both are removed; only their files are spared.
        wait(m->addChunk(1000, rig.file("new.mp4"), 30000));
        QCOMPARE(describe(rig.stored()), describe({{30, 31, "new.mp4"}}));
        QVERIFY(QFile::exists(outside));
        QVERIFY(QFile::exists(outside + ".jpg"));
        QVERIFY(QFile::exists(rig.db.filePath()));

        // deleteChunk alike.
        rig.insertRow(60000, 1000, outside);
        // deleteChunk() finds the file through the loaded list, so without this refresh the path
        // would never be considered and the check would prove nothing.
        wait(m->refresh());
        // The list holds the new take at 30 s and the outside one at 60 s, so the last is the one
        // to delete.
        const qint64 id = m->chunks().last().id;
        wait(m->deleteChunk(id));
        QCOMPARE(describe(rig.stored()), describe({{30, 31, "new.mp4"}}));
        QVERIFY(QFile::exists(outside));
    }

    void aFileAnotherRowStillNamesStays() {
        Rig rig;
        rig.seed({{40, 50, "shared.mp4"}});
        const qint64 other = wait(rig.db.run([](SqlConnection& c) {
            return c.insert(tavlo::db::VideosCompanion::insert(QStringLiteral("other"), QStringLiteral("local")));
        }));
        // A second video names the same file. Adding a take at 10 s to the first video removes its
        // row at 40 s, but the file has to stay for this one.
        rig.insertRow(0, 1000, rig.file("shared.mp4"), other);
        rig.touch(rig.file("new.mp4"));
        wait(rig.provider.forVideo(rig.video)->addChunk(1000, rig.file("new.mp4"), 10000));
        QVERIFY(QFile::exists(rig.file("shared.mp4")));
    }

    void deleteChunk() {
        Rig rig;
        rig.seed({{0, 10, "a.mp4"}, {20, 30, "b.mp4"}});
        auto* m = rig.provider.forVideo(rig.video);
        // The list has to be loaded before first() can be asked for an id.
        wait(m->refresh());
        wait(m->deleteChunk(m->chunks().first().id));
        QCOMPARE(describe(rig.stored()), describe({{20, 30, "b.mp4"}}));
        QCOMPARE(rig.filesOnDisk(), (QStringList{"b.mp4", "b.mp4.jpg"}));

        // A row the list does not hold yet: the row goes, no file is touched.
        rig.touch(rig.file("late.mp4"));
        rig.insertRow(40000, 1000, rig.file("late.mp4"));
        // Ids rise with each insert here, so the highest one belongs to the row just added.
        const qint64 lateId = wait(rig.db.run([](SqlConnection& c) {
            return c.query(QStringLiteral("SELECT max(id) FROM recording_chunks")).at(0, 0).toLongLong();
        }));
        // The notifier still holds only b, which shows that the late row is unknown to it when the
        // delete is asked for.
        QCOMPARE(m->chunks().size(), 1);
        wait(m->deleteChunk(lateId));
        QCOMPARE(describe(rig.stored()), describe({{20, 30, "b.mp4"}}));
        QVERIFY(QFile::exists(rig.file("late.mp4")));
    }

    void findChunkAt_data() {
        QTest::addColumn<QList<RecordingChunk>>("chunks");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("expectedId"); // 0: none
        // Covers 0 to 10000 and 20000 to 30000 ms, the start included and the end not, with a gap
        // between them.
        const QList<RecordingChunk> apart{chunk(1, 0, 10000), chunk(2, 20000, 10000)};
        QTest::newRow("inside") << apart << qint64(5000) << qint64(1);
        QTest::newRow("at the start") << apart << qint64(20000) << qint64(2);
        QTest::newRow("at the end: none") << apart << qint64(10000) << qint64(0);
        QTest::newRow("between") << apart << qint64(15000) << qint64(0);
        QTest::newRow("before all") << apart << qint64(-1) << qint64(0);
        QTest::newRow("at the end where the next begins")
            << QList<RecordingChunk>{chunk(1, 0, 10000), chunk(2, 10000, 5000)} << qint64(10000) << qint64(2);
        // 12000 lies in both 0-30000 and 10000-15000; the take that starts at 10000 wins over the
        // one at 0.
        QTest::newRow("overlapping: the later start")
            << QList<RecordingChunk>{chunk(1, 0, 30000), chunk(2, 10000, 5000)} << qint64(12000) << qint64(2);
        // Neither the smaller id nor the longer take decides a tie, only the place in the list: 7
        // stands before 3.
        QTest::newRow("equal starts: the first listed")
            << QList<RecordingChunk>{chunk(7, 1000, 5000), chunk(3, 1000, 9000)} << qint64(2000) << qint64(7);
        // With length 0 the range runs from 1000 up to but not including 1000, so even its own
        // start is outside.
        QTest::newRow("empty take covers nothing") << QList<RecordingChunk>{chunk(1, 1000, 0)} << qint64(1000) << qint64(0);
    }
    void findChunkAt() {
        QFETCH(QList<RecordingChunk>, chunks);
        QFETCH(qint64, position);
        QFETCH(qint64, expectedId);
        const auto found = tavlo::camera::findChunkAt(chunks, position);
        // 0 can stand for no take because the ids in the rows start at 1.
        QCOMPARE(found ? found->id : 0, expectedId);
    }

    void fromRow_data() {
        QTest::addColumn<QVariantMap>("row");
        QTest::addColumn<bool>("valid");
        const QVariantMap good{{"id", qint64(4)},
                               {"video_id", qint64(9)},
                               {"video_start_ms", qint64(1500)},
                               {"duration_ms", qint64(2500)},
                               {"file_path", QStringLiteral("/r/rec_1.mp4")},
                               {"created_at", QStringLiteral("2026-12-16 03:00:00")}};
        QTest::newRow("complete") << good << true;
        QVariantMap noDate = good;
        noDate.remove("created_at");
        QTest::newRow("without created_at") << noDate << true;
        // The type counts, not only the value: "4" could be read as a number but is refused.
        QVariantMap textId = good;
        textId["id"] = QStringLiteral("4");
        QTest::newRow("id as text") << textId << false;
        QVariantMap noPath = good;
        // The key is present with a null value, unlike video_id below, which is missing
        // altogether. Both are refused.
        noPath["file_path"] = QVariant();
        QTest::newRow("no file path") << noPath << false;
        QVariantMap badDate = good;
        // The date may be missing, but one that is there has to parse.
        badDate["created_at"] = QStringLiteral("yesterday");
        QTest::newRow("created_at not a date") << badDate << false;
        QVariantMap noVideo = good;
        noVideo.remove("video_id");
        QTest::newRow("no video id") << noVideo << false;
    }
    void fromRow() {
        QFETCH(QVariantMap, row);
        QFETCH(bool, valid);
        if (!valid) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, RecordingChunk::fromRow(row));
            return;
        }
        // The expected value names only id, start, duration and path; the video id and the date
        // are required or checked in the row but not compared here.
        QCOMPARE(RecordingChunk::fromRow(row), (RecordingChunk{4, 1500, 2500, QStringLiteral("/r/rec_1.mp4")}));
    }

    void providerKeepsOneMemberPerVideoAndReadsItsTakes() {
        Rig rig;
        rig.seed({{0, 10, "a.mp4"}});
        auto* m = rig.provider.forVideo(rig.video);
        // The same object has to come back, or two callers would watch separate lists of one
        // video.
        QCOMPARE(rig.provider.forVideo(rig.video), m);
        // No refresh() is called here: forVideo() starts the first read itself, and the list fills
        // while the event loop runs.
        QTRY_COMPARE(m->chunks().size(), 1);
        QVERIFY(rig.provider.forVideo(rig.video + 1) != m);
    }
};

QTEST_GUILESS_MAIN(TestRecordingChunks)
#include "tst_recording_chunks.moc"
