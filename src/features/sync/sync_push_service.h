#pragma once

// SyncPushService: the one entry through which local edits are announced to
// the Tavlo service. Owners write their change to the database first and
// then call one of these operations without waiting for it; nothing retries
// them. Every operation completes with no value and does nothing at all -
// no request, no cloud id, no write - while there is no account session
// (an anonymous device session counts as one).
//
// The sending side (change records handed to the sync engine) arrives with
// the sync engine; until then no session ever exists (AuthSessionNotifier),
// so every call ends at the session check.

#include "core/db/records.h"
#include "features/auth/auth_session.h"

#include <QDate>
#include <QFuture>
#include <QObject>

#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::sync {

/// The player settings that pushVideoState can announce; only the values
/// given are sent, in this order.
struct VideoStateChange {
    std::optional<bool> mirrored;
    std::optional<qint64> rotation; // quarter turns, 0 to 3
    std::optional<bool> metronomeEnabled;
    std::optional<qint64> metronomeBpm;
    std::optional<qint64> metronomeOffsetMs;

    bool isEmpty() const { return !mirrored && !rotation && !metronomeEnabled && !metronomeBpm && !metronomeOffsetMs; }
    bool operator==(const VideoStateChange&) const = default;
};

class SyncPushService : public QObject {
    Q_OBJECT
public:
    /// `sessions` must outlive the service.
    SyncPushService(db::AppDatabase* db, const auth::SessionSource* sessions, QObject* parent = nullptr);
    ~SyncPushService() override;

    // Bulk operations run by the sync engine at the start of every tick.
    virtual QFuture<void> pushInitialStateIfNeeded();
    virtual QFuture<void> pushPendingMetadata();

    // Per-edit operations.
    virtual QFuture<void> pushProfileUpsert(const db::Profile& profile);
    virtual QFuture<void> pushPlaylistUpsert(const db::Playlist& playlist);
    virtual QFuture<void> pushPlaylistDelete(const QString& cloudPlaylistId);
    virtual QFuture<void> pushPlaylistVideoUpsert(qint64 playlistId, qint64 videoId, qint64 sortOrder);
    virtual QFuture<void> pushPlaylistVideoDelete(qint64 playlistId, qint64 videoId);
    virtual QFuture<void> pushVideoRename(const db::Video& video, const QString& newTitle);
    virtual QFuture<void> pushVideoFavorite(const db::Video& video, bool isFavorite);
    virtual QFuture<void> pushVideoState(qint64 videoId, const VideoStateChange& change);
    virtual QFuture<void> pushAbRange(qint64 videoId, std::optional<qint64> abStartMs, std::optional<qint64> abEndMs);
    virtual QFuture<void> pushNoteUpsert(const db::VideoNote& note);
    virtual QFuture<void> pushNoteDelete(const QString& cloudNoteId);
    /// `day` is the local calendar day of the practice.
    virtual QFuture<void> pushPracticeDay(qint64 profileId, QDate day, qint64 totalSeconds, bool goalReached);

protected:
    /// Whether a session exists, read afresh at every call.
    bool _enabled() const;

    db::AppDatabase* db_;
    const auth::SessionSource* sessions_;
};

} // namespace tavlo::sync
