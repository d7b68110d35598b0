/*
 * Runs playlist and video changes as jobs on the database worker, then tells the push service what
 * they wrote. A typical operation builds a job that reads, changes and returns the rows or orders
 * to push; the coroutine awaits it and pushes only then, and an empty optional from the job means
 * there is nothing to push. Removing a video from the uncategorized playlist ends in permanent
 * deletion, which also takes the local media file. The live queries are built on first request and
 * cached in the members, one object per key, so repeated calls share it.
 */
#include "library_repository.h"

#include "core/async/settle_on_thread.h"
#include "future_task.h"
#include "library_rows.h"
#include "list_move.h"

#include "core/media/media_paths.h"
#include "features/sync/sync_push_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace tavlo::library {

using db::ChangeKind;
using db::Playlist;
using db::PlaylistVideo;
using db::SqlConnection;
using db::Video;
using rows::appendMembership;
using rows::isMember;

namespace {

// "Now" as date-time columns store it (whole Unix seconds).
QDateTime now() {
    return QDateTime::currentDateTime();
}

// Must spell the table as appendMembership does when it calls mark after its hand-written INSERT,
// because the queries that join memberships list this name among their tables.
const QString kPlaylistVideos = QStringLiteral("playlist_videos");

using media::isInsideFolder;

/// A membership written while re-homing a video, to be pushed after the commit.
struct Rehomed {
    // The playlist the video was put into, which is the uncategorized one, not the playlist it
    // left.
    qint64 playlistId = 0;
    qint64 videoId = 0;
    // The order appendMembership answered inside the transaction, carried out so that the push
    // needs no second read.
    qint64 sortOrder = 0;
};

/// The profile's uncategorized playlist (the first by id), or none.
std::optional<qint64> uncategorizedOf(SqlConnection& c, qint64 profileId) {
    const auto row =
        c.selectOne<Playlist>(QStringLiteral("WHERE is_uncategorized = 1 AND profile_id = ? ORDER BY id"), {profileId});
    if (!row) return std::nullopt;
    return row->id;
}

// The inner join leaves out a membership without a video row. ORDER BY has to stay the last
// clause, since playlistFirstVideoProvider appends its LIMIT to this text.
const QString kVideosOfPlaylistSql =
    QStringLiteral("SELECT videos.* FROM videos INNER JOIN playlist_videos ON playlist_videos.video_id = videos.id "
                   "WHERE playlist_videos.playlist_id = ? ORDER BY playlist_videos.sort_order, videos.id");

} // namespace

// Video id "42" with playlist id "abc" gives video 42 without a playlist, while video id "abc"
// gives no record at all: the playlist is optional, the video is not.
std::optional<LastPlayed> lastPlayedFromSettings(const QHash<QString, QString>& settings) {
    const auto resume = settings.constFind(QStringLiteral("resume_enabled"));
    // A missing switch counts as on. Once the key is stored, only the exact text "true" keeps
    // resume on; "TRUE" or "1" turns it off.
    if (resume != settings.constEnd() && *resume != QLatin1String("true")) return std::nullopt;
    bool ok = false;
    const qint64 videoId = settings.value(QStringLiteral("last_played_video_id")).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    LastPlayed out;
    out.videoId = videoId;
    // This reuses ok, so the check of the video id has to come before it.
    const qint64 playlistId = settings.value(QStringLiteral("last_played_playlist_id")).trimmed().toLongLong(&ok);
    if (ok) out.playlistId = playlistId;
    return out;
}

// The thumbnail tail starts as a finished future, so waiting for the queue completes at once while
// nothing has been queued.
LibraryRepository::LibraryRepository(db::AppDatabase* db, sync::SyncPushService* push, QString applicationSupportDir,
                                     QObject* parent)
    : QObject(parent), db_(db), push_(push), supportDir_(std::move(applicationSupportDir)),
      thumbnailTail_(QtFuture::makeReadyFuture()) {
    // Q_ASSERT is compiled out of release builds, so callers must pass both pointers non-null; the
    // operations dereference them without another check.
    Q_ASSERT(db_ && push_);
}

LibraryRepository::~LibraryRepository() = default;

// _hardDeleteVideo compares against this same path to decide whether a file may be removed, so
// changing it also changes which files a deletion touches.
QString LibraryRepository::mediaDir() const {
    return supportDir_ + QLatin1String("/media");
}
QString LibraryRepository::thumbnailsDir() const {
    return supportDir_ + QLatin1String("/thumbnails");
}

