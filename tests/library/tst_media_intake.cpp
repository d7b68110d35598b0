// The intake of local files over a real database and real files: duplicates
// by content hash, copies into the media folder, the rows written, the result
// and its messages, the drop area's filter, and the file-dialog flow.

#include "library_test_support.h"

#include "features/library/library_repository.h"
#include "features/library/util/file_hash.h"
#include "features/library/widgets/drop_target_area_controller.h"

#include "core/media/media_kinds.h"

#include <QSignalSpy>

using namespace tavlo;
using namespace tavlo::test;
using library::AddLocalFilesResult;
using library::IntakeSource;
using library::LibraryRepository;

class TstMediaIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<TestLibraryDb> t;
    std::unique_ptr<RecordingPushService> push;
    std::unique_ptr<LibraryRepository> repo;
    std::unique_ptr<QTemporaryDir> src; // the user's files
    qint64 profile = 0;
    qint64 playlist = 0;

    QString source(const QString& name, const QByteArray& bytes) {
        const QString path = src->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeFile(path, bytes);
        return path;
    }
    QString media(const QString& name) const { return t->supportDir() + QStringLiteral("/media/") + name; }
    QStringList mediaFiles() const {
        QStringList names = QDir(t->supportDir() + QStringLiteral("/media")).entryList(QDir::Files);
        names.sort();
        return names;
    }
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
    void cleanup() {
        await(repo->thumbnailQueueTail());
        repo.reset();
        push.reset();
        t.reset();
        src.reset();
    }

    void resultMessage_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<QStringList>("duplicates");
        QTest::addColumn<bool>("fromDialog");
        QTest::addColumn<QString>("expected");
        const QStringList two{QStringLiteral("Salsa"), QStringLiteral("Bachata")};
        QTest::newRow("dialog: nothing") << 0 << QStringList{} << true << "キャンセルしました";
        QTest::newRow("drop: nothing") << 0 << QStringList{} << false << "追加できるファイルがありませんでした";
        QTest::newRow("dialog: all added") << 3 << QStringList{} << true << "3件 追加しました";
        QTest::newRow("drop: all added") << 2 << QStringList{} << false << "2件 追加しました";
        QTest::newRow("dialog: some duplicates") << 1 << two << true << "1件 追加(重複スキップ: Salsa、Bachata)";
        QTest::newRow("drop: some duplicates") << 1 << two << false << "1件 追加（重複スキップ: Salsa、Bachata）";
        QTest::newRow("dialog: all duplicates") << 0 << two << true << "すでに登録済み: Salsa、Bachata";
        QTest::newRow("drop: all duplicates") << 0 << QStringList{QStringLiteral("Salsa")} << false << "すでに登録済み: Salsa";
    }
    void resultMessage() {
        QFETCH(int, added);
        QFETCH(QStringList, duplicates);
        QFETCH(bool, fromDialog);
        QFETCH(QString, expected);
        QCOMPARE(library::intakeResultMessage({added, duplicates}, fromDialog ? IntakeSource::FileDialog : IntakeSource::Drop),
                 expected);
    }

    void newFilesAreCopiedRegisteredAndLinked() {
        const QString a = source(QStringLiteral("Salsa basic.mp3"), "aaaa");
        const QString b = source(QStringLiteral("sub/Bachata.m4a"), "bbbbbb");
        const AddLocalFilesResult r = add({a, b});
        QCOMPARE(r.addedCount, 2);
        QVERIFY(r.duplicateTitles.isEmpty());

        const QList<qint64> ids = t->members(playlist);
        QCOMPARE(ids.size(), 2);
        QCOMPARE(t->memberOrders(playlist), (QList<qint64>{0, 1}));
        const auto first = *t->video(ids[0]);
        QCOMPARE(first.title, QStringLiteral("Salsa basic"));
        QCOMPARE(first.kind, QStringLiteral("local"));
        QCOMPARE(first.filePath, std::optional<QString>(media(QStringLiteral("Salsa basic.mp3"))));
        QCOMPARE(first.contentHash, std::optional<QString>(library::quickContentHash(a)));
        QVERIFY(!first.thumbnailPath && !first.cloudVideoId && !first.isFavorite);
        QCOMPARE(first.syncState, QStringLiteral("pending"));
        QCOMPARE(t->video(ids[1])->title, QStringLiteral("Bachata"));
        QCOMPARE(readFile(*first.filePath), QByteArray("aaaa"));
        QCOMPARE(readFile(*t->video(ids[1])->filePath), QByteArray("bbbbbb"));
        QVERIFY(QFile::exists(a)); // the original stays where it was
        // Each video has its state row with the defaults.
        QCOMPARE(t->count(QStringLiteral("video_states"), QStringLiteral("rotation = 0 AND mirrored = 0 AND last_speed = 1.0")),
                 2);
        QCOMPARE(push->calls, (QStringList{QStringLiteral("membershipUpsert %1/%2 sort=0").arg(playlist).arg(ids[0]),
                                           QStringLiteral("membershipUpsert %1/%2 sort=1").arg(playlist).arg(ids[1])}));
    }

    void duplicatesAreOnlyLinked() {
        const QString a = source(QStringLiteral("first.mp3"), "same bytes");
        const QString b = source(QStringLiteral("second.mp3"), "same bytes");
        AddLocalFilesResult r = add({a, b});
        QCOMPARE(r.addedCount, 1);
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
        QCOMPARE(push->calls, QStringList{QStringLiteral("membershipUpsert %1/%2 sort=1").arg(playlist).arg(id)});
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
    }

    void missingPathsAndFoldersAreSkipped() {
        QDir(src->path()).mkdir(QStringLiteral("folder.mp4"));
        const QString real = source(QStringLiteral("real.wav"), "riff");
        const AddLocalFilesResult r =
            add({src->filePath(QStringLiteral("gone.mp3")), src->filePath(QStringLiteral("folder.mp4")), real});
        QCOMPARE(r, (AddLocalFilesResult{1, {}}));
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
    }

    void copiesTakeTheFirstFreeNumber_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("extension case kept") << "clip.MP4" << QStringList{"clip.MP4", "clip_1.MP4", "clip_2.MP4"};
        QTest::newRow("no extension") << "clip" << QStringList{"clip", "clip_1", "clip_2"};
        QTest::newRow("number before the last extension") << "a.b.mp3" << QStringList{"a.b.mp3", "a.b_1.mp3", "a.b_2.mp3"};
    }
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
        QList<QFuture<QString>> futures;
        for (int i = 0; i < 8; ++i)
            futures << repo->_copyToAppFolder(s);
        QSet<QString> names;
        for (auto& f : futures)
            names.insert(QFileInfo(await(f)).fileName());
        QCOMPARE(names.size(), 8);
        QCOMPARE(mediaFiles().size(), 8);
        for (const QString& n : mediaFiles())
            QCOMPARE(readFile(media(n)).size(), bytes.size());
    }

    void racingIntakesOfOneNameBothSucceed() {
        const QString a = source(QStringLiteral("one/clip.mp3"), QByteArray(2 * 1024 * 1024, 'a'));
        const QString b = source(QStringLiteral("two/clip.mp3"), QByteArray(2 * 1024 * 1024, 'b'));
        auto fa = repo->addLocalFiles(playlist, {a});
        auto fb = repo->addLocalFiles(playlist, {b});
        QCOMPARE(await(fa).addedCount, 1);
        QCOMPARE(await(fb).addedCount, 1);
        QCOMPARE(mediaFiles(), (QStringList{QStringLiteral("clip.mp3"), QStringLiteral("clip_1.mp3")}));
        QSet<QByteArray> contents;
        for (qint64 id : t->members(playlist)) {
            const auto v = *t->video(id);
            QCOMPARE(v.title, QStringLiteral("clip"));
            contents.insert(readFile(*v.filePath).left(1));
        }
        QCOMPARE(contents, (QSet<QByteArray>{"a", "b"}));
    }

    void titleIsTheOriginalName() {
        const QString first = source(QStringLiteral("one/Rumba.mp3"), "1");
        const QString second = source(QStringLiteral("two/Rumba.mp3"), "2");
        add({first, second});
        const QList<qint64> ids = t->members(playlist);
        QCOMPARE(t->video(ids[1])->filePath, std::optional<QString>(media(QStringLiteral("Rumba_1.mp3"))));
        QCOMPARE(t->video(ids[1])->title, QStringLiteral("Rumba"));
    }

    void videoAndStateRowAreOneTransaction() {
        t->exec(QStringLiteral("CREATE TRIGGER fail_second_state BEFORE INSERT ON video_states "
                               "WHEN (SELECT COUNT(*) FROM videos) > 1 BEGIN SELECT RAISE(ABORT, 'no state row'); END"));
        const QString good = source(QStringLiteral("good.mp3"), "g");
        const QString bad = source(QStringLiteral("bad.mp3"), "b");
        const QString never = source(QStringLiteral("never.mp3"), "n");
        auto future = repo->addLocalFiles(playlist, {good, bad, never});
        QTRY_VERIFY(future.isFinished());
        bool failed = false;
        try {
            future.waitForFinished();
        } catch (const db::DbError& e) {
            failed = QString::fromUtf8(e.what()).contains(QStringLiteral("no state row"));
        }
        QVERIFY(failed);
        // The first file stays added; the second left no half row; the third
        // was never reached. The copy made before the failing insert stays.
        QCOMPARE(t->count(QStringLiteral("videos")), 1);
        QCOMPARE(t->count(QStringLiteral("video_states")), 1);
        QCOMPARE(t->video(t->members(playlist).value(0))->title, QStringLiteral("good"));
        QCOMPARE(mediaFiles(), (QStringList{QStringLiteral("bad.mp3"), QStringLiteral("good.mp3")}));
    }

    void onlyVideosGetAThumbnailJob() {
        ThumbnailLog log;
        const QString video = source(QStringLiteral("dance.MOV"), "not really a movie");
        const QString audio = source(QStringLiteral("song.MP3"), "not really a song");
        add({audio, video});
        const QList<qint64> ids = t->members(playlist);
        const QStringList enqueued = log.matching(QStringLiteral("[Thumbnail] enqueue"));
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
        QCOMPARE(r, (AddLocalFilesResult{added, {}}));
        QCOMPARE(askedFor, media::kMediaPickerExtensions());
        QCOMPARE(t->count(QStringLiteral("videos")), added);
        QCOMPARE(library::intakeResultMessage(r, IntakeSource::FileDialog),
                 cancelled ? QStringLiteral("キャンセルしました") : QStringLiteral("1件 追加しました"));
    }

    void dropKeepsMediaPathsOnly() {
        const QStringList dropped{
            QStringLiteral("/a/Clip.MP4"),      QStringLiteral("/a/notes.txt"), QString(),
            QStringLiteral("/a/movie.mp4.txt"), QStringLiteral("/a/folder"),    QStringLiteral("/a.mp4/folder"),
            QStringLiteral("/a/voice.OPUS"),    QStringLiteral("/a/.mp3"),      QStringLiteral("/a/b.webm")};
        QCOMPARE(library::DropTargetAreaController::keptPaths(dropped),
                 (QStringList{QStringLiteral("/a/Clip.MP4"), QStringLiteral("/a/voice.OPUS"), QStringLiteral("/a/b.webm")}));
    }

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
        QCOMPARE(over.size(), 2);
        QTest::qWait(50);
        QVERIFY(messages.isEmpty());
        QCOMPARE(t->count(QStringLiteral("videos")), 0);

        const QString a = source(QStringLiteral("a.mp3"), "A");
        const QString b = source(QStringLiteral("b.flac"), "B");
        QVERIFY(area.drop({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}));
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("2件 追加しました"));

        await(area.dropPaths({a, source(QStringLiteral("c.mp3"), "C")}));
        QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("1件 追加（重複スキップ: a）"));
        await(area.dropPaths({src->filePath(QStringLiteral("vanished.mp3"))}));
        QCOMPARE(messages.takeFirst().at(0).toString(), QStringLiteral("追加できるファイルがありませんでした"));
    }
};

QTEST_GUILESS_MAIN(TstMediaIntake)
#include "tst_media_intake.moc"
