#pragma once

// LibraryRepository: the one place where the library's structure changes -
// playlists and their order, the order of the videos in a playlist, moves,
// removals, the uncategorized playlist as the home of removed videos and the
// permanent deletion of a video - plus the intake of local files and the
// thumbnail queue. Every change the cloud must learn about is written first
// and then handed to the sync push service, which is started and never
// awaited. Beside the operations stand the live queries the library pages,
// the rows and the player read.
//
// Threading: use it on the UI thread. Statements run on the database
// worker, file work on the thread pool; results arrive on the UI thread.
// Coroutine operations take their arguments by value on purpose.
//
// Display order everywhere: sort_order ascending, ties broken by id.

#include "add_local_files_result.h"

#include "core/db/app_database.h"
#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <optional>

namespace tavlo::sync {
class SyncPushService;
}

namespace tavlo::library {

/// The video the player showed last, for "resume".
struct LastPlayed {
    std::optional<qint64> playlistId;
    qint64 videoId = 0;
    bool operator==(const LastPlayed&) const = default;
};

/// Builds the last-played record from the settings (key -> value).
std::optional<LastPlayed> lastPlayedFromSettings(const QHash<QString, QString>& settings);

/// Opens the native file-open dialog (several files, filtered by the given
/// extensions without their dot) and answers the chosen paths, or none when
/// the dialog was cancelled.
using MediaFilePicker = std::function<QFuture<std::optional<QStringList>>(const QStringList& extensions)>;

class LibraryRepository : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("LibraryRepository is built by the application")
public:
    static constexpr int kThumbnailWidth = 320;
    static constexpr int kThumbnailHeight = 240;
    static constexpr int kFirstFrameTimeoutMs = 8000;
    static constexpr double kThumbnailSeekSeconds = 1.0;
    static constexpr int kThumbnailSettleMs = 600;

    /// `push` must outlive the repository. `applicationSupportDir` holds the
    /// media and thumbnails folders.
    LibraryRepository(db::AppDatabase* db, sync::SyncPushService* push,
                      QString applicationSupportDir = db::AppDatabase::applicationSupportDir(), QObject* parent = nullptr);
    ~LibraryRepository() override;

    db::AppDatabase* database() const { return db_; }
    QString mediaDir() const;
    QString thumbnailsDir() const;

    // --- playlists ------------------------------------------------------
    /// Answers the new playlist's id; it takes sort order 0.
    QFuture<qint64> createPlaylist(qint64 color, QString name, qint64 profileId);
    /// Sets the name as given (callers trim it).
    QFuture<void> renamePlaylist(qint64 playlistId, QString name);
    /// Moves one of the profile's playlists (the uncategorized one left out);
    /// `newIndex` is counted before the playlist is taken out.
    QFuture<void> reorderPlaylists(int newIndex, int oldIndex, qint64 profileId);
    /// Deletes a playlist and re-homes its videos in its profile's
    /// uncategorized playlist, in one transaction; the pushes follow the
    /// commit. The uncategorized playlist itself, or a playlist whose profile
    /// has none, is left alone.
    QFuture<void> deletePlaylist(qint64 playlistId);

    // --- videos in playlists ----------------------------------------------
    /// From an ordinary playlist: the video moves to the uncategorized
    /// playlist of that playlist's profile (unlink and re-home in one
    /// transaction, pushed after the commit). From the uncategorized
    /// playlist: the video is deleted for good.
    QFuture<void> removeVideoFromPlaylist(qint64 playlistId, qint64 videoId);
    /// Trims the title; an empty result changes nothing.
    QFuture<void> renameVideo(qint64 videoId, QString title);
    /// Moves one membership; `newIndex` is counted before the entry is taken
    /// out (what a reorderable list reports). Completes when written.
    QFuture<void> reorderVideoInPlaylist(int newIndex, int oldIndex, qint64 playlistId);
    QFuture<void> moveVideoToPlaylist(qint64 sourcePlaylistId, qint64 targetPlaylistId, qint64 videoId);
    /// Appends after the last entry (largest order + 1, 0 when empty); a video
    /// already in the playlist stays where it is, the membership is pushed
    /// either way.
    QFuture<void> _appendToPlaylist(qint64 playlistId, qint64 videoId);
    /// Deletes the video's memberships, state row and row in one transaction,
    /// then its local media file (errors ignored) when that lies inside the
    /// media folder once links are resolved; another path is logged and its
    /// file kept. The thumbnail stays.
    QFuture<void> _hardDeleteVideo(qint64 videoId);