// --- playlists ----------------------------------------------------------------
// Every awaited future is named first (see future_task.h).

QFuture<qint64> LibraryRepository::createPlaylist(qint64 color, QString name, qint64 profileId) {
    auto insert = db_->run([=](SqlConnection& c) {
        const qint64 newId = c.insert(db::PlaylistsCompanion::insert(profileId, name, color));
        // The row is read back in the same job, so that the push gets it as stored, with its new
        // id and whatever the database filled in.
        return std::pair(newId, c.selectOne<Playlist>(QStringLiteral("WHERE id = ?"), {newId}));
    });
    const auto [id, row] = co_await insert;
    if (row) push().pushPlaylistUpsert(*row);
    co_return id;
}

QFuture<void> LibraryRepository::renamePlaylist(qint64 playlistId, QString name) {
    auto rename = db_->run([=](SqlConnection& c) {
        db::PlaylistsCompanion change;
        change.name = name;
        change.updatedAt = now();
        c.update(change, QStringLiteral("id = ?"), {playlistId});
        return c.selectOne<Playlist>(QStringLiteral("WHERE id = ?"), {playlistId});
    });
    // An unknown id updates no row and reads back none, so nothing is pushed and the operation
    // still completes normally.
    const std::optional<Playlist> row = co_await rename;
    if (row) push().pushPlaylistUpsert(*row);
}

QFuture<void> LibraryRepository::reorderPlaylists(int newIndex, int oldIndex, qint64 profileId) {
    // Read, move and renumber in one job, so that no other write slips in
    // between the read and the renumbering.
    auto reorder = db_->run([=](SqlConnection& c) -> std::optional<QList<Playlist>> {
        // Both indexes count ordinary playlists only. playlistsStreamProvider lists the
        // uncategorized one first, so with one such playlist in the profile, position 1 in that
        // list is index 0 here.
        const QString query = QStringLiteral("WHERE profile_id = ? AND is_uncategorized = 0 ORDER BY sort_order, id");
        const auto moved = listMove(c.select<Playlist>(query, {profileId}), oldIndex, newIndex);
        if (!moved) return std::nullopt;
        c.transaction([&](SqlConnection& t) {
            const QDateTime stamp = now();
            // The whole list is renumbered because stored orders may be equal: playlists 4, 7 and
            // 9, all at order 0, show by id, and moving 9 to the front stores 9 as 0, 4 as 1 and 7
            // as 2.
            for (qsizetype i = 0; i < moved->size(); ++i) {
                db::PlaylistsCompanion change;
                change.sortOrder = qint64(i);
                change.updatedAt = stamp;
                t.update(change, QStringLiteral("id = ?"), {moved->at(i).id});
            }
        });
        // The moved list still holds the old orders and time stamps, so the rows are read again
        // for the push.
        return c.select<Playlist>(query, {profileId});
    });
    const std::optional<QList<Playlist>> rows = co_await reorder;
    if (!rows) co_return;
    for (const Playlist& p : *rows)
        push().pushPlaylistUpsert(p);
}

