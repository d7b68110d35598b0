// Without an account session the sync push service does nothing: every
// operation completes at once and the database is left exactly as it was.

#include "core/db/app_database.h"
#include "features/auth/auth_session_notifier.h"
#include "features/sync/sync_push_service.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tavlo;
using db::await;

class TstSyncPushService : public QObject {
    Q_OBJECT

private slots:
    void withoutSessionNothingIsWritten() {
        QTemporaryDir dir;
        db::AppDatabase database(dir.filePath(QStringLiteral("stelvan.sqlite")));
        auth::AuthSessionNotifier sessions;
        QVERIFY(!sessions.state());
        // The service gets plain pointers to both objects, so it is declared after them and
        // destroyed before them.
        sync::SyncPushService service(&database, &sessions);

        // Rows without cloud ids, which every operation with a session would touch.
        const qint64 profileId = await(database.createProfile(QStringLiteral("P"), 1, QStringLiteral("🎵")));
        const auto rows = await(database.run([&](db::SqlConnection& c) {
            const qint64 playlistId = c.insert(db::PlaylistsCompanion::insert(profileId, QStringLiteral("L"), 2));
            const qint64 videoId = c.insert(db::VideosCompanion::insert(QStringLiteral("v"), QStringLiteral("local")));
            c.insert(db::PlaylistVideosCompanion::insert(playlistId, videoId));
            c.insert(db::VideoNotesCompanion::insert(videoId, QStringLiteral("note")));
            // The rows are read back whole because several push calls take a row rather than an
            // id. The note is looked up by its video, as its own id was not kept.
            return std::tuple(*c.selectOne<db::Profile>(QStringLiteral("WHERE id = ?"), {profileId}),
                              *c.selectOne<db::Playlist>(QStringLiteral("WHERE id = ?"), {playlistId}),
                              *c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {videoId}),
                              *c.selectOne<db::VideoNote>(QStringLiteral("WHERE video_id = ?"), {videoId}));
        }));
        const auto& [profile, playlist, video, note] = rows;
        // SQLite's total_changes() counts the rows inserted, updated or deleted since the
        // connection was opened. It also rises when an update stores the value already there,
        // which comparing contents would miss, and reading it does not raise it.
        auto totalChanges = [&] {
            return await(database.run(
                [](db::SqlConnection& c) { return c.query(QStringLiteral("SELECT total_changes()")).at(0, 0).toLongLong(); }));
        };
        // Taken after the setup inserts, so they are part of the baseline.
        const qint64 before = totalChanges();

        // All the operations are started here, before any future is looked at and before the event
        // loop runs again.
        const QList<QFuture<void>> calls{
            service.pushInitialStateIfNeeded(),
            service.pushPendingMetadata(),
            service.pushProfileUpsert(profile),
            service.pushPlaylistUpsert(playlist),
            service.pushPlaylistDelete(QStringLiteral("cloud-playlist")),
            service.pushPlaylistVideoUpsert(playlist.id, video.id, 0),
            service.pushPlaylistVideoDelete(playlist.id, video.id),
            service.pushVideoRename(video, QStringLiteral("new")),
            service.pushVideoFavorite(video, true),
            service.pushVideoState(video.id, {.mirrored = true, .rotation = 1}),
            service.pushAbRange(video.id, 1000, std::nullopt),
            service.pushNoteUpsert(note),
            service.pushNoteDelete(QStringLiteral("cloud-note")),
            service.pushPracticeDay(profile.id, QDate(2026, 3, 1), 600, true),
        };
        for (const auto& f : calls)
            QVERIFY(f.isFinished()); // at once, nothing awaited
        // Runs the event loop for a while, so that a write put off until later would happen before
        // the second count.
        QTest::qWait(50);
        QCOMPARE(totalChanges(), before);
        // One row with five columns: four cloud ids and the number of sync settings. The
        // is_uncategorized filter makes the playlist subquery pick the list inserted above rather
        // than one marked uncategorized.
        const auto ids = await(database.run([](db::SqlConnection& c) {
            return c.query(QStringLiteral("SELECT (SELECT cloud_profile_id FROM profiles), (SELECT cloud_playlist_id FROM "
                                          "playlists WHERE is_uncategorized = 0), "
                                          "(SELECT cloud_video_id FROM videos), (SELECT cloud_note_id FROM video_notes), "
                                          "(SELECT COUNT(*) FROM app_settings WHERE key LIKE 'sync.%')"));
        }));
        // Columns 0 to 3 are the cloud ids; a push that had stored one would leave a value here.
        for (int col = 0; col < 4; ++col)
            QVERIFY(ids.at(0, col).isNull());
        QCOMPARE(ids.at(0, 4).toLongLong(), 0);
        // Closed before the temporary directory, declared first and so destroyed last, removes the
        // file.
        database.close();
    }
};

QTEST_GUILESS_MAIN(TstSyncPushService)
#include "tst_sync_push_service.moc"
