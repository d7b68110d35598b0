#pragma once

// Repairs the local library once per database: merges profiles that share a
// name, merges duplicate playlists within a profile, and puts local videos
// whose upload stopped at the metadata stage back into the upload queue.
// The whole repair is one transaction: a failure leaves the file as it was,
// and the repair runs again at the next start.

#include "core/db/app_database.h"

#include <QFuture>
#include <QHash>
#include <QObject>

#include <functional>

namespace tavlo {

class LibraryRepair : public QObject {
    Q_OBJECT
public:
    static constexpr const char* doneKey = "repair.dedupe_library.v2";
    static constexpr const char* activeProfileKey = "active_profile_id";

    /// Removed profile id to the id of the profile that took it in.
    using ProfileMerges = QHash<qint64, qint64>;

    explicit LibraryRepair(db::AppDatabase* database, QObject* parent = nullptr);

    /// Called on the UI thread after a repair that merged profiles has
    /// committed, so that an active profile that went can follow its kept one.
    void setOnProfilesMerged(std::function<void(const ProfileMerges&)> hook) { onProfilesMerged_ = std::move(hook); }

    /// Runs the repair unless it has run to its end before; never fails.
    QFuture<void> runOnce();

    // The steps, each answering how many rows it merged or requeued; they run
    // on the database's worker.
    static int dedupeProfiles(db::SqlConnection& c, ProfileMerges* merges = nullptr);
    static int dedupePlaylists(db::SqlConnection& c);
    static int requeueStuckUploads(db::SqlConnection& c);

private:
    db::AppDatabase* db_;
    std::function<void(const ProfileMerges&)> onProfilesMerged_;
};

} // namespace tavlo
