#pragma once

// Statements of the library that several of its operations share; each runs
// on the database worker, inside its caller's transaction when there is one.

#include "core/db/connection.h"
#include "core/db/records.h"

#include <optional>

namespace tavlo::library::rows {

inline bool isMember(db::SqlConnection& c, qint64 playlistId, qint64 videoId) {
    return !c.query(QStringLiteral("SELECT 1 FROM playlist_videos WHERE playlist_id = ? AND video_id = ?"), {playlistId, videoId})
                .isEmpty();
}

/// Appends the video after the playlist's last entry unless it is already
/// there; answers the order it was given (and that is pushed either way).
inline qint64 appendMembership(db::SqlConnection& c, qint64 playlistId, qint64 videoId) {
    const db::ResultSet rs =
        c.query(QStringLiteral("SELECT MAX(sort_order) FROM playlist_videos WHERE playlist_id = ?"), {playlistId});
    const QVariant max = rs.isEmpty() ? QVariant() : rs.at(0, 0);
    const qint64 next = max.isNull() ? 0 : max.toLongLong() + 1;
    const qint64 changed =
        c.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, ?)"),
                  {playlistId, videoId, next});
    if (changed > 0) c.mark(QStringLiteral("playlist_videos"), db::ChangeKind::Insert);
    return next;
}

/// Inserts a local video and its state row; answers the video's id. Callers
/// run it in a transaction: a video without its state row is half a video.
inline qint64 insertLocalVideo(db::SqlConnection& c, const std::optional<QString>& contentHash, const QString& copyPath,
                               const QString& title) {
    auto video = db::VideosCompanion::insert(title, QStringLiteral("local"));
    video.filePath = std::optional<QString>(copyPath);
    video.contentHash = contentHash;
    const qint64 id = c.insert(video);
    auto state = db::VideoStatesCompanion::insert();
    state.videoId = id;
    c.insert(state);
    return id;
}

} // namespace tavlo::library::rows