QFuture<void> LibraryRepository::deletePlaylist(qint64 playlistId) {
    // Unlink, delete and re-home in one transaction, so that no video is
    // left in no playlist when a step fails; the pushes follow the commit.
    auto remove = db_->transaction([=](SqlConnection& c) -> std::optional<std::pair<Playlist, QList<Rehomed>>> {
        const std::optional<Playlist> playlist = c.selectOne<Playlist>(QStringLiteral("WHERE id = ?"), {playlistId});
        // These checks come before the first write, so leaving here or at the missing home changes
        // nothing.
        if (!playlist || playlist->isUncategorized) return std::nullopt;
        const std::optional<qint64> home = uncategorizedOf(c, playlist->profileId);
        if (!home) return std::nullopt;
        // Collected before the memberships are deleted, as afterwards nothing tells which videos
        // belonged to the playlist.
        QList<qint64> ids;
        for (const PlaylistVideo& m : c.select<PlaylistVideo>(QStringLiteral("WHERE playlist_id = ?"), {playlistId}))
            ids << m.videoId;
        // Memberships first, so that their deletion trigger still finds the
        // playlist's cloud id.
        c.deleteWhere(db::schema::playlistVideos(), QStringLiteral("playlist_id = ?"), {playlistId});
        c.deleteWhere(db::schema::playlists(), QStringLiteral("id = ?"), {playlistId});
        QList<Rehomed> rehomed;
        for (const qint64 videoId : std::as_const(ids)) {
            // A video that is already in the uncategorized playlist keeps its place there and
            // needs no push.
            if (isMember(c, *home, videoId)) continue;
            // Each append sees the one before it: if the largest order is 4, the first video gets
            // 5 and the next 6; an empty playlist starts at 0.
            rehomed << Rehomed{*home, videoId, appendMembership(c, *home, videoId)};
        }
        return std::pair(*playlist, rehomed);
    });
    const auto removed = co_await remove;
    if (!removed) co_return;
    const auto& [playlist, rehomed] = *removed;
    for (const Rehomed& r : rehomed)
        push().pushPlaylistVideoUpsert(r.playlistId, r.videoId, r.sortOrder);
    // The row was read before its deletion, so the cloud id is still at hand. A playlist without
    // one gets no delete push.
    if (playlist.cloudPlaylistId && !playlist.cloudPlaylistId->isEmpty()) push().pushPlaylistDelete(*playlist.cloudPlaylistId);
}

// --- videos in playlists ----------------------------------------------------

QFuture<void> LibraryRepository::removeVideoFromPlaylist(qint64 playlistId, qint64 videoId) {
    auto read = db_->run([=](SqlConnection& c) { return c.selectOne<Playlist>(QStringLiteral("WHERE id = ?"), {playlistId}); });
    const std::optional<Playlist> playlist = co_await read;
    if (!playlist) co_return;
    // There is no further home to fall back to from here, so removal means deletion, including the
    // video's memberships in other playlists.
    if (playlist->isUncategorized) {
        auto hardDelete = _hardDeleteVideo(videoId);
        co_await hardDelete;
        co_return;
    }
    // The video goes to the uncategorized playlist of the playlist's own
    // profile, in the transaction of the unlink; the pushes follow the commit.
    auto move = db_->transaction([=](SqlConnection& c) -> std::optional<Rehomed> {
        c.deleteWhere(db::schema::playlistVideos(), QStringLiteral("playlist_id = ? AND video_id = ?"), {playlistId, videoId});
        const std::optional<qint64> home = uncategorizedOf(c, playlist->profileId);
        if (!home) return std::nullopt;
        return Rehomed{*home, videoId, appendMembership(c, *home, videoId)};
    });
    const std::optional<Rehomed> rehomed = co_await move;
    push().pushPlaylistVideoDelete(playlistId, videoId);
    if (rehomed) push().pushPlaylistVideoUpsert(rehomed->playlistId, rehomed->videoId, rehomed->sortOrder);
}

QFuture<void> LibraryRepository::renameVideo(qint64 videoId, QString title) {
    // The trimmed text is both stored and pushed, so "  Intro " becomes "Intro" in both places. A
    // blank title returns before the database is touched.
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) co_return;
    auto rename = db_->run([=](SqlConnection& c) {
        db::VideosCompanion change;
        change.title = trimmed;
        change.updatedAt = now();
        c.update(change, QStringLiteral("id = ?"), {videoId});
        return c.selectOne<Video>(QStringLiteral("WHERE id = ?"), {videoId});
    });
    const std::optional<Video> row = co_await rename;
    if (row) push().pushVideoRename(*row, trimmed);
}

QFuture<void> LibraryRepository::reorderVideoInPlaylist(int newIndex, int oldIndex, qint64 playlistId) {
    auto reorder = db_->run([=](SqlConnection& c) -> std::optional<QList<PlaylistVideo>> {
        // Sorted as kVideosOfPlaylistSql sorts, so that the caller's indexes point at the same
        // entries the list shows.
        auto moved =
            listMove(c.select<PlaylistVideo>(QStringLiteral("WHERE playlist_id = ? ORDER BY sort_order, video_id"), {playlistId}),
                     oldIndex, newIndex);
        if (!moved) return std::nullopt;
        c.transaction([&](SqlConnection& t) {
            for (qsizetype i = 0; i < moved->size(); ++i) {
                db::PlaylistVideosCompanion change;
                change.sortOrder = qint64(i);
                t.update(change, QStringLiteral("playlist_id = ? AND video_id = ?"), {playlistId, moved->at(i).videoId});
            }
        });
        return moved;
    });
    const std::optional<QList<PlaylistVideo>> order = co_await reorder;
    if (!order) co_return;
    // The entries' own sortOrder fields still hold the values from before the move; the position
    // in the list is what was written, so that is what is pushed.
    for (qsizetype i = 0; i < order->size(); ++i)
        push().pushPlaylistVideoUpsert(playlistId, order->at(i).videoId, qint64(i));
}

