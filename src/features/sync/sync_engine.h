#pragma once

// SyncEngine keeps the local library and the service's cloud copy of it in
// step. A periodic timer drives ticks, 8 s apart, or 45 s apart once six
// ticks in a row found nothing new on the service; a tick is also forced
// (kick) on resume, when a library page opens and on a tap on the sync
// indicator. Each tick runs, in this order: the change records that wait
// (refused or unanswered before, oldest first), the initial and the
// pending-metadata pushes (hooks), the flush of queued cloud deletions, the
// version check with a snapshot pull when the service has changes, uploads
// of video files, the tidying of the uncategorized playlist, downloads of
// video files and cloud thumbnails. Progress is published as SyncActivity.
//
// pullSnapshot fetches the account's whole cloud library as one JSON
// snapshot (conditionally, with if-modified-since) and merges it into the
// database in one transaction (SnapshotMerge). None of the engine's state
// is stored: every run starts afresh.
//
// Everything runs on the UI thread's event loop; database work runs on the
// database's worker and the transfers on UploadService's thread.

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "snapshot_merge.h"
#include "sync_push_service.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo {
class OneShotTimer;
class TimerSource;
} // namespace tavlo

namespace tavlo::auth {
class AuthRepository;
}

namespace tavlo::sync {

class UploadService;

/// The engine's progress, as the sync indicators show it. Immutable.
class SyncActivity {
    Q_GADGET
    Q_PROPERTY(bool busy MEMBER busy CONSTANT FINAL)
    Q_PROPERTY(int pendingUploads MEMBER pendingUploads CONSTANT FINAL)
    Q_PROPERTY(int uploadingIndex MEMBER uploadingIndex CONSTANT FINAL)
    Q_PROPERTY(int uploadingTotal MEMBER uploadingTotal CONSTANT FINAL)
    Q_PROPERTY(int processing MEMBER processing CONSTANT FINAL)
    Q_PROPERTY(int downloadIndex MEMBER downloadIndex CONSTANT FINAL)
    Q_PROPERTY(int downloadTotal MEMBER downloadTotal CONSTANT FINAL)
    /// The last tick's requests got no answer (no connection, time-out).
    Q_PROPERTY(bool unreachable MEMBER unreachable CONSTANT FINAL)
    Q_PROPERTY(int waitingChanges MEMBER waitingChanges CONSTANT FINAL)
    /// Invalid while no tick has ended.
    Q_PROPERTY(QDateTime lastSyncedAt READ lastSyncedAtOrInvalid CONSTANT FINAL)
    /// The text form: what the indicator's tooltip says.
    Q_PROPERTY(QString label READ label CONSTANT FINAL)
public:
    /// The fields a copy replaces; those left out keep their value.
    struct Changes {
        std::optional<bool> busy;
        std::optional<int> pendingUploads;
        std::optional<int> uploadingIndex;
        std::optional<int> uploadingTotal;
        std::optional<int> processing;
        std::optional<int> downloadIndex;
        std::optional<int> downloadTotal;
        std::optional<QDateTime> lastSyncedAt;
        std::optional<bool> unreachable;
        std::optional<int> waitingChanges;
    };
    SyncActivity copyWith(const Changes& c) const;
    QDateTime lastSyncedAtOrInvalid() const { return lastSyncedAt.value_or(QDateTime()); }
    /// The first that applies: downloads, uploads, the service out of
    /// reach, videos the service is processing, a running tick, nothing
    /// pending, the pending count (files and change records).
    QString label() const;
    bool operator==(const SyncActivity&) const = default;

