#pragma once

// Where a registration writes its entry when it belongs to a download run
// (the download diagnostic's log). Entries are appended on the log's thread.

#include <QObject>
#include <QString>

#include <optional>

namespace tavlo::library::youtube {

class DownloadLog {
public:
    virtual ~DownloadLog() = default;
    /// The object whose thread appends entries.
    virtual QObject* logContext() = 0;
    /// Adds an entry stamped now for `url`.
    virtual void appendNow(const QString& url, bool ok, bool usedFallback, const std::optional<QString>& message) = 0;
};

} // namespace tavlo::library::youtube
