#pragma once

// MobileUrlRegistrar: puts a YouTube video into the library by its id and
// links it into a playlist. A video that already carries the id (of any kind)
// is reused; otherwise a "youtube_embed" row titled with the link text and its
// video-state row are inserted. The membership goes after the playlist's last
// entry unless the video is already there. All of it runs as one unit on the
// database worker through the typed layer, so live queries re-emit at once.
// Nothing is handed to the sync push service: the next sync tick sends a new
// video with the pending metadata. With a download log, each registration
// also appends its entry there (not waiting for it to be stored).

#include "download_log.h"
#include "download_result.h"

#include <QFuture>

namespace tavlo::db {
class AppDatabase;
class SqlConnection;
} // namespace tavlo::db

namespace tavlo::library::youtube {

class MobileUrlRegistrar {
public:
    explicit MobileUrlRegistrar(db::AppDatabase* database, DownloadLog* log = nullptr) : db_(database), log_(log) {}

    /// Always ok; database errors fail the future.
    QFuture<DownloadResult> registerEmbed(const QString& url, const QString& youtubeId, bool usedFallback,
                                          qint64 playlistId) const;

    /// Links `videoId` after the playlist's last entry (order 0 in an empty
    /// one), unless it is there already; true when a membership was added.
    static bool appendToPlaylist(db::SqlConnection& c, qint64 playlistId, qint64 videoId);

private:
    db::AppDatabase* db_;
    DownloadLog* log_;
};

} // namespace tavlo::library::youtube