    bool busy = false;
    int pendingUploads = 0; // local files still waiting for their upload
    int uploadingIndex = 0; // 1-based; 0 outside uploads
    int uploadingTotal = 0;
    int processing = 0;    // uploaded, still processed by the service
    int downloadIndex = 0; // 1-based; 0 outside downloads
    int downloadTotal = 0;
    std::optional<QDateTime> lastSyncedAt; // local time the last tick ended
    bool unreachable = false; // the last tick's requests got no answer
    int waitingChanges = 0;   // change records and deletions waiting to be sent
};

/// Whether a reply's Last-Modified can stand for its content in a later
/// conditional GET: at least one second before the reply's Date (a change
/// later in the same second would share it). Without a Date (or a date that
/// cannot be read) it is taken as it stands.
bool isStrongValidator(const QString& lastModified, const QString& date);

class SyncEngine : public QObject, public ChangeSink {
    Q_OBJECT
    Q_PROPERTY(tavlo::sync::SyncActivity activity READ activity NOTIFY activityChanged FINAL)
public:
    static constexpr int kActivePeriodMs = 8'000;
    static constexpr int kIdlePeriodMs = 45'000;
    /// Ticks in a row without a remote change before the idle period.
    static constexpr int kIdleTicksBeforeBackoff = 6;
    static constexpr int kMaxDeletionsPerTick = 100;
    static constexpr int kMaxUploadsPerList = 20;
    static constexpr int kMaxDownloadsPerTick = 10;
    static constexpr int kMaxThumbnailsPerTick = 8;
    /// Waiting change records sent by one tick (in requests of 100).
    static constexpr int kMaxWaitingChangesPerTick = 1000;
    static constexpr int kChangesPerRequest = 100;

    /// After a failed application the next pull goes ahead; while it keeps
    /// failing, further pulls wait this long after the last failed one.
    static constexpr qint64 kFailedPullRetryMs = 60'000;

    /// `mediaDir` is the folder of the program's own video copies, whose
    /// files a deletion in the cloud may remove.
    /// `uploads` may be null (no transfers: tests of the pull alone).
    /// `timers` runs the periodic timer; null means the system's.
    SyncEngine(auth::AuthRepository* auth, db::AppDatabase* db, UploadService* uploads, QString mediaDir,
               TimerSource* timers = nullptr, QObject* parent = nullptr);
    SyncEngine(auth::AuthRepository* auth, db::AppDatabase* db, QString mediaDir, QObject* parent = nullptr)
        : SyncEngine(auth, db, nullptr, std::move(mediaDir), nullptr, parent) {}
    ~SyncEngine() override;

    // --- hooks the application sets before start -------------------------
    /// The initial full push and the pending-metadata push, awaited.
    std::function<QFuture<void>()> pushInitialStateIfNeeded;
    std::function<QFuture<void>()> pushPendingMetadata;
    /// Queues a local thumbnail job for the video and file; not awaited.
    std::function<void(qint64 videoId, QString filePath)> onThumbnailMissing;
    /// Whether the video's local thumbnail job is already waiting or
    /// running; such a video gives way to others in the thumbnail turn.
    std::function<bool(qint64 videoId)> hasThumbnailJob;
    /// Sends the video's records again under the cloud id its row holds,
    /// once an upload got an id of the service's own; true when taken.
    /// Asked again at later ticks until it answers true.
    std::function<QFuture<bool>(qint64 videoId)> pushVideoUnderNewId;

    /// A transfer of one video that failed: how often in a row, since when
    /// it waits, and why.
    struct TransferTrouble {
        int failures = 0;
        qint64 retryAtMs = 0;
        QString reason;
        /// The file itself cannot play (it was not sent for that).
        bool unplayable = false;
    };
    /// The first wait after a failed upload or download of a video, doubled
    /// at each further failure up to the longest.
    static constexpr qint64 kTransferRetryMs = 60'000;
    static constexpr qint64 kMaxTransferRetryMs = 3'600'000;
    /// Failed uploads and downloads by local video id (in memory, this run).
    const QHash<qint64, TransferTrouble>& uploadTroubles() const { return uploadTroubles_; }
    const QHash<qint64, TransferTrouble>& downloadTroubles() const { return downloadTroubles_; }
    /// Why the video's file does not move, empty when nothing is known.
    QString transferTrouble(qint64 videoId) const;
    /// Whether the video was not sent because its file cannot play.
    bool fileUnplayable(qint64 videoId) const { return uploadTroubles_.value(videoId).unplayable; }
    /// Sends the children of rows whose twin cloud id an applied snapshot
    /// replaced again under the id kept; not awaited.
    std::function<void(QList<TakeOver>)> resendTakenOver;

