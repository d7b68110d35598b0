// The intake of local files over a real database and real files: duplicates
// by content hash, copies into the media folder, the rows written, the result
// and its messages, the drop area's filter, and the file-dialog flow.

#include "library_test_support.h"

#include "features/library/library_repository.h"
#include "features/library/util/file_hash.h"
#include "features/library/widgets/drop_target_area_controller.h"

#include "core/db/connection.h"
#include "core/media/media_kinds.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

#include <unistd.h>

using namespace tavlo;
using namespace tavlo::test;
using library::AddLocalFilesResult;
using library::IntakeSource;
using library::LibraryRepository;

// Each test drives a real LibraryRepository, which is handed the test's database, a push service
// that records its calls, and a support folder whose media subfolder receives the copies. The
// usual path is to write source files into a temporary directory, run an intake and wait for it,
// then compare the returned result with the rows, the files on disk and the recorded pushes.
// QtTest runs init and cleanup around each test function and each data row, so no test sees
// another's rows or files and ids may be read back freely. Tests about locking, racing and
// dropping need the intake to run asynchronously while the test thread keeps handling events.
class TstMediaIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<TestLibraryDb> t;
    std::unique_ptr<RecordingPushService> push;
    // Built from raw pointers to the database and the push service, so it must be destroyed before
    // either of them.
    std::unique_ptr<LibraryRepository> repo;
    std::unique_ptr<QTemporaryDir> src; // the user's files
    qint64 profile = 0;
    qint64 playlist = 0;

    // Writes a source file and returns its path. The name may contain a subfolder, which lets two
    // sources share one file name, as in one/clip.mp3 and two/clip.mp3.
    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = src->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }
    // Only builds the path a copy is expected to have; it does not check that the file exists.
    QString media(const QString& name) const { return t->supportDir() + QStringLiteral("/media/") + name; }
    // Lists the visible files only, in sorted order so that a comparison doesn't depend on the
    // directory's order. Temporary copies have names starting with a dot and don't show up here;
    // tests that care about them list again with QDir::Hidden.
    QStringList mediaFiles() const {
        QStringList names = QDir(t->supportDir() + QStringLiteral("/media")).entryList(QDir::Files);
        names.sort();
        return names;
    }
    // Intake into the test's own playlist, returning only when the result is there.
    AddLocalFilesResult add(const QStringList& paths) { return await(repo->addLocalFiles(playlist, paths)); }

