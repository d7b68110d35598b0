// A video that came without its file (from a teacher's share, or known only
// in the cloud) takes the file the user drops later: the copy goes into the
// media folder, that video gets its path, no second video is made, and the
// drop reports it as added. Real database, real repository, the share from
// the fake service.

#include "../library/library_test_support.h"
#include "core/config/service_config.h"
#include "features/library/library_repository.h"
#include "features/library/util/file_hash.h"
#include "features/library/widgets/drop_target_area_controller.h"
#include "features/teacher/share_intake_repository.h"
#include "support/fake_service_process.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>

using namespace tavlo;
using tavlo::db::await;

// Each data row makes a video that has a content hash but no file behind it, drops a file with
// that same hash, and checks that the existing row is filled in. The service process is started
// once for the rows; the database, media folder and controller are built afresh inside the test.
class TestShareFileDrop : public QObject {
    Q_OBJECT
    testing::FakeServiceProcess fake_;

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }

    void dropGivesTheVideoItsFile_data() {
        QTest::addColumn<QString>("source");
        QTest::newRow("a teacher's share") << "share";
        QTest::newRow("only in the cloud") << "cloud";
        QTest::newRow("its file has gone") << "gone";
    }
    void dropGivesTheVideoItsFile() {
        QFETCH(QString, source);
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        // Declared before the database, so it is destroyed after it: the folder outlives the
        // connection to the file inside it.
        QTemporaryDir dir;
        db::AppDatabase database(dir.filePath(QStringLiteral("stelvan.sqlite")));
        await(database.ensureOpen());
        test::RecordingPushService push(&database);
        const QString support = dir.filePath(QStringLiteral("support"));
        library::LibraryRepository repo(&database, &push, support);

        const QString file = dir.filePath(QStringLiteral("ふりつけ.mp3"));
        // 307200 equal bytes and a ten-byte tail, 307210 in all. The copy is later compared with
        // the whole of it, so a copy cut short would fail.
        const QByteArray bytes = QByteArray(300 * 1024, 'm') + QByteArray("the lesson");
        test::writeFile(file, bytes);
        // The seeded video gets this hash, and that is its only tie to the dropped file: its title
        // and path have nothing in common with the file's name.
        const QString hash = await(library::computeQuickContentHash(file));
        QVERIFY(!hash.isEmpty());

        // Blocks until the rows are there. The job copies the SQL and the parameters, so it does
        // not depend on the caller's temporaries.
        const auto query = [&](const QString& sql, const QVariantList& params = {}) {
            return await(database.run([=](db::SqlConnection& c) { return c.query(sql, params); }));
        };
        // The seed profile's uncategorized playlist, as on a fresh device.
        const qint64 seedProfile = query(QStringLiteral("SELECT id FROM profiles WHERE name = 'みんな'")).at(0, 0).toLongLong();
        const qint64 playlist = *await(database.getUncategorizedPlaylistId(seedProfile));

        qint64 videoId = 0;
        // The share row goes through the real intake, so its video looks as an import leaves it.
        // The other two are inserted by hand.
        if (source == QLatin1String("share")) {
            const QJsonObject video{{"title", "先生の見本"}, {"kind", "local"}, {"contentHash", hash}};
            QVERIFY(fake_.setState(
                {{"shares", QJsonObject{{"abc123", QJsonObject{{"manifest", QJsonObject{{"playlists", QJsonArray{QJsonObject{
                                                                                              {"name", "宿題"},
                                                                                              {"videos", QJsonArray{video}}}}}}}}}}}}));
            ShareIntakeRepository intake(&database);
            std::optional<IntakeResult> result;
            intake.intake(QStringLiteral("abc123"), std::nullopt, [&](const IntakeResult& r) { result = r; });
            // The intake answers through its callback, so the event loop has to run until the
            // result is set, for 20 seconds at most.
            QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
            QVERIFY(result->ok);
            videoId = query(QStringLiteral("SELECT id FROM videos WHERE content_hash = ?"), {hash}).at(0, 0).toLongLong();
        } else {
            videoId = await(database.run([&](db::SqlConnection& c) {
                auto v = db::VideosCompanion::insert(QStringLiteral("先生の見本"), QStringLiteral("local"));
                v.contentHash = hash;
                if (source == QLatin1String("cloud")) {
                    v.cloudVideoId = QStringLiteral("cloud-7");
                    v.syncState = QStringLiteral("synced");
                } else {
                    // Nothing is ever written at this path, so the row names a file that does not
                    // exist.
                    v.filePath = dir.filePath(QStringLiteral("moved-away.mp3"));
                }
                const qint64 id = c.insert(v);
                // The state row needs the id the video's insert returned, so it comes second.
                auto s = db::VideoStatesCompanion::insert();
                s.videoId = id;
                c.insert(s);
                return id;
            }));
        }
        QVERIFY(videoId > 0);
        // Counted after the seeding, so an equal count later means the drop made no second video.
        const int videosBefore = query(QStringLiteral("SELECT COUNT(*) FROM videos")).at(0, 0).toInt();

        library::DropTargetAreaController area;
        area.setRepository(&repo);
        area.setPlaylistId(playlist);
        // The spy is in place before the drop; a message sent earlier would be missed.
        QSignalSpy message(&area, &library::DropTargetAreaController::snackbarRequested);
        await(area.dropPaths({file}));
        QTRY_COMPARE(message.count(), 1);
        // One added, although the number of videos stays the same: filling in a missing file
        // counts as an addition.
        QCOMPARE(message.last().at(0).toString(), QStringLiteral("1件 追加しました"));

        QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM videos")).at(0, 0).toInt(), videosBefore);
        const db::ResultSet row = query(QStringLiteral("SELECT file_path, title FROM videos WHERE id = ?"), {videoId});
        const QString path = row.at(0, 0).toString();
        // Only the folder is checked; the name of the copy is left open.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(support + QStringLiteral("/media")).absoluteFilePath());
        QCOMPARE(test::readFile(path), bytes);
        // The title stays the seeded one and is not taken from the file's name.
        QCOMPARE(row.at(0, 1).toString(), QStringLiteral("先生の見本"));
        // The drop also links the video to the playlist the controller was given. A shared video
        // was so far only in the playlist of its share.
        QVERIFY(!query(QStringLiteral("SELECT 1 FROM playlist_videos WHERE playlist_id = ? AND video_id = ?"), {playlist, videoId})
                     .isEmpty());
        // The playlist was empty, so its first video gets sort 0, and the new link must reach the
        // push service too.
        QVERIFY(push.calls.contains(QStringLiteral("membershipUpsert %1/%2 sort=0").arg(playlist).arg(videoId)));

        // Now that it has its file, the same file again is a duplicate.
        await(area.dropPaths({file}));
        // The spy keeps counting from the first drop, so the second message makes two.
        QTRY_COMPARE(message.count(), 2);
        QCOMPARE(message.last().at(0).toString(), QStringLiteral("すでに登録済み: 先生の見本"));
        QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM videos")).at(0, 0).toInt(), videosBefore);
        // The duplicate leaves the stored path alone, so the video still points at the first copy.
        QCOMPARE(query(QStringLiteral("SELECT file_path FROM videos WHERE id = ?"), {videoId}).at(0, 0).toString(), path);
        database.close();
    }
};

QTEST_GUILESS_MAIN(TestShareFileDrop)
#include "tst_share_file_drop.moc"