    /// False at once without a session; otherwise sets the 8 s period, runs
    /// one tick to its end and answers true. The future fails with the
    /// tick's error when one ended it.
    QFuture<bool> start();
    /// A forced tick: forgets failed cloud thumbnails, resets the idle count,
    /// sets the 8 s period and runs one tick to its end.
    QFuture<void> kick();
    /// kick() when there is a session.
    QFuture<void> onResumed();
    /// Sends one change record (deviceUid and a missing updatedAt filled in,
    /// in place); true when the service accepted it.
    QFuture<bool> pushChange(QJsonObject& change);
    QFuture<bool> pushChange(QJsonObject&& change) { return pushChange(change); }
    /// Sends the records in one request; true when accepted.
    QFuture<bool> pushChanges(QJsonArray changes);
    /// The push service's way in: pushChange and pushChanges.
    QFuture<bool> sendChange(QJsonObject change) override { return pushChange(change); }
    QFuture<bool> sendChanges(QJsonArray changes) override { return pushChanges(std::move(changes)); }
    /// pushChanges with the service's reply.
    QFuture<ChangeReply> deliverChanges(QJsonArray changes) override;
    /// Tidies the uncategorized playlist (after the first applied snapshot).
    QFuture<void> assignOrphansToUncategorized();

    SyncActivity activity() const { return activity_; }
    /// The timer's period, none until the first schedule.
    std::optional<int> periodMs() const { return periodMs_; }
    int idleTickCount() const { return idleTicks_; }
    bool isTicking() const { return running_; }
    /// Ticks begun so far (skipped ones not counted).
    int ticksRun() const { return ticksRun_; }
    const QSet<QString>& failedThumbnailIds() const { return failedThumbnailIds_; }
    /// The change record of a queued deletion, none when the row yields none.
    static std::optional<QJsonObject> deletionChange(const QString& entityType, const QString& cloudId);

    /// Fetches the snapshot and merges it, whole or not at all. Never fails:
    /// every outcome is logged or silent, and the future just finishes.
    QFuture<void> pullSnapshot();

    // --- the pull state --------------------------------------------------
    /// A pull is in progress.
    bool isPulling() const { return pulling_; }
    /// The Last-Modified text of the last snapshot applied in this run.
    std::optional<QString> lastModified() const { return lastModified_; }
    /// The pending deletion keys read by the last applied snapshot.
    const QSet<QString>& pendingDeletionKeys() const { return pendingDeletionKeys_; }
    /// What the account's cloud held by the last applied snapshot (keys as
    /// MergeResult::cloudKeys gives them).
    const QSet<QString>& cloudKeys() const { return cloudKeys_; }
    /// A snapshot has been received and applied in this run (never cleared).
    bool snapshotApplied() const { return snapshotApplied_; }
    /// How many applications in a row have failed (0 after a good one).
    int failedApplies() const { return failedApplies_; }
    /// Whether a pull is due because the last application failed, whatever
    /// the service's version says: the first retry at once, later ones once
    /// the wait has passed.
    bool retryPullDue() const;

    /// The last version of the service's data that was applied, none until then.
    std::optional<qint64> lastVersion() const { return lastVersion_; }
    /// The version the service reported before this pull: it becomes the
    /// last version only once a snapshot has been applied.
    void offerVersion(qint64 version) { offeredVersion_ = version; }

