/*
 * Reads a video's cloud state from its row, matching the column's text exactly, letter case
 * included.
 */
#include "sync_state.h"

namespace tavlo::sync {

SyncState SyncStateX::fromString(const std::optional<QString>& text) {
    if (!text) return SyncState::notSynced;
    if (*text == QLatin1String("synced")) return SyncState::synced;
    if (*text == QLatin1String("meta_only")) return SyncState::metaOnly;
    for (const char* busy : {"syncing", "pending", "uploading", "encoding"})
        if (*text == QLatin1String(busy)) return SyncState::syncing;
    return SyncState::notSynced;
}

// The cloud id is checked before the text: a row that says "synced" with an empty cloud id is
// still notSynced.
SyncState videoSyncStateOf(const std::optional<db::Video>& video) {
    if (!video || !video->cloudVideoId || video->cloudVideoId->isEmpty()) return SyncState::notSynced;
    return SyncStateX::fromString(video->syncState);
}

} // namespace tavlo::sync
