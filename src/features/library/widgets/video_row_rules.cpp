/*
 * Derives a row's look, tap behaviour and links from the video's fields. Paths and cloud ids count
 * as missing when unset or empty; only the thumbnail lookup touches the disk.
 */
#include "video_row_rules.h"

#include "core/media/media_kinds.h"

#include <QFileInfo>

namespace tavlo::library {

namespace {
bool hasText(const std::optional<QString>& s) {
    return s.has_value() && !s->isEmpty();
}
} // namespace

bool isUndownloaded(const db::Video& video) {
    return video.kind != QLatin1String(kYoutubeKind) && hasText(video.cloudVideoId) && !hasText(video.filePath);
}

bool tapOpensSyncStatus(const db::Video& video) {
    // Overlaps with isUndownloaded(): a local video with a cloud id and no file satisfies both,
    // one without a cloud id only this.
    return video.kind == QLatin1String(kLocalKind) && !hasText(video.filePath);
}

QString placeholderIconFor(const db::Video& video) {
    if (video.kind == QLatin1String(kYoutubeKind)) return QStringLiteral("smart_display");
    if (!video.filePath) return QStringLiteral("movie");
    if (media::isAudioPath(*video.filePath)) return QStringLiteral("music_note");
    return QStringLiteral("movie");
}

QUrl thumbnailUrlFor(const std::optional<QString>& thumbnailPath) {
    if (!hasText(thumbnailPath)) return {};
    const QFileInfo info(*thumbnailPath);
    if (!info.isFile()) return {};
    return QUrl::fromLocalFile(info.absoluteFilePath());
}

QString playerLocation(qint64 videoId, std::optional<qint64> playlistId) {
    QString location = QStringLiteral("/player/") + QString::number(videoId);
    // Tests presence, not value, so a playlist id of 0 is still written.
    if (playlistId) location += QStringLiteral("?playlistId=") + QString::number(*playlistId);
    return location;
}

} // namespace tavlo::library