    /// The clock of the retry wait (milliseconds, monotonic); for tests.
    void setClock(std::function<qint64()> nowMs) { nowMs_ = std::move(nowMs); }

signals:
    void activityChanged(const tavlo::sync::SyncActivity& activity);
    /// A video's upload or download failed, or went through after failing.
    void transferTroublesChanged();

private:
    using Step = std::function<QFuture<void>()>;
    void publish(const SyncActivity& next);
    void schedule(int periodMs);
    void armTimer();
    QFuture<void> tick();
    QFuture<void> tickInner();
    /// For an account this device has not pushed to yet: pulls and merges
    /// the account's library (unconditionally) before the initial push, so
    /// the push sends what the cloud lacks under the ids it already has.
    QFuture<void> adoptAccountLibrary();
    QFuture<void> pull(bool conditional);
    QFuture<void> flushPendingDeletions();
    /// Sends the change records that wait, oldest first, until one is refused.
    QFuture<void> flushWaitingChanges();
    /// Forgets what the engine learnt of another account's data when the
    /// session's user is not the one it was learnt for.
    void followSessionUser();
    /// Notes whether a request of this tick got an answer.
    void noteReply(int statusCode);
    QFuture<bool> hasRemoteChanges();
    QFuture<void> checkRemoteChanges();
    QFuture<void> processPendingUploads();
    QFuture<void> pushMetaOnly(QList<db::Video> videos);
    QFuture<void> reannounceVideos();
    void removeOrphanPartFiles();
    QFuture<void> afterUpload(const db::Video& video, bool succeeded);
    QFuture<void> uploadInTurn(const QList<db::Video>& first, const QList<db::Video>& second,
                               const QHash<qint64, QString>& problems);
    /// The videos to take this turn: none still waiting after a failure,
    /// those that never failed first, at most `limit`.
    QList<db::Video> takeInTurn(const QList<db::Video>& candidates, const QHash<qint64, TransferTrouble>& troubles,
                                int limit) const;
    void noteTrouble(QHash<qint64, TransferTrouble>& troubles, qint64 videoId, const QString& reason, bool unplayable = false);
    void clearTrouble(QHash<qint64, TransferTrouble>& troubles, qint64 videoId);
    QFuture<void> processPendingDownloads();
    QFuture<void> processPendingThumbnails();
    QFuture<void> refreshActivityCounts();
    QFuture<ChangeReply> postChanges(const QJsonArray& changes);
    bool hasSession() const;

    enum class Outcome { NotAnObject, Applied, Failed };
    struct Applied {
        Outcome outcome = Outcome::Failed;
        QString error;
        QSet<QString> pendingKeys;
        QList<TakeOver> takeOvers;
        QSet<QString> cloudKeys;
    };
    void noteFailure();
    /// On the database's worker: merges the snapshot (none when the body was
    /// no JSON object) in one transaction and removes the files of deleted
    /// videos once committed.
    static Applied applyOn(db::SqlConnection& c, const std::optional<QJsonObject>& snapshot, const QString& now,
                           const QString& mediaDir, const QSet<qint64>& unplayable = {});

    auth::AuthRepository* auth_;
    db::AppDatabase* db_;
    UploadService* uploads_;
    QString mediaDir_;
    std::function<qint64()> nowMs_;
    std::unique_ptr<TimerSource> ownTimers_;
    TimerSource* timers_;

    // The tick's state.
    std::unique_ptr<OneShotTimer> timer_;
    std::unique_ptr<OneShotTimer> firedTimer_; // kept until the next expiry
    std::optional<int> periodMs_;
    bool running_ = false;
    int idleTicks_ = 0;
    int ticksRun_ = 0;
    QSet<QString> failedThumbnailIds_;
    QHash<qint64, TransferTrouble> uploadTroubles_;
    QHash<qint64, TransferTrouble> downloadTroubles_;
    QSet<qint64> reannounce_;
    bool partFilesChecked_ = false;
    SyncActivity activity_;

    // The pull state.
    bool pulling_ = false;
    std::optional<QString> lastModified_;
    QSet<QString> pendingDeletionKeys_;
    bool snapshotApplied_ = false;
    int failedApplies_ = 0;
    qint64 lastFailedAtMs_ = 0;
    std::optional<qint64> lastVersion_;
    std::optional<qint64> offeredVersion_;
    // The user the pull state belongs to; none until the first session.
    std::optional<QString> stateUser_;
    // Replies of the running tick: some unanswered, some answered.
    bool unansweredThisTick_ = false;
    bool answeredThisTick_ = false;
    int appliedSnapshots_ = 0;
    QSet<QString> cloudKeys_;
    // Whether this tick's initial push may run: not after a failed pull of
    // an account's library that this device has not pushed to.
    bool initialPushAllowed_ = true;
};

} // namespace tavlo::sync
