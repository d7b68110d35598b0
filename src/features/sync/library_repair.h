#pragma once

// Repairs the local library once per database: merges profiles that share a
// name, merges duplicate playlists within a profile, and puts local videos
// whose upload stopped at the metadata stage back into the upload queue.

#include "core/db/app_database.h"

#include <QFuture>

namespace tavlo {

class LibraryRepair {
public:
    static constexpr const char* doneKey = "repair.dedupe_library.v2";

    explicit LibraryRepair(db::AppDatabase* database) : db_(database) {}

    /// Runs the repair unless it has run to its end before; never fails.
    QFuture<void> runOnce();

    // The steps, each answering how many rows it merged or requeued; they run
    // on the database's worker.
    static int dedupeProfiles(db::SqlConnection& c);
    static int dedupePlaylists(db::SqlConnection& c);
    static int requeueStuckUploads(db::SqlConnection& c);

private:
    db::AppDatabase* db_;
};

} // namespace tavlo
