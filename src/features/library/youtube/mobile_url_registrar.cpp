#include "mobile_url_registrar.h"

#include "core/db/app_database.h"
#include "core/db/records.h"

namespace tavlo::library::youtube {

using db::SqlConnection;

QFuture<DownloadResult> MobileUrlRegistrar::registerEmbed(const QString& url, const QString& youtubeId, bool usedFallback,
                                                          qint64 playlistId) const {
    return db_->transaction([url, youtubeId, usedFallback, playlistId](SqlConnection& c) {
        DownloadResult result;
        const auto existing = c.selectOne<db::Video>(QStringLiteral("WHERE youtube_id = ? ORDER BY id"), {youtubeId});
        if (existing) {
            result.videoId = existing->id;
        } else {
            auto video = db::VideosCompanion::insert(url, QStringLiteral("youtube_embed"));
            video.youtubeId = std::optional<QString>(youtubeId);
            result.videoId = c.insert(video);
            auto state = db::VideoStatesCompanion::insert();
            state.videoId = result.videoId;
            c.insert(state);
            result.createdVideo = true;
        }
        const db::ResultSet rs =
            c.query(QStringLiteral("SELECT MAX(sort_order) FROM playlist_videos WHERE playlist_id = ?"), {playlistId});
        const QVariant max = rs.isEmpty() ? QVariant() : rs.at(0, 0);
        const qint64 next = max.isNull() ? 0 : max.toLongLong() + 1;
        const qint64 linked = c.execute(
            QStringLiteral("INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, ?)"),
            {playlistId, result.videoId, next});
        if (linked > 0) c.mark(QStringLiteral("playlist_videos"), db::ChangeKind::Insert);
        result.ok = true;
        result.title = url;
        result.usedFallback = usedFallback;
        return result;
    });
}

} // namespace tavlo::library::youtube
