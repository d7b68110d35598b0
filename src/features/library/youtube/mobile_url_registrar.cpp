/*
 * Finds or creates the video for a YouTube id, links it to a playlist and reports the outcome, all
 * in one transaction. With a log, the result passes through a continuation on the log's thread
 * before the caller receives it.
 */
#include "mobile_url_registrar.h"

#include "core/db/app_database.h"
#include "core/db/records.h"

namespace tavlo::library::youtube {

using db::SqlConnection;

bool MobileUrlRegistrar::appendToPlaylist(SqlConnection& c, qint64 playlistId, qint64 videoId) {
    const db::ResultSet rs =
        c.query(QStringLiteral("SELECT MAX(sort_order) FROM playlist_videos WHERE playlist_id = ?"), {playlistId});
    // MAX over no rows yields a single NULL, so an empty playlist shows up as a null value, not as
    // an empty result.
    const QVariant max = rs.isEmpty() ? QVariant() : rs.at(0, 0);
    // A highest order of 4 gives 5; gaps left lower down are not filled.
    const qint64 next = max.isNull() ? 0 : max.toLongLong() + 1;
    const qint64 linked =
        c.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, ?)"),
                  {playlistId, videoId, next});
    // An ignored duplicate changes nothing, so the table is marked only when a row was really
    // added.
    if (linked > 0) c.mark(QStringLiteral("playlist_videos"), db::ChangeKind::Insert);
    return linked > 0;
}

QFuture<DownloadResult> MobileUrlRegistrar::registerEmbed(const QString& url, const QString& youtubeId, bool usedFallback,
                                                          qint64 playlistId) const {
    QFuture<DownloadResult> registered = db_->transaction([url, youtubeId, usedFallback, playlistId](SqlConnection& c) {
        DownloadResult result;
        // If several videos carry the id, the ordering makes the lowest row id come first.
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
        appendToPlaylist(c, playlistId, result.videoId);
        result.ok = true;
        result.title = url;
        result.usedFallback = usedFallback;
        return result;
    });
    if (!log_) return registered;
    DownloadLog* log = log_;
    // Captures the log pointer instead of this, so the registrar may be gone by then, but the log
    // must still live. A failed transaction skips this step and its error passes on to the caller.
    return registered.then(log->logContext(), [log, url, usedFallback](const DownloadResult& result) {
        log->appendNow(url, true, usedFallback,
                       usedFallback ? QStringLiteral("fallback to URL register") : QStringLiteral("URL register"));
        return result;
    });
}

} // namespace tavlo::library::youtube
