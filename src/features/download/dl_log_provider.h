#pragma once

// The download log: the outcomes of the download diagnostic, newest first,
// at most 30, kept as one JSON array in the setting dl_log_json (the empty
// text after clearing).
//
// DlLogNotifier loads the stored log at once in the background; an
// unreadable one (not JSON, not an array of objects, an entry without a
// parsable time or with a field of the wrong type) reads as empty and is
// left as it is. append() and clear() change the list and then store it;
// calls made before the first load has ended wait for it, so no stored
// entry is lost, and they keep their order.

#include "features/library/youtube/download_log.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::download {

struct DlLogEntry {
    QDateTime time;
    QString url;
    bool ok = false;
    bool usedFallback = false;
    std::optional<QString> message;

    QJsonObject toJson() const;
    /// None when `time` is missing or not a parsable date and time, or a field has the wrong type.
    static std::optional<DlLogEntry> fromJson(const QJsonObject& object);
    bool operator==(const DlLogEntry&) const = default;
};

/// The stored text as entries; none when it cannot be read as a log.
std::optional<QList<DlLogEntry>> parseDlLog(const QString& text);
QString serializeDlLog(const QList<DlLogEntry>& entries);

class DlLogNotifier : public QObject, public library::youtube::DownloadLog {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("DlLogNotifier is built by the application")
    /// Each entry as a map: time (text), url, ok, usedFallback, message.
    Q_PROPERTY(QVariantList entries READ entriesForQml NOTIFY entriesChanged FINAL)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged FINAL)
public:
    static constexpr int maxEntries = 30;

    explicit DlLogNotifier(db::AppDatabase* database, QObject* parent = nullptr);

    QList<DlLogEntry> entries() const { return entries_; }
    QVariantList entriesForQml() const;
    bool isLoaded() const { return loaded_; }

    void append(const DlLogEntry& entry);
    Q_INVOKABLE void clear();

    QObject* logContext() override { return this; }
    void appendNow(const QString& url, bool ok, bool usedFallback, const std::optional<QString>& message) override;

signals:
    void entriesChanged();
    void loadedChanged();
    /// A store of the list has been written (or failed).
    void stored();

private:
    void whenLoaded(std::function<void()> step);
    void store(const QString& text);

    db::AppDatabase* db_;
    QList<DlLogEntry> entries_;
    bool loaded_ = false;
    QList<std::function<void()>> waiting_;
};

} // namespace tavlo::download
