#pragma once

// SyncEngine keeps the local library and the service's cloud copy of it in
// step. This is its pull side: pullSnapshot fetches the account's whole
// cloud library as one JSON snapshot (conditionally, with if-modified-since)
// and merges it into the database in one transaction (SnapshotMerge), and
// the engine keeps the state of those pulls for the rest of the run. None of
// it is stored.
//
// Everything runs on the UI thread's event loop; the merge itself runs on
// the database's worker, so the loop is never held up by it.

#include "core/db/app_database.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace tavlo::auth {
class AuthRepository;
}

namespace tavlo::sync {

class SyncEngine : public QObject {
    Q_OBJECT
public:
    /// After a failed application the next pull goes ahead; while it keeps
    /// failing, further pulls wait this long after the last failed one.
    static constexpr qint64 kFailedPullRetryMs = 60'000;

    /// `mediaDir` is the folder of the program's own video copies, whose
    /// files a deletion in the cloud may remove.
    SyncEngine(auth::AuthRepository* auth, db::AppDatabase* db, QString mediaDir, QObject* parent = nullptr);
    ~SyncEngine() override;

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

private:
    enum class Outcome { NotAnObject, Applied, Failed };
    struct Applied {
        Outcome outcome = Outcome::Failed;
        QString error;
        QSet<QString> pendingKeys;
    };
    void noteFailure();
    /// On the database's worker: reads the body, then merges it in one
    /// transaction and removes the files of deleted videos once committed.
    static Applied applyOn(db::SqlConnection& c, const QString& body, const QString& now, const QString& mediaDir);

    auth::AuthRepository* auth_;
    db::AppDatabase* db_;
    QString mediaDir_;
    std::function<qint64()> nowMs_;

    // The pull state.
    bool pulling_ = false;
    std::optional<QString> lastModified_;
    QSet<QString> pendingDeletionKeys_;
    bool snapshotApplied_ = false;
    int failedApplies_ = 0;
    qint64 lastFailedAtMs_ = 0;
    std::optional<qint64> lastVersion_;
    std::optional<qint64> offeredVersion_;
};

} // namespace tavlo::sync
