#pragma once

// The cloud state of one video, read from its row: the `sync_state` column
// counts only once the cloud knows the video (a cloud id that is not empty).

#include "core/db/records.h"

#include <QString>

#include <optional>

namespace tavlo::sync {

enum class SyncState { notSynced, syncing, synced, metaOnly };

struct SyncStateX {
    /// "synced", "meta_only", the four texts of work under way ("syncing",
    /// "pending", "uploading", "encoding"); anything else and no value are
    /// notSynced.
    static SyncState fromString(const std::optional<QString>& text);
};

/// The state a video's sync button shows: notSynced without a row or
/// without a cloud id, else the column's state.
SyncState videoSyncStateOf(const std::optional<db::Video>& video);

} // namespace tavlo::sync
