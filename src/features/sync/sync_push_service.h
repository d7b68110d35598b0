#pragma once

// SyncPushService: the one entry through which local edits are announced to
// the Tavlo service. Owners write their change to the database first and
// then call one of these operations without waiting for it; nothing retries
// them. Every operation completes with no value and does nothing at all -
// no request, no cloud id, no write - while there is no account session
// (an anonymous device session counts as one).
//
// An operation looks up the cloud identities its change needs (giving
// playlists, profiles and notes one when they have none), stores its time
// stamp in the row so that an older remote change does not undo the edit,
// builds one change record and hands it to the change sink (the sync
// engine), which adds the device id and posts it. The single records are
// handed on one at a time in the order of the calls, so the service applies
// a profile before the playlist made for it.
//
// The two bulk operations run at the start of every sync tick: the initial
// full push (once per account) and the pending-metadata push (cloud ids and
// metadata for videos added on this device, with their memberships and what
// was done to them before they had a cloud id: favourite, player settings,
// notes).
//
// A single record is kept in the queue of waiting changes (ChangeOutbox)
// before it is sent and leaves it once the service has accepted it; while
// older records wait, a new one waits behind them for the next tick, which
// sends the queue oldest first. The records of a refused pending-metadata
// push wait there too.
//
// Arguments are taken by value: every operation runs on after its caller has
// returned. No operation fails: a database error is caught and logged
// "[SyncPush] ...".

#include "change_outbox.h"
#include "core/db/records.h"
#include "features/auth/auth_session.h"
#include "snapshot_merge.h"

#include <QDate>
#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPromise>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::db {
class AppDatabase;
class SqlConnection;
} // namespace tavlo::db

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

/// Where change records go (the sync engine): it adds the device id and a
/// missing time stamp and posts them. True when the service accepted them.
class ChangeSink {
public:
    virtual ~ChangeSink() = default;
    virtual QFuture<bool> sendChange(QJsonObject change) = 0;
    virtual QFuture<bool> sendChanges(QJsonArray changes) = 0;
    /// Sends the records in one request and answers the service's reply.
    virtual QFuture<ChangeReply> deliverChanges(QJsonArray changes) {
        return sendChanges(std::move(changes)).then([](bool accepted) { return ChangeReply{accepted ? 200 : 0, {}}; });
    }
};

class SyncPushService : public QObject {
    Q_OBJECT
public:
    /// The most records one bulk request carries, and the most videos one
    /// pending-metadata push takes.
    static constexpr int kSliceSize = 100;
    static constexpr int kMaxPendingVideos = 100;
    static constexpr const char* kInitialPushedKeyPrefix = "sync.initial_pushed.";

    /// `sessions` and `sink` must outlive the service; without a sink
    /// nothing is sent (ids and stamps are still stored).
    SyncPushService(db::AppDatabase* db, const auth::SessionSource* sessions, QObject* parent = nullptr);
    ~SyncPushService() override;

    void setChangeSink(ChangeSink* sink) { sink_ = sink; }
    /// What the account's cloud already holds (keys "profile:<id>",
    /// "playlist:<id>", "video:<id>", "membership:<playlist>:<video>",
    /// "note:<id>"): the initial push leaves those records out.
    void setCloudKeys(std::function<QSet<QString>()> cloudKeys) { cloudKeys_ = std::move(cloudKeys); }

    // Bulk operations run by the sync engine at the start of every tick.
    virtual QFuture<void> pushInitialStateIfNeeded();
    virtual QFuture<void> pushPendingMetadata();

    // Per-edit operations.
    virtual QFuture<void> pushProfileUpsert(db::Profile profile);
    virtual QFuture<void> pushPlaylistUpsert(db::Playlist playlist);
    virtual QFuture<void> pushPlaylistDelete(QString cloudPlaylistId);
    virtual QFuture<void> pushPlaylistVideoUpsert(qint64 playlistId, qint64 videoId, qint64 sortOrder);
    virtual QFuture<void> pushPlaylistVideoDelete(qint64 playlistId, qint64 videoId);
    virtual QFuture<void> pushVideoRename(db::Video video, QString newTitle);
    virtual QFuture<void> pushVideoFavorite(db::Video video, bool isFavorite);
    virtual QFuture<void> pushVideoState(qint64 videoId, VideoStateChange change);
    virtual QFuture<void> pushAbRange(qint64 videoId, std::optional<qint64> abStartMs, std::optional<qint64> abEndMs);
    virtual QFuture<void> pushNoteUpsert(db::VideoNote note);
    virtual QFuture<void> pushNoteDelete(QString cloudNoteId);
    /// The video's records again under the cloud id its row holds now (its
    /// metadata, favourite, player settings, memberships and notes), after the service gave
    /// its upload an id other than the one announced; the announced one's
    /// deletion is queued by the upload. True when the service took them.
    virtual QFuture<bool> pushVideoUnderNewId(qint64 videoId);
    /// Sends again, under the cloud ids the rows carry now, what hangs off
    /// rows whose twin cloud id a snapshot replaced: a profile's playlists,
    /// a playlist's memberships, a video's memberships and notes.
    virtual QFuture<void> resendTakenOver(QList<TakeOver> takeOvers);
    /// Announces a profile written in one go (a teacher's share): the
    /// profile, then its playlists, then the memberships of videos that
    /// already have a cloud id (the others follow with the pending-metadata
    /// push, once their playlists have theirs).
    virtual QFuture<void> pushImportedProfile(qint64 profileId);
    /// `day` is the local calendar day of the practice.
    virtual QFuture<void> pushPracticeDay(qint64 profileId, QDate day, qint64 totalSeconds, bool goalReached);

    /// The current UTC time as a service time text, to the microsecond (the
    /// microsecond digits only when they are not zero).
    static QString _nowIso();
    /// A practice day's date as the service writes it (YYYY-MM-DD).
    static QString dayText(QDate day);

    // On the database's worker: the row's cloud id, made and stored with
    // `stamp` when missing; none when the row is gone.
    static std::optional<QString> _ensurePlaylistCloudId(db::SqlConnection& c, qint64 playlistId, const QString& stamp);
    static std::optional<QString> _ensureProfileCloudId(db::SqlConnection& c, qint64 profileId, const QString& stamp);

protected:
    /// Whether a session exists, read afresh at every call.
    bool _enabled() const;

    db::AppDatabase* db_;
    const auth::SessionSource* sessions_;

private:
    using Built = std::optional<QJsonObject>;
    /// Runs `build` on the database's worker and sends the record it made,
    /// in turn; a failure is logged under `what`.
    template <class Build> QFuture<void> buildAndSend(const char* what, Build build);
    /// A place in the line of single records: the one before and this one's end.
    struct Turn {
        QFuture<void> previous;
        std::shared_ptr<QPromise<void>> done;
    };
    Turn takeTurn();
    /// Once the turn before has ended, keeps `change` (when there is one) in
    /// the queue and sends it unless older records wait.
    void sendInTurn(Turn turn, Built change);
    QFuture<void> sendNow(QJsonObject change);
    /// Sends the records in slices in order (a 413 splits a slice).
    QFuture<Delivery> sendSlices(QJsonArray records);
    /// Keeps the records for the account, to be sent at the next tick.
    QFuture<void> keepForLater(QString userUid, QJsonArray records);

    ChangeSink* sink_ = nullptr;
    std::function<QSet<QString>()> cloudKeys_;
    QFuture<void> lastSend_;
};

} // namespace tavlo::sync
