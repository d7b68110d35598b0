#pragma once

// What a video row shows and does, decided from the video's row alone: the
// half-opacity look of a video whose file is only in the cloud, what a tap
// does, the placeholder icon and the thumbnail's address, and the player's
// location for a video.

#include "core/db/records.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tavlo::library {

inline constexpr const char* kYoutubeKind = "youtube_embed";
inline constexpr const char* kLocalKind = "local";

/// Known from the cloud, but its file has not arrived on this device: not a
/// YouTube video, a cloud id set and not empty, no file path.
bool isUndownloaded(const db::Video& video);

/// A tap opens the video's sync status instead of the player: a local video
/// without a file path (whether or not the cloud knows it).
bool tapOpensSyncStatus(const db::Video& video);

/// The Material icon of the thumbnail's placeholder: a play screen for a
/// YouTube video, a music note for an audio file, a film otherwise.
QString placeholderIconFor(const db::Video& video);

/// The thumbnail file as an address for an image, or empty when the path is
/// none or no file exists there (looked up now).
QUrl thumbnailUrlFor(const std::optional<QString>& thumbnailPath);

/// "/player/<video id>", with "?playlistId=<playlist id>" when a playlist is given.
QString playerLocation(qint64 videoId, std::optional<qint64> playlistId);

} // namespace tavlo::library
