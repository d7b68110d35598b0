#pragma once

// MobileUrlRegistrar: puts a YouTube video into the library by its id and
// links it into a playlist. A video that already carries the id (of any kind)
// is reused; otherwise a "youtube_embed" row titled with the link text and its
// video-state row are inserted. The membership goes after the playlist's last
// entry unless the video is already there. All of it runs as one unit on the
// database worker through the typed layer, so live queries re-emit at once.
// Nothing is handed to the sync push service: the next sync tick sends a new
// video with the pending metadata.

#include "download_result.h"

#include <QFuture>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::library::youtube {

class MobileUrlRegistrar {
public:
    explicit MobileUrlRegistrar(db::AppDatabase* database) : db_(database) {}

    /// Always ok; database errors fail the future.
    QFuture<DownloadResult> registerEmbed(const QString& url, const QString& youtubeId, bool usedFallback,
                                          qint64 playlistId) const;

private:
    db::AppDatabase* db_;
};

} // namespace tavlo::library::youtube