QFuture<void> LibraryRepository::moveVideoToPlaylist(qint64 sourcePlaylistId, qint64 targetPlaylistId, qint64 videoId) {
    // Without this check the video would be found in the target, not appended, and then unlinked
    // from that same playlist, losing its membership.
    if (sourcePlaylistId == targetPlaylistId) co_return;
    auto move = db_->transaction([=](SqlConnection& c) {
        std::optional<qint64> order;
        // A video already in the target keeps its order, and the empty optional then holds back
        // the upsert; the source's delete is pushed in both cases.
        if (!isMember(c, targetPlaylistId, videoId)) order = appendMembership(c, targetPlaylistId, videoId);
        c.deleteWhere(db::schema::playlistVideos(), QStringLiteral("playlist_id = ? AND video_id = ?"),
                      {sourcePlaylistId, videoId});
        return order;
    });
    const std::optional<qint64> appendedAt = co_await move;
    if (appendedAt) push().pushPlaylistVideoUpsert(targetPlaylistId, videoId, *appendedAt);
    push().pushPlaylistVideoDelete(sourcePlaylistId, videoId);
}

QFuture<void> LibraryRepository::_appendToPlaylist(qint64 playlistId, qint64 videoId) {
    // Reading the largest order and inserting happen in one job, so another job cannot take the
    // same number in between.
    auto append = db_->run([=](SqlConnection& c) { return appendMembership(c, playlistId, videoId); });
    const qint64 order = co_await append;
    push().pushPlaylistVideoUpsert(playlistId, videoId, order);
}

QFuture<void> LibraryRepository::_hardDeleteVideo(qint64 videoId) {
    auto remove = db_->run([=](SqlConnection& c) {
        // Read before the deletion because the file path is needed afterwards; an unknown id ends
        // here with no file work.
        auto row = c.selectOne<Video>(QStringLiteral("WHERE id = ?"), {videoId});
        if (!row) return row;
        // In this order, so that the deletion triggers still find the rows
        // the memberships point at.
        c.transaction([&](SqlConnection& t) {
            t.deleteWhere(db::schema::playlistVideos(), QStringLiteral("video_id = ?"), {videoId});
            t.deleteWhere(db::schema::videoStates(), QStringLiteral("video_id = ?"), {videoId});
            t.deleteWhere(db::schema::videos(), QStringLiteral("id = ?"), {videoId});
        });
        return row;
    });
    const std::optional<Video> video = co_await remove;
    // The file goes only after the rows are gone, so a failed database step leaves the video with
    // its file. Videos of another kind or without a path have no file to remove.
    if (!video || video->kind != QLatin1String("local") || !video->filePath || video->filePath->isEmpty()) co_return;
    // The path and folder are copied into the task, so the pool thread does not reach into the
    // repository.
    auto removeFile = tavlo::async::runInPool([file = *video->filePath, media = mediaDir()] {
        // Only the program's own copies are removed: a path that leads out of
        // the media folder (by ".." or a symbolic link) leaves its file alone.
        if (!isInsideFolder(file, media)) {
            qInfo().noquote() << QStringLiteral("[Library] file kept, not in the media folder: %1").arg(file);
            return;
        }
        if (QFileInfo(file).isFile()) QFile::remove(file); // a failure here changes nothing
    });
    co_await removeFile;
}

// --- live queries -----------------------------------------------------------------