    // --- intake of local files ----------------------------------------------
    void setMediaFilePicker(MediaFilePicker picker) { picker_ = std::move(picker); }
    /// Asks the file picker for files and takes them in; a cancelled dialog
    /// (or no picker) gives the empty result.
    QFuture<AddLocalFilesResult> addVideosFromPicker(qint64 playlistId);
    /// Takes the files in, one after another: a file already in the library
    /// (same quick content hash) is only linked into the playlist; a new one
    /// is copied into the media folder, registered and linked, and a video
    /// (not an audio file) gets a thumbnail job. A file that cannot be taken
    /// in (missing, unreadable, not copied, not stored) is logged and counted
    /// in failedCount and the intake goes on; its copy is removed again. A
    /// copy is written under a temporary name and named when complete.
    QFuture<AddLocalFilesResult> addLocalFiles(qint64 playlistId, QStringList paths);
    /// Inserts a local video and its state row in one transaction; answers its id.
    QFuture<qint64> _addLocalVideo(std::optional<QString> contentHash, QString copyPath, QString title);
    /// What the start does for the library: removes what an interrupted
    /// intake left (recoverInterruptedIntake), then queues the thumbnails
    /// that local videos lack (queueMissingThumbnails).
    QFuture<void> recoverAtStart();
    /// Removes the temporary copies of an interrupted intake, and a named
    /// copy whose row that intake never stored.
    QFuture<void> recoverInterruptedIntake();
    /// Queues a thumbnail for every local video file without a thumbnail file.
    QFuture<void> queueMissingThumbnails();
    /// Copies the file into the media folder under its own name, or
    /// <name>_<n><ext> with the first free n; never overwrites a file, also
    /// when several copies race for a name. Answers the copy's path.
    QFuture<QString> _copyToAppFolder(QString sourcePath);

    // --- thumbnails -------------------------------------------------------
    /// Queues a thumbnail for the video and returns at once. Jobs run one at a
    /// time in order; failures are logged and swallowed. A video whose job is
    /// already waiting or running is not queued twice, and one whose job
    /// ended without a thumbnail in this run is not queued again until its
    /// file changes.
    void _enqueueThumbnail(QString path, qint64 videoId);
    /// Makes thumbnails/<id>.jpg from a frame at 1 s and stores its path in
    /// the video's row (a video deleted meanwhile keeps no file). Fails when
    /// the player fails; no frame is no failure. Answers whether a thumbnail
    /// was stored.
    QFuture<bool> _generateThumbnail(QString path, qint64 videoId);
    /// Whether the video's job is waiting or running (the sync engine leaves
    /// such a video out of its thumbnail turn).
    bool hasThumbnailJob(qint64 videoId) const { return thumbnailJobs_.contains(videoId); }
    /// Completes when every job queued so far has ended.
    QFuture<void> thumbnailQueueTail() const { return thumbnailTail_; }

    // --- live queries (created on first use, kept for the rest of the run) --
    /// The profile's playlists (every playlist without a profile):
    /// uncategorized first, then sort order, then id.
    db::LiveQuery<QList<db::Playlist>>* playlistsStreamProvider(std::optional<qint64> activeProfileId);
    /// Favourite videos, most recently updated first.
    db::LiveQuery<QList<db::Video>>* favoritesStreamProvider();
    db::LiveQuery<QList<db::Video>>* videosInPlaylistProvider(qint64 playlistId);
    /// The playlist row, or none; no value at all until the first run answers.
    db::LiveQuery<std::optional<db::Playlist>>* playlistByIdProvider(qint64 playlistId);
    db::LiveQuery<std::optional<db::Video>>* playlistFirstVideoProvider(qint64 playlistId);
    db::LiveQuery<std::optional<LastPlayed>>* lastPlayedProvider();
    /// Video id -> quarter turns (1 to 3); videos without a turn are absent.
    db::LiveQuery<QHash<qint64, int>>* videoRotationsProvider();

private:
    QFuture<void> runThumbnailJob(QFuture<void> previous, QString path, qint64 videoId);
    sync::SyncPushService& push() const { return *push_; }

    db::AppDatabase* db_;
    sync::SyncPushService* push_;
    QString supportDir_;
    MediaFilePicker picker_;

    QFuture<void> thumbnailTail_;
    QSet<qint64> thumbnailJobs_; // queued or running
    /// Videos whose job gave no thumbnail in this run, with their file's
    /// size and modification time then.
    QHash<qint64, std::pair<qint64, QDateTime>> thumbnailFailures_;

    std::map<std::optional<qint64>, db::LiveQuery<QList<db::Playlist>>*> playlistsStreams_;
    db::LiveQuery<QList<db::Video>>* favorites_ = nullptr;
    QHash<qint64, db::LiveQuery<QList<db::Video>>*> videosInPlaylist_;
    QHash<qint64, db::LiveQuery<std::optional<db::Playlist>>*> playlistById_;
    QHash<qint64, db::LiveQuery<std::optional<db::Video>>*> playlistFirstVideo_;
    db::LiveQuery<std::optional<LastPlayed>>* lastPlayed_ = nullptr;
    db::LiveQuery<QHash<qint64, int>>* videoRotations_ = nullptr;
};

} // namespace tavlo::library
