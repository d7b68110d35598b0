/*
 * Merges what is duplicated in the local library and requeues halted uploads, one time per
 * database. runOnce() checks a stored flag on the database worker and, if it is not set, runs the
 * three static steps inside one transaction, moves the stored active profile along and sets the
 * flag with them. Profiles are merged before playlists, because playlists moved to a kept profile
 * can become duplicates there. The map of removed to kept profiles travels out of the worker to
 * the hook, which runs on this object's thread after the commit.
 */
#include "library_repair.h"

#include <QHash>
#include <QtDebug>

#include <array>

namespace tavlo {

using db::SqlConnection;

LibraryRepair::LibraryRepair(db::AppDatabase* database, QObject* parent) : QObject(parent), db_(database) {}

// Rows come in id order, so the lowest id of a name is kept. Profiles 2, 5 and 9 with one name
// leave 2, give the merges 5 to 2 and 9 to 2, and return 2.
int LibraryRepair::dedupeProfiles(SqlConnection& c, ProfileMerges* merges) {
    QHash<QString, qint64> firstByName;
    int merged = 0;
    for (const db::Profile& p : c.select<db::Profile>(QStringLiteral("ORDER BY id"))) {
        const auto kept = firstByName.constFind(p.name);
        if (kept == firstByName.cend()) {
            firstByName.insert(p.name, p.id);
            continue;
        }
        db::PlaylistsCompanion move;
        move.profileId = *kept;
        c.update(move, QStringLiteral("profile_id = ?"), {p.id});
        // Settings the kept profile lacks move over; where both have a key the
        // kept profile's value wins and the duplicate's is dropped.
        if (c.execute(QStringLiteral("UPDATE OR IGNORE profile_settings SET profile_id = ? WHERE profile_id = ?"),
                      {*kept, p.id}) > 0)
            c.mark(QStringLiteral("profile_settings"), db::ChangeKind::Update);
        // Removes the settings that UPDATE OR IGNORE left behind because the kept profile already
        // had their key.
        c.deleteWhere(db::schema::profileSettings(), QStringLiteral("profile_id = ?"), {p.id});
        c.deleteWhere(db::schema::profiles(), QStringLiteral("id = ?"), {p.id});
        if (merges) merges->insert(p.id, *kept);
        ++merged;
    }
    return merged;
}

int LibraryRepair::dedupePlaylists(SqlConnection& c) {
    QHash<QString, qint64> firstByKey;
    int merged = 0;
    for (const db::Playlist& p : c.select<db::Playlist>(QStringLiteral("ORDER BY id"))) {
        // The key is the profile id, a colon and the name, such as "4:Scales", so equal names in
        // different profiles stay apart. Uncategorized playlists of one profile share a key
        // whatever they are called.
        const QString key =
            QString::number(p.profileId) + QLatin1Char(':') + (p.isUncategorized ? QStringLiteral("__uncategorized__") : p.name);
        const auto kept = firstByKey.constFind(key);
        if (kept == firstByKey.cend()) {
            firstByKey.insert(key, p.id);
            continue;
        }
        // Copies the memberships before the duplicate's own are deleted. For a video that is in
        // both playlists, OR IGNORE keeps the kept playlist's row and its sort_order.
        if (c.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id, sort_order) "
                                     "SELECT ?, video_id, sort_order FROM playlist_videos WHERE playlist_id = ?"),
                      {*kept, p.id}) > 0)
            c.mark(QStringLiteral("playlist_videos"), db::ChangeKind::Insert);
        c.deleteWhere(db::schema::playlistVideos(), QStringLiteral("playlist_id = ?"), {p.id});
        c.deleteWhere(db::schema::playlists(), QStringLiteral("id = ?"), {p.id});
        ++merged;
    }
    return merged;
}

int LibraryRepair::requeueStuckUploads(SqlConnection& c) {
    // A video without a file path is left out, since there is no local file to upload for it.
    const auto stuck = c.select<db::Video>(
        QStringLiteral("WHERE kind = 'local' AND file_path IS NOT NULL AND sync_state = 'meta_only' ORDER BY id"));
    for (const db::Video& v : stuck) {
        db::VideosCompanion requeue;
        requeue.syncState = QStringLiteral("pending");
        c.update(requeue, QStringLiteral("id = ?"), {v.id});
    }
    return int(stuck.size());
}

QFuture<void> LibraryRepair::runOnce() {
    // One transaction: a failure part-way leaves the file as it was and the
    // flag unset, so the next start repairs from the same library.
    return db_
        ->run([](SqlConnection& c) {
            ProfileMerges merges;
            const auto done = c.selectOne<db::AppSetting>(QStringLiteral("WHERE \"key\" = ?"), {QString::fromLatin1(doneKey)});
            // The map is still empty here, so a start after a finished repair does not call the
            // hook.
            if (done && done->value == QLatin1String("true")) return merges;
            const auto counts = c.transaction([&merges](SqlConnection& t) {
                const int profiles = dedupeProfiles(t, &merges);
                const int playlists = dedupePlaylists(t);
                const int videos = requeueStuckUploads(t);
                // The stored active profile follows its kept profile.
                const auto active =
                    t.selectOne<db::AppSetting>(QStringLiteral("WHERE \"key\" = ?"), {QString::fromLatin1(activeProfileKey)});
                // Stays false when the setting is missing or not a number, and then the active
                // profile is left alone.
                bool numeric = false;
                const qint64 activeId = active ? active->value.toLongLong(&numeric) : 0;
                if (numeric && merges.contains(activeId))
                    t.insertOrUpdate(db::AppSettingsCompanion::insert(QString::fromLatin1(activeProfileKey),
                                                                      QString::number(merges.value(activeId))));
                // Written even when nothing had to be repaired, so that later starts skip the
                // scan.
                t.insertOrUpdate(db::AppSettingsCompanion::insert(QString::fromLatin1(doneKey), QStringLiteral("true")));
                return std::array<int, 3>{profiles, playlists, videos};
            });
            if (counts[0] + counts[1] + counts[2] > 0)
                qInfo().noquote() << QStringLiteral("[LibraryRepair] merged %1 profiles / %2 playlists / requeued %3 uploads")
                                         .arg(counts[0])
                                         .arg(counts[1])
                                         .arg(counts[2]);
            return merges;
        })
        .then(this,
              [this](const ProfileMerges& merges) {
                  // Passing this to then() runs the hook on the thread this object lives in, not
                  // on the database worker.
                  if (!merges.isEmpty() && onProfilesMerged_) onProfilesMerged_(merges);
              })
        .onFailed([](const std::exception& e) {
            // C++ errors carry no stack trace: the error's own text is logged.
            qWarning().noquote() << QStringLiteral("[LibraryRepair] failed: %1\n").arg(QString::fromUtf8(e.what()));
        });
}

} // namespace tavlo