db::LiveQuery<QList<Playlist>>* LibraryRepository::playlistsStreamProvider(std::optional<qint64> activeProfileId) {
    // The first request for a key creates a null slot, filled below through the reference. No
    // profile is a key of its own, separate from each profile's list.
    auto& slot = playlistsStreams_[activeProfileId];
    if (!slot) {
        slot = new db::LiveQuery<QList<Playlist>>(
            db_, {QStringLiteral("playlists")},
            [activeProfileId](SqlConnection& c) {
                // Descending puts the flag value 1 before 0, which brings the uncategorized
                // playlist to the top.
                const QString order = QStringLiteral("ORDER BY is_uncategorized DESC, sort_order, id");
                if (!activeProfileId) return c.select<Playlist>(order);
                return c.select<Playlist>(QStringLiteral("WHERE profile_id = ? ") + order, {*activeProfileId});
            },
            this);
    }
    return slot;
}

db::LiveQuery<QList<Video>>* LibraryRepository::favoritesStreamProvider() {
    if (!favorites_) {
        favorites_ = new db::LiveQuery<QList<Video>>(
            db_, {QStringLiteral("videos")},
            [](SqlConnection& c) {
                // renameVideo renews updated_at, so renaming a favourite moves it to the front;
                // equal times fall back to the higher id.
                return c.select<Video>(QStringLiteral("WHERE is_favorite = 1 ORDER BY updated_at DESC, id DESC"));
            },
            this);
    }
    return favorites_;
}

db::LiveQuery<QList<Video>>* LibraryRepository::videosInPlaylistProvider(qint64 playlistId) {
    auto& slot = videosInPlaylist_[playlistId];
    if (!slot) {
        slot = new db::LiveQuery<QList<Video>>(
            db_, {QStringLiteral("videos"), kPlaylistVideos},
            [playlistId](SqlConnection& c) { return db::mapRows<Video>(c.query(kVideosOfPlaylistSql, {playlistId})); }, this);
    }
    return slot;
}

db::LiveQuery<std::optional<Playlist>>* LibraryRepository::playlistByIdProvider(qint64 playlistId) {
    auto& slot = playlistById_[playlistId];
    if (!slot) {
        slot = new db::LiveQuery<std::optional<Playlist>>(
            db_, {QStringLiteral("playlists")},
            [playlistId](SqlConnection& c) { return c.selectOne<Playlist>(QStringLiteral("WHERE id = ?"), {playlistId}); }, this);
    }
    return slot;
}

db::LiveQuery<std::optional<Video>>* LibraryRepository::playlistFirstVideoProvider(qint64 playlistId) {
    auto& slot = playlistFirstVideo_[playlistId];
    if (!slot) {
        slot = new db::LiveQuery<std::optional<Video>>(
            db_, {QStringLiteral("videos"), kPlaylistVideos},
            [playlistId](SqlConnection& c) -> std::optional<Video> {
                // The leading space keeps LIMIT apart from the last column name of the shared
                // statement.
                const auto rows = db::mapRows<Video>(c.query(kVideosOfPlaylistSql + QLatin1String(" LIMIT 1"), {playlistId}));
                if (rows.isEmpty()) return std::nullopt;
                return rows.first();
            },
            this);
    }
    return slot;
}

db::LiveQuery<std::optional<LastPlayed>>* LibraryRepository::lastPlayedProvider() {
    if (!lastPlayed_) {
        lastPlayed_ = new db::LiveQuery<std::optional<LastPlayed>>(
            db_, {QStringLiteral("app_settings")},
            [](SqlConnection& c) {
                QHash<QString, QString> settings;
                for (const db::AppSetting& s : c.select<db::AppSetting>())
                    settings.insert(s.key, s.value);
                return lastPlayedFromSettings(settings);
            },
            this);
    }
    return lastPlayed_;
}

db::LiveQuery<QHash<qint64, int>>* LibraryRepository::videoRotationsProvider() {
    if (!videoRotations_) {
        videoRotations_ = new db::LiveQuery<QHash<qint64, int>>(
            db_, {QStringLiteral("video_states")},
            [](SqlConnection& c) {
                QHash<qint64, int> turns;
                const db::ResultSet rs = c.query(QStringLiteral("SELECT video_id, rotation FROM video_states"));
                for (int r = 0; r < rs.rowCount(); ++r) {
                    // A stored 5 counts as 1 and -1 as 3, while 4 is a full turn, becomes 0 and is
                    // left out of the map.
                    const int quarter = int(rs.at(r, 1).toLongLong() & 3); // only the low two bits count
                    if (quarter != 0) turns.insert(rs.at(r, 0).toLongLong(), quarter);
                }
                return turns;
            },
            this);
    }
    return videoRotations_;
}

} // namespace tavlo::library
