#pragma once

// ProfileVideoCounts: how many playlist entries each profile's playlists
// hold, live on playlists and playlist_videos. A video in two playlists of
// one profile counts twice, the uncategorized playlist counts too, and a
// profile without playlists has no entry: its count reads 0, as every count
// does while the first answer is still on its way.

#include "core/db/live_query.h"

#include <QHash>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::profiles {

class ProfileVideoCounts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ProfileVideoCounts is built by the application")
    /// Whether a first answer has arrived.
    Q_PROPERTY(bool ready READ ready NOTIFY countsChanged FINAL)

public:
    using Map = QHash<qint64, qint64>;

    explicit ProfileVideoCounts(db::AppDatabase* database, QObject* parent = nullptr);
    ~ProfileVideoCounts() override;

    /// The query, as run on the database.
    static Map read(db::SqlConnection& c);

    bool ready() const { return counts_.has_value(); }
    /// None until the first answer.
    const std::optional<Map>& counts() const { return counts_; }
    /// The profile's count; 0 without an entry or before the first answer.
    Q_INVOKABLE qint64 countFor(qint64 profileId) const;

signals:
    /// The first answer arrived, or an answer differs from the one before.
    void countsChanged();

private:
    void take();

    std::unique_ptr<db::LiveQuery<Map>> query_;
    std::optional<Map> counts_;
};

} // namespace tavlo::profiles
