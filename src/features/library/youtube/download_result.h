#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

namespace tavlo::library::youtube {

/// The outcome of registering a link (or of a download with its fallback).
struct DownloadResult {
    bool ok = false;
    /// The title of the video concerned; for a registration, the link it was given.
    std::optional<QString> title;
    /// What went wrong, when not ok.
    std::optional<QString> message;
    /// The registration was the fallback of a failed download.
    bool usedFallback = false;
    /// The library video concerned (not shown anywhere; for the caller's next steps).
    qint64 videoId = 0;
    /// True when this registration inserted the video row.
    bool createdVideo = false;
};

} // namespace tavlo::library::youtube

Q_DECLARE_METATYPE(tavlo::library::youtube::DownloadResult)
