/*
 * Keeps a map from profile id to its number of playlist entries, fed by a live query on the two
 * playlist tables. read builds the map, take publishes it when it differs from the last one, and
 * countFor answers from what was published. A failed run is only logged, so the earlier counts
 * stay in use.
 */
#include "profile_video_counts.h"

#include <QtDebug>

namespace tavlo::profiles {

ProfileVideoCounts::ProfileVideoCounts(db::AppDatabase* database, QObject* parent) : QObject(parent) {
    query_ = std::make_unique<db::LiveQuery<Map>>(
        database, QSet<QString>{QStringLiteral("playlists"), QStringLiteral("playlist_videos")}, &ProfileVideoCounts::read);
    connect(query_.get(), &db::LiveQueryBase::updated, this, &ProfileVideoCounts::take);
    connect(query_.get(), &db::LiveQueryBase::failed, this,
            [](const QString& message) { qWarning().noquote() << "[Profiles] counting playlist entries failed:" << message; });
}

ProfileVideoCounts::~ProfileVideoCounts() = default;

ProfileVideoCounts::Map ProfileVideoCounts::read(db::SqlConnection& c) {
    // The left join keeps playlists without entries, and COUNT(pv.video_id) skips their null: a
    // profile with one empty playlist gets 0, where COUNT(*) would give 1.
    const db::ResultSet rows =
        c.query(QStringLiteral("SELECT pl.profile_id AS pid, COUNT(pv.video_id) AS cnt FROM playlists pl "
                               "LEFT JOIN playlist_videos pv ON pv.playlist_id = pl.id GROUP BY pl.profile_id"));
    Map map;
    const int pid = rows.indexOf(QStringLiteral("pid"));
    const int cnt = rows.indexOf(QStringLiteral("cnt"));
    for (int r = 0; r < rows.rowCount(); ++r) {
        const QVariant id = rows.at(r, pid);
        if (id.isNull()) continue; // playlists that belong to no profile
        map.insert(id.toLongLong(), rows.at(r, cnt).toLongLong());
    }
    return map;
}

qint64 ProfileVideoCounts::countFor(qint64 profileId) const {
    return counts_ ? counts_->value(profileId, 0) : 0;
}

void ProfileVideoCounts::take() {
    const auto& value = query_->value();
    if (!value) return;
    // An unset counts_ differs from an empty map, so a first answer without rows is still
    // published and turns ready true.
    if (counts_ && *counts_ == *value) return;
    counts_ = *value;
    emit countsChanged();
}

} // namespace tavlo::profiles