private slots:
    void init() {
        t = std::make_unique<TestLibraryDb>();
        push = std::make_unique<RecordingPushService>(t->db.get());
        repo = std::make_unique<LibraryRepository>(t->db.get(), push.get(), t->supportDir());
        src = std::make_unique<QTemporaryDir>();
        profile = t->addProfile();
        playlist = t->addPlaylist(profile, QStringLiteral("L"));
    }
    // Thumbnail jobs can outlive the intake that queued them, so the queue is drained first. Then
    // the repository goes before the push service and the database it was given, and the source
    // folder last.
    void cleanup() {
        await(repo->thumbnailQueueTail());
        repo.reset();
        push.reset();
        t.reset();
        src.reset();
    }

    // Each row gives the counts of one result and where the files came from, with the exact text
    // the user should read. Added and duplicate parts come first, and a failure part follows after
    // a full stop.
    void resultMessage_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("duplicates");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<bool>("fromDialog");
        QTest::addColumn<QString>("expected");
        const QStringList two{QStringLiteral("Salsa"), QStringLiteral("Bachata")};
        const QStringList none;
        // This row and the next have identical counts; only the source differs. An empty result
        // from a dialog reads as a cancellation, from a drop as nothing usable.
        QTest::newRow("dialog: nothing") << 0 << none << 0 << false << true << "キャンセルしました";
        QTest::newRow("drop: nothing") << 0 << none << 0 << false << false << "追加できるファイルがありませんでした";
        QTest::newRow("dialog: all added") << 3 << none << 0 << false << true << "3件 追加しました";
        QTest::newRow("drop: all added") << 2 << none << 0 << false << false << "2件 追加しました";
        // The dialog text has ASCII parentheses and the drop text in the next row full-width ones.
        // The strings are compared exactly, so the two can't be merged into one.
        QTest::newRow("dialog: some duplicates") << 1 << two << 0 << false << true << "1件 追加(重複スキップ: Salsa、Bachata)";
        QTest::newRow("drop: some duplicates") << 1 << two << 0 << false << false << "1件 追加（重複スキップ: Salsa、Bachata）";
        QTest::newRow("dialog: all duplicates") << 0 << two << 0 << false << true << "すでに登録済み: Salsa、Bachata";
        QTest::newRow("drop: all duplicates")
            << 0 << QStringList{QStringLiteral("Salsa")} << 0 << false << false << "すでに登録済み: Salsa";
        QTest::newRow("drop: only failures") << 0 << none << 2 << false << false << "2件 追加できませんでした";
        QTest::newRow("dialog: added and failed")
            << 1 << none << 1 << false << true << "1件 追加しました。1件 追加できませんでした";
        QTest::newRow("drop: duplicate and failed")
            << 0 << two << 1 << false << false << "すでに登録済み: Salsa、Bachata。1件 追加できませんでした";
        // With the disk full, the failure count moves into parentheses behind the reason: 2 added
        // and 3 failed gives the added sentence, then the lack of space with the 3 inside.
        QTest::newRow("drop: disk full") << 2 << none << 3 << true << false
                                         << "2件 追加しました。空き容量が足りません（3件 追加できませんでした）";
        QTest::newRow("dialog: disk full, nothing added")
            << 0 << none << 1 << true << true << "空き容量が足りません（1件 追加できませんでした）";
    }
    void resultMessage() {
        QFETCH(int, added);
        QFETCH(QStringList, duplicates);
        QFETCH(int, failed);
        QFETCH(bool, diskFull);
        QFETCH(bool, fromDialog);
        QFETCH(QString, expected);
        // The braces fill the result in member order: added count, duplicate titles, failed count,
        // disk full.
        QCOMPARE(library::intakeResultMessage({added, duplicates, failed, diskFull},
                                              fromDialog ? IntakeSource::FileDialog : IntakeSource::Drop),
                 expected);
    }

    // Two files with different contents, one in a subfolder, so neither can count as a duplicate.
    // Follows both from the result through the rows and the copies to the pushes.
    void newFilesAreCopiedRegisteredAndLinked() {
        const QString a = source(QStringLiteral("Salsa basic.mp3"), "aaaa");
        const QString b = source(QStringLiteral("sub/Bachata.m4a"), "bbbbbb");
        const AddLocalFilesResult r = add({a, b});
        QCOMPARE(r.addedCount, 2);
        QVERIFY(r.duplicateTitles.isEmpty());

        const QList<qint64> ids = t->members(playlist);
        QCOMPARE(ids.size(), 2);
        // Positions start at 0 and follow the order of the given paths. The parentheses around the
        // braced list keep the macro from splitting its arguments at the comma.
        QCOMPARE(t->memberOrders(playlist), (QList<qint64>{0, 1}));
        const auto first = *t->video(ids[0]);
        QCOMPARE(first.title, QStringLiteral("Salsa basic"));
        QCOMPARE(first.kind, QStringLiteral("local"));
        QCOMPARE(first.filePath, std::optional<QString>(media(QStringLiteral("Salsa basic.mp3"))));
        // The stored hash must equal the one computed from the user's own file, because later
        // intakes find duplicates by comparing with it.
        QCOMPARE(first.contentHash, std::optional<QString>(library::quickContentHash(a)));
        QVERIFY(!first.thumbnailPath && !first.cloudVideoId && !first.isFavorite);
        QCOMPARE(first.syncState, QStringLiteral("pending"));
        // The title is the bare file name: neither the folder "sub" nor the extension gets into
        // it.
        QCOMPARE(t->video(ids[1])->title, QStringLiteral("Bachata"));
        QCOMPARE(readFile(*first.filePath), QByteArray("aaaa"));
        QCOMPARE(readFile(*t->video(ids[1])->filePath), QByteArray("bbbbbb"));
        QVERIFY(QFile::exists(a)); // the original stays where it was
        // No temporary copy is left beside them.
        QCOMPARE(QDir(t->supportDir() + QStringLiteral("/media")).entryList(QDir::Files | QDir::Hidden).size(), 2);
        // Each video has its state row with the defaults.
        QCOMPARE(t->count(QStringLiteral("video_states"), QStringLiteral("rotation = 0 AND mirrored = 0 AND last_speed = 1.0")),
                 2);
        // One push per linked video, in playlist order, each written as playlist/video with its
        // position.
        QCOMPARE(push->calls, (QStringList{QStringLiteral("membershipUpsert %1/%2 sort=0").arg(playlist).arg(ids[0]),
                                           QStringLiteral("membershipUpsert %1/%2 sort=1").arg(playlist).arg(ids[1])}));
    }

    // Three cases of known content: twice within one intake, again into another playlist, and
    // again into a playlist that already holds it.
    void duplicatesAreOnlyLinked() {
        const QString a = source(QStringLiteral("first.mp3"), "same bytes");
        const QString b = source(QStringLiteral("second.mp3"), "same bytes");
        AddLocalFilesResult r = add({a, b});
        QCOMPARE(r.addedCount, 1);
        // The second file matches the row that the first one created moments earlier, so files of
        // one call must see each other's results. The reported title is that of the stored video,
        // "first", not the name of the skipped file.
        QCOMPARE(r.duplicateTitles, QStringList{QStringLiteral("first")});
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
        QCOMPARE(mediaFiles(), QStringList{QStringLiteral("first.mp3")});
        const qint64 id = t->members(playlist).first();

        // The same content under another name, into another playlist: linked,
        // reported with the library's title.
        const qint64 other = t->addPlaylist(profile, QStringLiteral("O"));
        const QString c = source(QStringLiteral("renamed copy.mp3"), "same bytes");
        r = await(repo->addLocalFiles(other, {c}));
        QCOMPARE(r.addedCount, 0);
        QCOMPARE(r.duplicateTitles, QStringList{QStringLiteral("first")});
        QCOMPARE(t->members(other), QList<qint64>{id});

        // Already in this very playlist: nothing changes, still reported and pushed.
        push->calls.clear();
        r = add({c});
        QCOMPARE(r, (AddLocalFilesResult{0, {QStringLiteral("first")}}));
        QCOMPARE(t->members(playlist), QList<qint64>{id});
        QCOMPARE(t->memberOrders(playlist), QList<qint64>{0});
        // The push carries position 1, the next one after the existing member, while the stored
        // position stays 0 as checked above.
        QCOMPARE(push->calls, QStringList{QStringLiteral("membershipUpsert %1/%2 sort=1").arg(playlist).arg(id)});
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
    }

    // The folder is named folder.mp4 so that its name alone would pass for a video; it has to fail
    // because it isn't a file. The result reads 1 added, no duplicates, 2 failed, disk not full.
    void missingPathsAndFoldersCountAsFailed() {
        QDir(src->path()).mkdir(QStringLiteral("folder.mp4"));
        const QString real = source(QStringLiteral("real.wav"), "riff");
        const AddLocalFilesResult r =
            add({src->filePath(QStringLiteral("gone.mp3")), src->filePath(QStringLiteral("folder.mp4")), real});
        QCOMPARE(r, (AddLocalFilesResult{1, {}, 2, false}));
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
    }

    // One file that cannot be taken in stops nothing: the good files land,
    // the failures are counted in the result and its message, and no copy
    // of a failed file stays in the media folder.
    void badFilesFailAloneAndLeaveNoCopy() {
        // The trigger looks up the title through the new state row's video id, so it fires only if
        // the video row was inserted before the state row. It makes storing fail after the copy
        // and the first insert have already happened.
        t->exec(QStringLiteral("CREATE TRIGGER fail_insert BEFORE INSERT ON video_states "
                               "WHEN (SELECT title FROM videos WHERE id = NEW.video_id) = 'unstorable' "
                               "BEGIN SELECT RAISE(ABORT, 'injected failure'); END"));
        const QString first = source(QStringLiteral("first.mp3"), "1");
        // A regular file whose reading fails (as root no permission stops a read).
        const QString unreadable = QStringLiteral("/proc/self/mem");
        // The path is valid when created and gone by the time of the intake, like a file deleted
        // between choosing and adding.
        const QString vanished = source(QStringLiteral("vanished.mp3"), "v");
        QVERIFY(QFile::remove(vanished));
        const QString unstorable = source(QStringLiteral("unstorable.mp3"), "u");
        const QString last = source(QStringLiteral("last.mp3"), "2");
        // The three bad files sit between two good ones, so "last" lands only if the intake
        // carries on after each kind of failure: reading, opening and storing.
        const AddLocalFilesResult r = add({first, unreadable, vanished, unstorable, last});
        QCOMPARE(r, (AddLocalFilesResult{2, {}, 3, false}));
        QCOMPARE(library::intakeResultMessage(r, IntakeSource::Drop),
                 QStringLiteral("2件 追加しました。3件 追加できませんでした"));
        QCOMPARE(mediaFiles(), (QStringList{QStringLiteral("first.mp3"), QStringLiteral("last.mp3")}));
        // The listing above can't show dot files; this one includes them, so a forgotten temporary
        // copy would raise the count above 2.
        QCOMPARE(QDir(t->supportDir() + QStringLiteral("/media")).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QCOMPARE(t->count(QStringLiteral("videos")), 2);
        QCOMPARE(t->count(QStringLiteral("video_states")), 2);
        QCOMPARE(t->members(playlist).size(), 2);
    }

    // Another program holds the database's write lock for a moment: the
    // intake waits for it; held too long, the file counts as failed and its
    // copy goes again.
    void lockedDatabaseIsWaitedForThenReported() {
        const QString dbPath = t->dir.path() + QStringLiteral("/stelvan.sqlite");
        db::SqlConnection other;
        other.open(dbPath);
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so
        // the intake is certain to meet it.
        other.execute(QStringLiteral("BEGIN IMMEDIATE"));
        // The timer fires on this thread, so it can release the lock only if waiting for the
        // intake keeps the event loop running. If the database wait blocked this thread, the
        // COMMIT would never come in time and the file would count as failed.
        QTimer::singleShot(800, [&] { other.execute(QStringLiteral("COMMIT")); });
        const AddLocalFilesResult waited = add({source(QStringLiteral("waited.mp3"), "w")});
        QCOMPARE(waited, (AddLocalFilesResult{1, {}, 0, false}));

        // This can take the lock again only because the first part has ended: the file could be
        // stored only after the timer's COMMIT.
        other.execute(QStringLiteral("BEGIN IMMEDIATE"));
        QElapsedTimer clock;
        clock.start();
        const AddLocalFilesResult failed = add({source(QStringLiteral("locked.mp3"), "l")});
        other.execute(QStringLiteral("COMMIT"));
        // The failure must come from waiting out the busy timeout, not from giving up at once. The
        // 200 ms are slack for timing differences.
        QVERIFY(clock.elapsed() >= db::SqlConnection::kBusyTimeoutMs - 200);
        QCOMPARE(failed, (AddLocalFilesResult{0, {}, 1, false}));
        QCOMPARE(library::intakeResultMessage(failed, IntakeSource::Drop), QStringLiteral("1件 追加できませんでした"));
        // The second file's copy must be gone again after the failed write, leaving only the one
        // from the first part.
        QCOMPARE(mediaFiles(), QStringList{QStringLiteral("waited.mp3")});
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
    }

    // The number goes before the last dot, so a.b.mp3 becomes a.b_1.mp3 and not a_1.b.mp3. Without
    // an extension it goes at the end, and the case of the extension is kept.
    void copiesTakeTheFirstFreeNumber_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("extension case kept") << "clip.MP4" << QStringList{"clip.MP4", "clip_1.MP4", "clip_2.MP4"};
        QTest::newRow("no extension") << "clip" << QStringList{"clip", "clip_1", "clip_2"};
        QTest::newRow("number before the last extension") << "a.b.mp3" << QStringList{"a.b.mp3", "a.b_1.mp3", "a.b_2.mp3"};
    }
    // Calls the copy step directly, because a full intake would recognise the identical content as
    // a duplicate and never reach a second name. Each copy is awaited before the next starts,
    // which makes the numbering predictable.
    void copiesTakeTheFirstFreeNumber() {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        const QString s = source(name, "x");
        QStringList copies;
        for (int i = 0; i < 3; ++i)
            copies << QFileInfo(await(repo->_copyToAppFolder(s))).fileName();
        QCOMPARE(copies, expected);
        QCOMPARE(readFile(media(expected.last())), QByteArray("x"));
    }

    // A file that no intake put there already holds clip_1.mp3. The first copy gets clip.mp3; the
    // second finds that and clip_1.mp3 taken and moves on to clip_2.mp3 without touching the older
    // file.
    void copyNeverOverwrites() {
        QDir().mkpath(t->supportDir() + QStringLiteral("/media"));
        writeFile(media(QStringLiteral("clip_1.mp3")), "older");
        const QString s = source(QStringLiteral("clip.mp3"), "new");
        QCOMPARE(QFileInfo(await(repo->_copyToAppFolder(s))).fileName(), QStringLiteral("clip.mp3"));
        QCOMPARE(QFileInfo(await(repo->_copyToAppFolder(s))).fileName(), QStringLiteral("clip_2.mp3"));
        QCOMPARE(readFile(media(QStringLiteral("clip_1.mp3"))), QByteArray("older"));
    }

    void racingCopiesGetDistinctNames() {
        const QByteArray bytes(3 * 1024 * 1024 + 5, 'z'); // several chunks per copy
        const QString s = source(QStringLiteral("clip.mp3"), bytes);
        // All eight copies are started before the first is awaited, so they can overlap and
        // compete for the same names. A check for a free name followed by a separate create could
        // give two of them the same one.
        QList<QFuture<QString>> futures;
        for (int i = 0; i < 8; ++i)
            futures << repo->_copyToAppFolder(s);
        QSet<QString> names;
        for (auto& f : futures)
            names.insert(QFileInfo(await(f)).fileName());
        QCOMPARE(names.size(), 8);
        QCOMPARE(mediaFiles().size(), 8);
        // Full length in each file shows that no copy was cut short or written into by another.
        for (const QString& n : mediaFiles())
            QCOMPARE(readFile(media(n)).size(), bytes.size());
    }

    // Same file name but different bytes, so the hashes differ and both intakes have to add a
    // video. The files are large enough for the two copies to overlap.
    void racingIntakesOfOneNameBothSucceed() {
        const QString a = source(QStringLiteral("one/clip.mp3"), QByteArray(2 * 1024 * 1024, 'a'));
        const QString b = source(QStringLiteral("two/clip.mp3"), QByteArray(2 * 1024 * 1024, 'b'));
        auto fa = repo->addLocalFiles(playlist, {a});
        auto fb = repo->addLocalFiles(playlist, {b});
        QCOMPARE(await(fa).addedCount, 1);
        QCOMPARE(await(fb).addedCount, 1);
        QCOMPARE(mediaFiles(), (QStringList{QStringLiteral("clip.mp3"), QStringLiteral("clip_1.mp3")}));
        // Which intake gets the plain name is left open, so the contents are compared as a set.
        // Each file repeats a single letter, so its first byte tells which source it came from.
        QSet<QByteArray> contents;
        for (qint64 id : t->members(playlist)) {
            const auto v = *t->video(id);
            QCOMPARE(v.title, QStringLiteral("clip"));
            contents.insert(readFile(*v.filePath).left(1));
        }
        QCOMPARE(contents, (QSet<QByteArray>{"a", "b"}));
    }

    // The second copy has to be renamed to Rumba_1.mp3, but its title must come from the user's
    // file name, without the number.
    void titleIsTheOriginalName() {
        const QString first = source(QStringLiteral("one/Rumba.mp3"), "1");
        const QString second = source(QStringLiteral("two/Rumba.mp3"), "2");
        add({first, second});
        const QList<qint64> ids = t->members(playlist);
        QCOMPARE(t->video(ids[1])->filePath, std::optional<QString>(media(QStringLiteral("Rumba_1.mp3"))));
        QCOMPARE(t->video(ids[1])->title, QStringLiteral("Rumba"));
    }

    // RAISE(ABORT) undoes only the failing insert and leaves an open transaction open. The video
    // row inserted just before it disappears only if the repository rolls back the whole
    // transaction.
    void videoAndStateRowAreOneTransaction() {
        t->exec(QStringLiteral("CREATE TRIGGER fail_state BEFORE INSERT ON video_states "
                               "WHEN (SELECT title FROM videos WHERE id = NEW.video_id) = 'bad' "
                               "BEGIN SELECT RAISE(ABORT, 'no state row'); END"));
        const QString good = source(QStringLiteral("good.mp3"), "g");
        const QString bad = source(QStringLiteral("bad.mp3"), "b");
        const QString after = source(QStringLiteral("after.mp3"), "n");
        QCOMPARE(add({good, bad, after}), (AddLocalFilesResult{2, {}, 1, false}));
        // The failing file left no half row and no copy; the intake went on.
        QCOMPARE(t->count(QStringLiteral("videos")), 2);
        QCOMPARE(t->count(QStringLiteral("video_states")), 2);
        QCOMPARE(t->count(QStringLiteral("videos"), QStringLiteral("title = 'bad'")), 0);
        QCOMPARE(mediaFiles(), (QStringList{QStringLiteral("after.mp3"), QStringLiteral("good.mp3")}));
    }

    // What a killed intake left: a partial copy under its temporary name, and
    // a named copy still linked to its temporary file, with or without its
    // row. The start keeps the copies with a row and nothing else it left.
    void startRemovesWhatAnInterruptedIntakeLeft() {
        const QString dir = t->supportDir() + QStringLiteral("/media");
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/.intake-partial.part"), "half");
        writeFile(dir + QStringLiteral("/.intake-unstored.part"), "unstored");
        // A hard link gives the same file a second name, which is the state between naming a copy
        // and removing its temporary name. This one has no row, so both names must go.
        QVERIFY(::link(QFile::encodeName(dir + QStringLiteral("/.intake-unstored.part")).constData(),
                       QFile::encodeName(media(QStringLiteral("unstored.mp4"))).constData()) == 0);
        writeFile(dir + QStringLiteral("/.intake-stored.part"), "stored");
        QVERIFY(::link(QFile::encodeName(dir + QStringLiteral("/.intake-stored.part")).constData(),
                       QFile::encodeName(media(QStringLiteral("stored.mp4"))).constData()) == 0);
        // Only this row separates the stored copy from the unstored one; the files on disk are in
        // the same state.
        t->addVideo(QStringLiteral("stored"), media(QStringLiteral("stored.mp4")));
        // Has neither a row nor a temporary twin. It must survive, so a missing row alone is no
        // reason to delete a file.
        writeFile(media(QStringLiteral("older.mp4")), "older"); // from a finished intake
        await(repo->recoverInterruptedIntake());
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("older.mp4"), QStringLiteral("stored.mp4")}));
        // Removing the temporary name must leave the content reachable through the other link.
        QCOMPARE(readFile(media(QStringLiteral("stored.mp4"))), QByteArray("stored"));
    }

    // The upper-case extensions show that telling video from audio ignores case, and the contents
    // show that it doesn't depend on a playable file.
    void onlyVideosGetAThumbnailJob() {
        // Must exist before the intake starts, or the enqueue line would be missed.
        ThumbnailLog log;
        const QString video = source(QStringLiteral("dance.MOV"), "not really a movie");
        const QString audio = source(QStringLiteral("song.MP3"), "not really a song");
        add({audio, video});
        const QList<qint64> ids = t->members(playlist);
        const QStringList enqueued = log.matching(QStringLiteral("[Thumbnail] enqueue"));
        // Audio was given first, so the video is the second member. The job has to name the copy
        // in the media folder, not the user's file.
        QCOMPARE(
            enqueued,
            QStringList{QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(ids[1]).arg(media(QStringLiteral("dance.MOV")))});
        await(repo->thumbnailQueueTail());
    }

    void pickerFlow_data() {
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("added");
        QTest::newRow("cancelled dialog") << true << 0;
        QTest::newRow("chosen files, one without a path") << false << 1;
    }
    // Replaces the system dialog with a function that answers at once. No value stands for a
    // cancelled dialog; a list stands for the chosen files.
    void pickerFlow() {
        QFETCH(bool, cancelled);
        QFETCH(int, added);
        const QString file = source(QStringLiteral("picked.mp3"), "p");
        QStringList askedFor;
        repo->setMediaFilePicker([&](const QStringList& extensions) {
            askedFor = extensions;
            return QtFuture::makeReadyFuture(cancelled ? std::optional<QStringList>()
                                                       : std::optional<QStringList>({QString(), file}));
        });
        const AddLocalFilesResult r = await(repo->addVideosFromPicker(playlist));
        // The entry without a path is left out silently: the failed count stays 0 and only the
        // real file is added.
        QCOMPARE(r, (AddLocalFilesResult{added, {}}));
        // Holds for the cancelled row as well, since the extensions are handed over before the
        // answer is known.
        QCOMPARE(askedFor, media::kMediaPickerExtensions());
        QCOMPARE(t->count(QStringLiteral("videos")), added);
        QCOMPARE(library::intakeResultMessage(r, IntakeSource::FileDialog),
                 cancelled ? QStringLiteral("キャンセルしました") : QStringLiteral("1件 追加しました"));
    }

    // The filter works on the text of the paths, as none of these files is created. Only an
    // extension at the end of the file name counts: movie.mp4.txt, the folder under /a.mp4 and the
    // bare .mp3 are dropped. Case is ignored and the order is kept.
    void dropKeepsMediaPathsOnly() {
        const QStringList dropped{
            QStringLiteral("/a/Clip.MP4"),      QStringLiteral("/a/notes.txt"), QString(),
            QStringLiteral("/a/movie.mp4.txt"), QStringLiteral("/a/folder"),    QStringLiteral("/a.mp4/folder"),
            QStringLiteral("/a/voice.OPUS"),    QStringLiteral("/a/.mp3"),      QStringLiteral("/a/b.webm")};
        QCOMPARE(library::DropTargetAreaController::keptPaths(dropped),
                 (QStringList{QStringLiteral("/a/Clip.MP4"), QStringLiteral("/a/voice.OPUS"), QStringLiteral("/a/b.webm")}));
    }

    // Covers the drop area from the drag highlight to the message, first with nothing usable, then
    // with new, duplicate and missing files.
    void dropRunsIntakeAndReports() {
        library::DropTargetAreaController area;
        area.setRepository(repo.get());
        area.setPlaylistId(playlist);
        QSignalSpy messages(&area, &library::DropTargetAreaController::snackbarRequested);
        QSignalSpy over(&area, &library::DropTargetAreaController::filesOverChanged);

        area.dragEntered();
        QVERIFY(area.filesOver());
        // Nothing with a media extension: no intake, no message.
        QVERIFY(!area.drop(
            {QUrl::fromLocalFile(source(QStringLiteral("readme.txt"), "t")), QUrl(QStringLiteral("https://x/y.mp4"))}));
        QVERIFY(!area.filesOver());
        // One change when the drag entered and one when the drop ended it, even though the drop
        // was refused.
        QCOMPARE(over.size(), 2);
        // Gives a wrongly started intake time to report before its absence is checked.
        QTest::qWait(50);
        QVERIFY(messages.isEmpty());
        QCOMPARE(t->count(QStringLiteral("videos")), 0);

        const QString a = source(QStringLiteral("a.mp3"), "A");
        const QString b = source(QStringLiteral("b.flac"), "B");
        // drop only says whether an intake was started; the message arrives later, so the next
        // check polls for it.
        QVERIFY(area.drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
        QTRY_COMPARE(messages.size(), 1);
        // Taking the message out empties the spy, so that the next one is again the first.
        QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("2件 追加しました"));

        // Here the intake can be awaited, and its message must have been sent by the time it ends.
        // File a was added by the drop above and now counts as a duplicate, while c is new.
        await(area.dropPaths({a, source(QStringLiteral("c.mp3"), "C")}));
        QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("1件 追加（重複スキップ: a）"));
        await(area.dropPaths({src->filePath(QStringLiteral("vanished.mp3"))}));
        QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("1件 追加できませんでした"));
    }
};

// Runs with a QCoreApplication, which provides the event loop that timers and asynchronous results
// need without requiring a display.
QTEST_GUILESS_MAIN(TstMediaIntake)
#include "tst_media_intake.moc"
