/*
 * Keeps the local tables and media files in step with the service, one tick at a time. A timer
 * that re-arms itself, start(), kick() and onResumed() lead to tick(), which runs the steps of
 * tickInner() in order: queued changes and deletions go out, the snapshot is pulled if the
 * service's version moved, then files and thumbnails are transferred. Database work runs as jobs
 * given copies of what they need, and the continuations come back in the engine's context, where
 * its members are read and written. State learnt of one account (versions, Last-Modified, failure
 * counts) is dropped by followSessionUser() when the session's user changes. Failed transfers are
 * kept in two trouble tables that decide when a video gets its next turn, and publish() reports
 * progress to listeners.
 */
#include "sync_engine.h"

#include "file_probe.h"
#include "snapshot_merge.h"
#include "time_text.h"
#include "upload_service.h"

#include "core/async/settle_on_thread.h"
#include "core/media/media_kinds.h"
#include "features/voice/attention/timer_source.h"

#include "core/network/tavlo_api.h"
#include "core/network/tavlo_api_client.h"
#include "core/network/when_finished.h"
#include "features/auth/auth_repository.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QPromise>
#include <QTimeZone>
#include <QUuid>
#include <QtDebug>

#include <vector>

namespace tavlo::sync {

using network::TavloResponse;

namespace {

// Milliseconds since the first call of this function, so a value means something only against
// another one of the same run. Being monotonic, it does not jump when the system clock is set,
// which the retry waits rely on.
qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

void logLine(const QString& text) {
    // noquote keeps Qt from putting the text in quotation marks and escaping its line breaks.
    qWarning().noquote() << QStringLiteral("[SyncEngine] ") + text;
}

QFuture<void> ready() {
    return QtFuture::makeReadyFuture();
}

/// The error a finished future holds, or null.
template <class T> std::exception_ptr errorOf(const QFuture<T>& f) {
    // Waiting is used for its side effect of rethrowing the stored exception. It needs a copy
    // because waitForFinished() is not const; the copy shares the same state. The future must have
    // ended already, otherwise this would block the thread.
    try {
        QFuture<T>(f).waitForFinished();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

using Step = std::function<QFuture<void>()>;

/// Runs the steps one after another, each once the previous one has ended;
/// the first error ends the run and fails the answer.
void runFrom(QObject* context, std::shared_ptr<const std::vector<Step>> steps, std::size_t next,
             std::shared_ptr<QPromise<void>> promise) {
    // Steps that have ended by the time they return are handled in this loop rather than by
    // recursion, so a long list of steps with nothing to do does not deepen the stack.
    for (; next < steps->size(); ++next) {
        QFuture<void> f;
        try {
            // A step may fail in two ways, by throwing before it has a future or through the
            // future itself. Both end the run with the same kind of failed answer, so the steps
            // need not care which one they use.
            f = (*steps)[next]();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        if (f.isFinished()) {
            if (auto error = errorOf(f)) {
                promise->setException(error);
                promise->finish();
                return;
            }
            continue;
        }
        // The run is resumed from the step after this one. The closure holds shared pointers to
        // the steps and the promise, so both outlive the call that returns below.
        whenFinished(context, f, [context, steps, next, promise](QFuture<void> done) {
            if (auto error = errorOf(done)) {
                promise->setException(error);
                promise->finish();
                return;
            }
            runFrom(context, steps, next + 1, promise);
        });
        return;
    }
    promise->finish();
}

// The first step is started before this returns, and with no steps the answer is finished at once.
// The promise is shared because a QPromise can only be moved, while the callbacks that hold it may
// be copied.
QFuture<void> inOrder(QObject* context, std::vector<Step> steps) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    runFrom(context, std::make_shared<const std::vector<Step>>(std::move(steps)), 0, promise);
    return done;
}

/// Once `f` has its value, runs next(value) and answers what that answers;
/// an error of either fails the answer.
template <class T, class Next> QFuture<void> andThen(QObject* context, QFuture<T> f, Next next) {
    // The answer ends only when the future made by `next` has ended too, which lets steps be
    // nested. `next` is not called when `f` failed, so code that must run after a failure has to
    // put guarded() in between.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    whenFinished(context, f, [context, promise, next = std::move(next)](QFuture<T> got) mutable {
        if (auto error = errorOf(got)) {
            promise->setException(error);
            promise->finish();
            return;
        }
        QFuture<void> following;
        try {
            // A throw from `next` is caught here, since nothing above this callback could pass it
            // on and the answer would otherwise be left without its error.
            following = next(got.result());
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        whenFinished(context, following, [promise](QFuture<void> end) {
            if (auto error = errorOf(end)) promise->setException(error);
            promise->finish();
        });
    });
    return done;
}

/// `f` with its error, if any, logged as `what` and swallowed.
template <class T> QFuture<void> guarded(QObject* context, QFuture<T> f, std::function<void(const QString&)> onError) {
    // The value of `f` is lost along with its error, so a caller that needs to know the outcome
    // must note it before this point, as the uploads and downloads do with a shared bool.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    whenFinished(context, f, [promise, onError = std::move(onError)](QFuture<T> got) {
        if (auto error = errorOf(got)) onError(exceptionText(error));
        promise->finish();
    });
    return done;
}

/// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); invalid when it is none.
QDateTime httpDate(const QString& text) {
    // The C locale reads the English day and month names whatever the system's language. 'GMT' is
    // matched as plain text, so the result is first taken as local time; setting the zone then
    // keeps the clock reading and only changes its meaning: 08:49:37 stays 08:49:37, now in UTC.
    QDateTime d = QLocale::c().toDateTime(text.trimmed(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (d.isValid()) {
        d.setTimeZone(QTimeZone::utc());
        return d;
    }
    // Other spellings, such as a numeric offset in place of GMT, get a second chance here.
    return QDateTime::fromString(text.trimmed(), Qt::RFC2822Date);
}

bool hasCloudId(const db::OptText& id) {
    return id && !id->isEmpty();
}

} // namespace

// Tells whether a Last-Modified may be used for a later conditional request. It must be at least
// one second older than the reply's Date: modified 08:49:37 and sent 08:49:37 gives 38 <= 37,
// which is false; sent 08:49:38 gives true. A date that cannot be read counts as strong, like a
// missing one.
bool isStrongValidator(const QString& lastModified, const QString& date) {
    if (date.isEmpty()) return true; // nothing to tell otherwise
    const QDateTime modified = httpDate(lastModified);
    const QDateTime sent = httpDate(date);
    if (!modified.isValid() || !sent.isValid()) return true;
    return modified.addSecs(1) <= sent;
}

// An unset field of the changes keeps the present value, while 0 or false is a value like any
// other. That is how a tick can put its counters back to zero without touching the counts it does
// not name.
SyncActivity SyncActivity::copyWith(const Changes& c) const {
    SyncActivity a = *this;
    if (c.busy) a.busy = *c.busy;
    if (c.pendingUploads) a.pendingUploads = *c.pendingUploads;
    if (c.uploadingIndex) a.uploadingIndex = *c.uploadingIndex;
    if (c.uploadingTotal) a.uploadingTotal = *c.uploadingTotal;
    if (c.processing) a.processing = *c.processing;
    if (c.downloadIndex) a.downloadIndex = *c.downloadIndex;
    if (c.downloadTotal) a.downloadTotal = *c.downloadTotal;
    if (c.lastSyncedAt) a.lastSyncedAt = *c.lastSyncedAt;
    if (c.unreachable) a.unreachable = *c.unreachable;
    if (c.waitingChanges) a.waitingChanges = *c.waitingChanges;
    return a;
}

// The order of the tests is the order of importance: a running transfer hides an unreachable
// service, which hides conversion on the server, which hides the plain busy text. A total above
// zero is what marks a transfer as running, so the totals must go back to 0 when it ends.
QString SyncActivity::label() const {
    if (downloadTotal > 0) return QStringLiteral("受信中 %1/%2").arg(downloadIndex).arg(downloadTotal);
    if (uploadingTotal > 0) return QStringLiteral("アップロード中 %1/%2").arg(uploadingIndex).arg(uploadingTotal);
    // Files to upload and records to send are shown as one number: 2 uploads and 3 changes read as
    // 5 waiting items.
    const int waiting = pendingUploads + waitingChanges;
    if (unreachable) {
        if (waiting < 1) return QStringLiteral("サーバーに接続できません");
        return QStringLiteral("サーバーに接続できません（未送信 %1件）").arg(waiting);
    }
    if (processing > 0) return QStringLiteral("サーバーで変換中 %1件").arg(processing);
    if (busy) return QStringLiteral("同期中…");
    if (waiting < 1) return QStringLiteral("同期済み");
    return QStringLiteral("未送信 %1件").arg(waiting);
}

SyncEngine::SyncEngine(auth::AuthRepository* auth, db::AppDatabase* db, UploadService* uploads, QString mediaDir,
                       TimerSource* timers, QObject* parent)
    : QObject(parent), auth_(auth), db_(db), uploads_(uploads), mediaDir_(std::move(mediaDir)), nowMs_(monotonicMs) {
    // A timer source passed in is not owned here. Only the engine's own one is held by ownTimers_,
    // so that timers_ can be used the same way in both cases.
    if (!timers) {
        ownTimers_ = std::make_unique<SystemTimerSource>();
        timers = ownTimers_.get();
    }
    timers_ = timers;
}

SyncEngine::~SyncEngine() = default;

// Lets hasRemoteChanges() ask for a pull although the version did not move. After one failure the
// retry is due at once, from the second in a row only when kFailedPullRetryMs have passed since
// the last one; pull() keeps the same limit for itself.
bool SyncEngine::retryPullDue() const {
    if (failedApplies_ == 0) return false;
    return failedApplies_ == 1 || nowMs_() - lastFailedAtMs_ >= kFailedPullRetryMs;
}

// Runs inside the database job, not in the engine's context: it gets what it needs as arguments
// and touches no member. Errors of the merge come back as an outcome with a text instead of being
// thrown.
SyncEngine::Applied SyncEngine::applyOn(db::SqlConnection& c, const std::optional<QJsonObject>& snapshot, const QString& now,
                                        const QString& mediaDir, const QSet<qint64>& unplayable) {
    Applied a;
    if (!snapshot) {
        a.outcome = Outcome::NotAnObject;
        return a;
    }
    MergeResult merged;
    try {
        // The pending deletions are read in the merge's own transaction and before it starts, so
        // they match the tables the merge sees. Deletions that the merge queues itself are not in
        // this set.
        merged = c.transaction([&](db::SqlConnection& t) {
            a.pendingKeys = db::readPendingDeletionKeys(t);
            SnapshotMerge merge(t, a.pendingKeys, now, mediaDir);
            merge.setUnplayableVideos(unplayable);
            return merge.apply(*snapshot);
        });
    } catch (const std::exception& e) {
        // Rolled back: the tables are as they were before the pull.
        a.outcome = Outcome::Failed;
        a.error = QString::fromUtf8(e.what());
        // The keys may have been read before the error came; a failed result must not carry them
        // as if its merge had stood.
        a.pendingKeys.clear();
        return a;
    }
    // Files go only after the commit. Removed earlier, a rollback would bring back rows whose
    // files no longer exist. A file that is already gone is no error, and one that cannot be
    // removed is logged without failing the pull.
    for (const QString& file : std::as_const(merged.filesToRemove))
        if (!QFile::remove(file) && QFile::exists(file)) logLine(QStringLiteral("could not remove %1").arg(file));
    a.outcome = Outcome::Applied;
    a.takeOvers = merged.takeOvers;
    a.cloudKeys = merged.cloudKeys;
    return a;
}

// Called at the start of each tick and again in pull(), which can also be entered from outside a
// tick. Without a session the state is left alone, so signing in again to the same account goes on
// where it stopped.
void SyncEngine::followSessionUser() {
    if (!auth_ || !auth_->session()) return;
    const QString user = auth_->session()->userUid;
    if (stateUser_ == user) return;
    // Another account (or the first one of this run): nothing learnt of the
    // previous one's data holds for it.
    if (stateUser_) logLine(QStringLiteral("another account: the pull starts afresh"));
    // An unset stateUser_ differs from any user, so the first account of the run passes through
    // this reset as well. Were the old Last-Modified kept, a 304 meant for the previous account's
    // data could leave the new account's library unloaded; snapshotApplied_ also holds back the
    // filing of orphans until the new data is in.
    stateUser_ = user;
    lastVersion_.reset();
    offeredVersion_.reset();
    lastModified_.reset();
    snapshotApplied_ = false;
    pendingDeletionKeys_.clear();
    failedApplies_ = 0;
    lastFailedAtMs_ = 0;
}

// Status 0 stands for a request that got no reply; a refusal such as 500 still shows that the
// service can be reached. Replies that arrive outside a tick are not counted, since the two flags
// describe one tick.
void SyncEngine::noteReply(int statusCode) {
    if (!running_) return;
    (statusCode == 0 ? unansweredThisTick_ : answeredThisTick_) = true;
}

QFuture<void> SyncEngine::pullSnapshot() {
    return pull(true);
}

// The answer does not fail and does not tell whether anything was applied: it is also ready at
// once without a session, during another pull or within the wait after failures. A caller that
// must know compares appliedSnapshots_ before and after, as adoptAccountLibrary() does.
QFuture<void> SyncEngine::pull(bool conditional) {
    if (!auth_ || !auth_->session() || pulling_) return QtFuture::makeReadyFuture();
    followSessionUser();
    // A snapshot that keeps failing to apply is fetched again at most once a minute.
    if (failedApplies_ >= 2 && nowMs_() - lastFailedAtMs_ < kFailedPullRetryMs) return QtFuture::makeReadyFuture();
    pulling_ = true;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    // Each way out after pulling_ was set must go through this, or later pulls would return at
    // once for good. The offered version is dropped here too, so that a later pull without a
    // version check cannot record an old one.
    auto finish = [this, promise] {
        pulling_ = false;
        offeredVersion_.reset();
        promise->finish();
    };

    network::Headers headers;
    // After the version check reported a new version the snapshot is asked
    // for whole: a change within the second of the last Last-Modified would
    // otherwise be answered with a 304.
    const bool newVersion = offeredVersion_ && (!lastVersion_ || *lastVersion_ != *offeredVersion_);
    // The header is sent only when the caller allows it, an earlier reply gave a usable
    // Last-Modified and no new version is waiting. adoptAccountLibrary() passes false because it
    // needs the whole library, not a 304.
    if (conditional && lastModified_ && !newVersion) headers.insert(QStringLiteral("if-modified-since"), *lastModified_);
    // Ownership goes from the smart pointer to the engine as QObject parent, so a client whose
    // reply never comes is destroyed with the engine. In the normal case the reply handler deletes
    // it, through deleteLater() because the client may still be delivering that reply.
    network::TavloApiClient* client = auth_->apiWithToken().release();
    client->setParent(this);
    whenFinished(this, client->getJson(network::serviceUrl(QStringLiteral("/api/sync/snapshot")), headers),
                 [this, client, finish](QFuture<TavloResponse> f) {
                     client->deleteLater();
                     // A request that ended without a result is turned into a failed response, so
                     // it takes the same path as one the service did not answer.
                     const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
                     noteReply(r.statusCode);
                     if (r.statusCode == 304) {
                         // What was applied is still the service's data.
                         if (offeredVersion_ && snapshotApplied_) lastVersion_ = offeredVersion_;
                         return finish();
                     }
                     // An HTTP failure does not count towards failedApplies_: only a snapshot that
                     // arrived and could not be applied starts the longer wait. The offered
                     // version is not recorded, so the next check still sees a difference.
                     if (!r.isSuccess()) {
                         logLine(QStringLiteral("snapshot failed: %1").arg(r.statusCode));
                         return finish();
                     }
                     // Kept only once the snapshot has been applied: one that
                     // fails is asked for again, not answered with a 304.
                     // A Last-Modified within the second of the reply's own Date may
                     // be shared by a change still to come in that second: it is no
                     // ground for a 304, and the next pull asks unconditionally.
                     std::optional<QString> lastModified = r.lastModified();
                     if (lastModified && !isStrongValidator(*lastModified, r.headers.value(QStringLiteral("date"))))
                         lastModified = QString();
                     const QString now = nowTimeText();
                     // The client has read a large body as JSON off this thread already.
                     QSet<qint64> unplayable;
                     // Collected here because the job below runs on the database's worker, while
                     // uploadTroubles_ belongs to the engine's context. The job gets its own copy,
                     // as it does of the time and the folder.
                     for (auto it = uploadTroubles_.constBegin(); it != uploadTroubles_.constEnd(); ++it)
                         if (it->unplayable) unplayable.insert(it.key());
                     auto job = [snapshot = r.asJsonMap(), now, mediaDir = mediaDir_, unplayable](db::SqlConnection& c) {
                         return applyOn(c, snapshot, now, mediaDir, unplayable);
                     };
                     whenFinished(this, db_->run(std::move(job)), [this, lastModified, finish](QFuture<Applied> applied) {
                         Applied a;
                         // applyOn() has turned errors of the merge into an outcome already; this
                         // catches what the database job itself reports, so that it too counts as
                         // a failure and finish() is still reached.
                         try {
                             a = applied.result();
                         } catch (const std::exception& e) {
                             a.outcome = Outcome::Failed;
                             a.error = QString::fromUtf8(e.what());
                         }
                         switch (a.outcome) {
                         case Outcome::NotAnObject:
                             // Logged each time, and fetched again no sooner than a failed one.
                             logLine(QStringLiteral("snapshot is not a JSON object: nothing applied"));
                             noteFailure();
                             break;
                         case Outcome::Failed:
                             // C++ errors carry no stack trace: the error's own text is logged.
                             logLine(QStringLiteral("pullSnapshot error: %1\n").arg(a.error));
                             noteFailure();
                             break;
                         case Outcome::Applied:
                             // There are three cases: an empty text means the stamp was too fresh
                             // to rely on and clears the stored one, a text replaces it, and a
                             // reply without the header leaves it as it was.
                             if (lastModified && lastModified->isEmpty())
                                 lastModified_.reset();
                             else if (lastModified)
                                 lastModified_ = lastModified;
                             // The version is recorded beside the data it describes. Recorded
                             // earlier, a failed apply would make the next version check answer
                             // "unchanged" and the snapshot would be missed.
                             if (offeredVersion_) lastVersion_ = offeredVersion_;
                             pendingDeletionKeys_ = a.pendingKeys;
                             snapshotApplied_ = true;
                             failedApplies_ = 0;
                             // This counter is the proof of success that adoptAccountLibrary()
                             // waits for, since the future of a pull looks the same in both cases.
                             ++appliedSnapshots_;
                             cloudKeys_ = a.cloudKeys;
                             if (!a.takeOvers.isEmpty() && resendTakenOver) resendTakenOver(a.takeOvers);
                             db_->notifySyncTablesChanged();
                             break;
                         }
                         finish();
                     });
                 });
    return done;
}

// Counts failures in a row, as a successful apply sets the count back to 0. The time comes from
// nowMs_, the same clock that pull() and retryPullDue() compare it with.
void SyncEngine::noteFailure() {
    ++failedApplies_;
    lastFailedAtMs_ = nowMs_();
}

// --- the tick ---------------------------------------------------------------

bool SyncEngine::hasSession() const {
    return auth_ && auth_->session().has_value();
}

// The signal goes out on each call, also when the new activity equals the present one.
void SyncEngine::publish(const SyncActivity& next) {
    activity_ = next;
    emit activityChanged(activity_);
}

void SyncEngine::removeOrphanPartFiles() {
    // A download's part file whose video is gone (or has its file) would
    // stay on disk for good: removed once at start.
    QFuture<QSet<QString>> waiting = db_->run([](db::SqlConnection& c) {
        // The ids of videos that still wait for their file: a part file with one of these names
        // may belong to an unfinished download and is kept.
        const db::ResultSet rs = c.query(QStringLiteral(
            "SELECT cloud_video_id FROM videos WHERE file_path IS NULL AND cloud_video_id IS NOT NULL AND cloud_video_id <> ''"));
        QSet<QString> ids;
        for (int r = 0; r < rs.rowCount(); ++r)
            ids.insert(rs.at(r, 0).toString());
        return ids;
    });
    whenFinished(this, waiting, [media = mediaDir_](QFuture<QSet<QString>> f) {
        // Without the list nothing may be removed: an empty set of ids would make the part files
        // of waiting downloads look like leftovers.
        if (errorOf(f)) return;
        const QSet<QString> ids = f.result();
        async::runInPool([media, ids] {
            const QDir dir(media);
            for (const QString& name : dir.entryList({QStringLiteral("cloud_*.mp4.part")}, QDir::Files)) {
                // Cuts the id out of the name: "cloud_abc.mp4.part" has 18 characters, less 6 for
                // the prefix and 9 for the ending leaves 3, so the id is "abc".
                const QString id = name.mid(6, name.size() - 6 - int(qstrlen(".mp4.part")));
                if (!ids.contains(id) && QFile::remove(dir.filePath(name)))
                    logLine(QStringLiteral("removed %1: its video is gone").arg(name));
            }
        });
    });
}

// Answers false without a session and true once the first tick has ended. An error of that tick
// passes through and fails the answer. If a tick is already running, tick() is ready at once and
// so is this.
QFuture<bool> SyncEngine::start() {
    if (!hasSession()) return QtFuture::makeReadyFuture(false);
    if (!partFilesChecked_) {
        partFilesChecked_ = true;
        removeOrphanPartFiles();
    }
    schedule(kActivePeriodMs);
    return tick().then(this, [] { return true; });
}

// Gives thumbnails that could not be fetched another try and brings the fast cadence back after
// quiet ticks. During a running tick the call only has these effects: no second tick is queued
// behind it.
QFuture<void> SyncEngine::kick() {
    failedThumbnailIds_.clear();
    idleTicks_ = 0;
    schedule(kActivePeriodMs);
    return tick();
}

QFuture<void> SyncEngine::onResumed() {
    if (!hasSession()) return ready();
    return kick();
}

void SyncEngine::schedule(int periodMs) {
    // The running timer keeps its cadence when the period stays.
    if (timer_ && periodMs_ == periodMs) return;
    // A changed period starts its full wait from this moment; the part of the old wait that has
    // passed does not count.
    timer_.reset();
    periodMs_ = periodMs;
    armTimer();
}

void SyncEngine::armTimer() {
    // A one-shot timer armed anew at each expiry reads the period again every time.
    timer_ = timers_->startOneShot(*periodMs_, [this] {
        // The expired timer is kept until the next expiry: it is still
        // delivering this call.
        firedTimer_ = std::move(timer_);
        // Armed before the tick begins, so that a tick that changes the period through schedule()
        // replaces this timer instead of being overruled by it. A tick longer than the period does
        // no harm to the order: the next call finds running_ set and returns.
        armTimer();
        tick(); // its error is logged by the tick
    });
}

QFuture<void> SyncEngine::tick() {
    // Ticks do not overlap. A second caller gets a finished answer at once, which therefore does
    // not mean that the running tick has ended.
    if (running_) return ready();
    running_ = true;
    ++ticksRun_;
    unansweredThisTick_ = false;
    answeredThisTick_ = false;
    // Done before the first step, so that the whole tick works with state that belongs to the
    // account now signed in.
    followSessionUser();
    publish(activity_.copyWith({.busy = true}));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    whenFinished(this, tickInner(), [this, promise](QFuture<void> steps) {
        // The error is kept aside for the end: a failed tick must also release running_, refresh
        // the counts and leave the busy state, or the engine would stand still.
        const std::exception_ptr error = errorOf(steps);
        running_ = false;
        // One reply in the tick is enough to call the service reachable: three requests without an
        // answer and one refused with 500 give false. A tick that sent nothing gives false too.
        const bool unreachable = unansweredThisTick_ && !answeredThisTick_;
        // Sent after a failed tick as well, because the steps before the failing one may have
        // changed the tables.
        db_->notifySyncTablesChanged();
        whenFinished(this, refreshActivityCounts(), [this, promise, error, unreachable](QFuture<void>) {
            // The transfer totals must be zeroed here, since label() looks at them first and would
            // go on showing a transfer that has ended.
            publish(activity_.copyWith({.busy = false,
                                        .uploadingIndex = 0,
                                        .uploadingTotal = 0,
                                        .downloadIndex = 0,
                                        .downloadTotal = 0,
                                        .lastSyncedAt = QDateTime::currentDateTime(),
                                        .unreachable = unreachable}));
            if (error) {
                logLine(QStringLiteral("tick failed: %1").arg(exceptionText(error)));
                promise->setException(error);
            }
            promise->finish();
        });
    });
    return done;
}

// Local changes and deletions go out before the pull, so that the snapshot can already contain
// them. Uploads come before reannounceVideos(), which works on the ids they collect, and orphans
// are filed after the pull that may bring their playlists. An error leaves the remaining steps to
// the next tick, which begins again at the top.
QFuture<void> SyncEngine::tickInner() {
    return inOrder(this, {
                             [this] { return flushWaitingChanges(); },
                             [this] { return adoptAccountLibrary(); },
                             [this] {
                                 // The flag is read when this step runs, after
                                 // adoptAccountLibrary() has set it, not when the list of steps is
                                 // built.
                                 return initialPushAllowed_ && pushInitialStateIfNeeded ? pushInitialStateIfNeeded() : ready();
                             },
                             [this] { return pushPendingMetadata ? pushPendingMetadata() : ready(); },
                             [this] { return flushPendingDeletions(); },
                             [this] { return checkRemoteChanges(); },
                             [this] { return processPendingUploads(); },
                             [this] { return reannounceVideos(); },
                             [this] { return assignOrphansToUncategorized(); },
                             [this] { return processPendingDownloads(); },
                             [this] { return processPendingThumbnails(); },
                         });
}

// Before this device sends its library to an account for the first time, the account's own library
// is merged in. Rows that exist on both sides can then be matched by the merge first, instead of
// being sent as new records.
QFuture<void> SyncEngine::adoptAccountLibrary() {
    initialPushAllowed_ = true;
    const std::optional<auth::AuthSession> session = auth_ ? auth_->session() : std::nullopt;
    // Without an initial push there is nothing to run before it.
    if (!session || !pushInitialStateIfNeeded) return ready();
    // The flag is stored per user, so a device that has done its first push for one account still
    // does it for the next.
    const QString key = QLatin1String(SyncPushService::kInitialPushedKeyPrefix) + session->userUid;
    auto pushed = db_->run([key](db::SqlConnection& c) {
        const db::ResultSet flag = c.query(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
        return !flag.isEmpty() && flag.at(0, 0).toString() == QLatin1String("true");
    });
    return andThen(this, pushed, [this](bool alreadyPushed) {
        if (alreadyPushed) return ready();
        // If the count stands at 4 before the pull and still at 4 after it, nothing was applied
        // and the initial push is held back for this tick; at 5 it may go. The next tick tries
        // again, because the stored flag is still not "true".
        const int before = appliedSnapshots_;
        // Whatever this run last heard of another account: the whole library.
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> done = promise->future();
        // pull never fails.
        whenFinished(this, pull(false), [this, before, promise](QFuture<void>) {
            initialPushAllowed_ = appliedSnapshots_ > before;
            promise->finish();
        });
        return done;
    });
}

// --- deletions ----------------------------------------------------------------

std::optional<QJsonObject> SyncEngine::deletionChange(const QString& entityType, const QString& cloudId) {
    // Nothing is answered for an empty id, an unknown entity type or a membership key that cannot
    // be split. flushPendingDeletions() takes that as a row that can never be sent.
    if (cloudId.isEmpty()) return std::nullopt;
    static const QHash<QString, QString> plain{{QStringLiteral("video"), QStringLiteral("video.delete")},
                                               {QStringLiteral("profile"), QStringLiteral("profile.delete")},
                                               {QStringLiteral("playlist"), QStringLiteral("playlist.delete")},
                                               {QStringLiteral("note"), QStringLiteral("note.delete")}};
    if (const auto type = plain.constFind(entityType); type != plain.constEnd())
        return QJsonObject{{QStringLiteral("type"), *type}, {QStringLiteral("id"), cloudId}};
    if (entityType != QLatin1String("membership")) return std::nullopt;
    // A membership key joins two ids: "p1:v2" gives playlist "p1" and video "v2". The key is cut
    // at its first colon, and a key without one (-1), or with nothing on either side of it (":v2",
    // "p1:"), is refused.
    const qsizetype colon = cloudId.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == cloudId.size() - 1) return std::nullopt;
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("playlist_video.delete")},
                       {QStringLiteral("id"), cloudId},
                       {QStringLiteral("payload"), QJsonObject{{QStringLiteral("playlistId"), cloudId.left(colon)},
                                                               {QStringLiteral("videoId"), cloudId.mid(colon + 1)}}}};
}

QFuture<void> SyncEngine::flushPendingDeletions() {
    if (!hasSession()) return ready();
    using Row = std::pair<QString, QString>;
    auto rows = db_->run([](db::SqlConnection& c) {
        // Oldest first; rows of the same second in the order they were queued.
        const db::ResultSet rs = c.query(QStringLiteral("SELECT entity_type, cloud_id FROM pending_sync_deletions "
                                                        "ORDER BY deleted_at, rowid LIMIT %1")
                                             .arg(kMaxDeletionsPerTick));
        QList<Row> out;
        for (int r = 0; r < rs.rowCount(); ++r)
            out.append({rs.at(r, 0).toString(), rs.at(r, 1).toString()});
        return out;
    });
    return andThen(this, rows, [this](const QList<Row>& list) {
        std::vector<Step> steps;
        // One request is sent per deletion, each after the one before it, so an accepted row is
        // cleared on its own and a refusal does not keep the following rows from going out.
        for (const Row& row : list) {
            steps.push_back([this, type = row.first, cloudId = row.second] {
                std::optional<QJsonObject> change = deletionChange(type, cloudId);
                // A row that makes no change record is removed: kept, it would take one of the
                // limited places at every tick, and the oldest rows come first.
                if (!change) return db_->clearPendingDeletion(type, cloudId);
                // A refused deletion stays queued for the next tick.
                return andThen(this, pushChange(*change), [this, type, cloudId](bool accepted) {
                    return accepted ? db_->clearPendingDeletion(type, cloudId) : ready();
                });
            });
        }
        return inOrder(this, std::move(steps));
    });
}

// --- remote changes -------------------------------------------------------------

QFuture<bool> SyncEngine::hasRemoteChanges() {
    // A "yes" also stands for "not known": when the version cannot be had, the caller pulls rather
    // than miss something. Only a readable number equal to the last applied version, with no retry
    // due, or a value of another type gives "no".
    if (!hasSession()) return QtFuture::makeReadyFuture(false);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> done = promise->future();
    network::TavloApiClient* client = auth_->apiWithToken().release();
    client->setParent(this);
    whenFinished(this, client->getJson(network::serviceUrl(QStringLiteral("/api/sync/version"))),
                 [this, client, promise](QFuture<TavloResponse> f) {
                     client->deleteLater();
                     const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
                     noteReply(r.statusCode);
                     auto answer = [promise](bool changed) {
                         promise->addResult(changed);
                         promise->finish();
                     };
                     // Unreachable or refused: a pull is tried at every tick.
                     if (!r.isSuccess()) return answer(true);
                     const std::optional<QJsonObject> body = r.asJsonMap();
                     if (!body) return answer(true);
                     const QJsonValue value = body->value(QStringLiteral("version"));
                     if (value.isUndefined() || value.isNull()) return answer(true);
                     if (!value.isDouble()) return answer(false); // not a number: nothing is learnt
                     // The second form is the fallback for a number that is not a whole one: 7.5
                     // is taken as 7.
                     const qint64 version = value.toInteger(qint64(value.toDouble()));
                     // The version becomes the last one once its snapshot is applied, so
                     // a pull that fails is tried again at the next tick.
                     const bool changed = !lastVersion_ || *lastVersion_ != version || retryPullDue();
                     offerVersion(version);
                     answer(changed);
                 });
    return done;
}

// A change brings the fast cadence back and is pulled within the same tick. Since an unreachable
// service also counts as changed, its ticks do not lead to the slow period; that takes
// kIdleTicksBeforeBackoff quiet answers in a row.
QFuture<void> SyncEngine::checkRemoteChanges() {
    return andThen(this, hasRemoteChanges(), [this](bool changed) {
        if (changed) {
            idleTicks_ = 0;
            schedule(kActivePeriodMs);
            return pullSnapshot();
        }
        ++idleTicks_;
        if (idleTicks_ >= kIdleTicksBeforeBackoff) schedule(kIdlePeriodMs);
        return ready();
    });
}

// --- uploads ------------------------------------------------------------------

QString SyncEngine::transferTrouble(qint64 videoId) const {
    // An upload's trouble is shown before a download's when a video has both; an empty text means
    // there is none.
    if (const auto it = uploadTroubles_.constFind(videoId); it != uploadTroubles_.constEnd()) return it->reason;
    if (const auto it = downloadTroubles_.constFind(videoId); it != downloadTroubles_.constEnd()) return it->reason;
    return {};
}

// The wait doubles with each failure in a row up to a cap. With a base of 10 and a cap of 35 as an
// example, the first failure waits 10, the second 20, and the third reaches 40 and is cut to 35.
// The loop stops at the cap, so a high count of failures cannot overflow the number.
void SyncEngine::noteTrouble(QHash<qint64, TransferTrouble>& troubles, qint64 videoId, const QString& reason, bool unplayable) {
    TransferTrouble& t = troubles[videoId];
    ++t.failures;
    qint64 wait = kTransferRetryMs;
    for (int i = 1; i < t.failures && wait < kMaxTransferRetryMs; ++i)
        wait *= 2;
    t.retryAtMs = nowMs_() + std::min(wait, kMaxTransferRetryMs);
    t.reason = reason;
    t.unplayable = unplayable;
    emit transferTroublesChanged();
}

void SyncEngine::clearTrouble(QHash<qint64, TransferTrouble>& troubles, qint64 videoId) {
    if (troubles.remove(videoId) > 0) emit transferTroublesChanged();
}

// Picks at most `limit` videos: first those without a recorded failure, then those whose wait is
// over, fewest failures first; the ones still waiting are left out. The stable sort keeps the
// candidates' order among equal counts. With a limit of 3, one new video and two due ones with 2
// and 1 failures come out as new, 1, 2.
QList<db::Video> SyncEngine::takeInTurn(const QList<db::Video>& candidates, const QHash<qint64, TransferTrouble>& troubles,
                                        int limit) const {
    const qint64 now = nowMs_();
    QList<db::Video> fresh;
    QList<db::Video> retried;
    for (const db::Video& v : candidates) {
        const auto it = troubles.constFind(v.id);
        if (it == troubles.constEnd())
            fresh.append(v);
        else if (it->retryAtMs <= now)
            retried.append(v);
    }
    // Those that failed least often, and longest ago, come back first.
    std::stable_sort(retried.begin(), retried.end(), [&troubles](const db::Video& a, const db::Video& b) {
        return troubles.value(a.id).failures < troubles.value(b.id).failures;
    });
    QList<db::Video> out = fresh.mid(0, limit);
    for (const db::Video& v : retried) {
        if (out.size() >= limit) break;
        out.append(v);
    }
    return out;
}

QFuture<void> SyncEngine::processPendingUploads() {
    if (!hasSession()) return ready();
    struct Lists {
        bool fileSync = true;
        QList<db::Video> first;
        QList<db::Video> second;
    };
    // Every candidate is read: the turn's places go to those that have not
    // failed before, so failing ones never hold back the others.
    auto lists = db_->run([](db::SqlConnection& c) {
        Lists l;
        const db::ResultSet setting = c.query(QStringLiteral("SELECT value FROM app_settings WHERE key = 'video_file_sync'"));
        // A missing setting means that files are synced; only the exact text "false" turns it off.
        l.fileSync = setting.isEmpty() || setting.at(0, 0).toString() != QLatin1String("false");
        l.first = c.select<db::Video>(
            QStringLiteral("WHERE kind = 'local' AND (cloud_video_id IS NULL OR cloud_video_id = '') ORDER BY id"));
        // The two lists overlap: a new video with a file and no cloud id can be in both, and
        // uploadInTurn() takes it once. With file sync off the second list stays empty, as nothing
        // of it could be sent.
        if (l.fileSync)
            l.second = c.select<db::Video>(QStringLiteral("WHERE kind = 'local' AND file_path IS NOT NULL "
                                                          "AND sync_state NOT IN ('synced', 'syncing') ORDER BY id"));
        return l;
    });
    return andThen(this, lists, [this](const Lists& l) {
        // With file sync off, videos without a cloud id are still announced by their metadata,
        // which needs no upload service.
        if (!l.fileSync) return pushMetaOnly(l.first.mid(0, kMaxUploadsPerList));
        if (!uploads_) return ready();
        // Files that cannot play are not sent, and take no place: looked at
        // first (off the UI thread), those still waiting after a failure not.
        const qint64 now = nowMs_();
        // Keyed by video id, so a video in both lists is probed once. The paths are gathered here
        // because the trouble table may not be read from the pool; a video without a path is
        // probed with an empty one.
        QHash<qint64, QString> paths;
        for (const QList<db::Video>* list : {&l.first, &l.second})
            for (const db::Video& v : *list) {
                const auto trouble = uploadTroubles_.constFind(v.id);
                if (trouble != uploadTroubles_.constEnd() && trouble->retryAtMs > now) continue;
                paths.insert(v.id, v.filePath.value_or(QString()));
            }
        QFuture<QHash<qint64, QString>> probing = async::runInPool([paths] {
            QHash<qint64, QString> problems;
            for (auto it = paths.constBegin(); it != paths.constEnd(); ++it)
                if (const QString problem = unplayableReason(it.value()); !problem.isEmpty()) problems.insert(it.key(), problem);
            return problems;
        });
        return andThen(this, probing, [this, l](const QHash<qint64, QString>& problems) { return uploadInTurn(l.first, l.second, problems); });
    });
}

QFuture<void> SyncEngine::uploadInTurn(const QList<db::Video>& first, const QList<db::Video>& second,
                                       const QHash<qint64, QString>& problems) {
    // An unplayable file is recorded as a trouble like a failed upload, so it is probed again only
    // after its wait, and pull() passes its id to the merge. The wait is tested again here because
    // the probe ran on another thread in the meantime.
    for (auto it = problems.constBegin(); it != problems.constEnd(); ++it) {
        const auto had = uploadTroubles_.constFind(it.key());
        if (had != uploadTroubles_.constEnd() && had->retryAtMs > nowMs_()) continue;
        logLine(QStringLiteral("upload skipped for %1: %2").arg(it.key()).arg(it.value()));
        noteTrouble(uploadTroubles_, it.key(), it.value(), true);
    }
    QList<db::Video> candidates;
    QSet<qint64> seen;
    for (const QList<db::Video>* list : {&first, &second}) {
        // Unplayable videos are taken out before the limit is applied, so they use up no place.
        // The limit holds for each list by itself; a video chosen from both is sent once, at its
        // place in the first.
        QList<db::Video> playable;
        for (const db::Video& v : *list)
            if (!problems.contains(v.id)) playable.append(v);
        for (const db::Video& v : takeInTurn(playable, uploadTroubles_, kMaxUploadsPerList))
            if (!seen.contains(v.id)) {
                seen.insert(v.id);
                candidates.append(v);
            }
    }
    if (candidates.isEmpty()) return ready();
    logLine(QStringLiteral("auto-upload %1 videos").arg(candidates.size()));
    std::vector<Step> steps;
    const int total = int(candidates.size());
    for (int i = 0; i < total; ++i) {
        steps.push_back([this, video = candidates.at(i), index = i + 1, total] {
            publish(activity_.copyWith({.busy = true, .uploadingIndex = index, .uploadingTotal = total}));
            QFuture<UploadResult> upload;
            // An upload that throws before it has a future is turned into a failed one, so that it
            // is logged below and afterUpload() still records the trouble.
            try {
                upload = uploads_->upload(video);
            } catch (const std::exception& e) {
                upload = QtFuture::makeExceptionalFuture<UploadResult>(std::current_exception());
            }
            // Carries the outcome past guarded(), which drops the value. It stays false when the
            // upload fails with an error, so that case and a plain "not succeeded" are treated
            // alike.
            auto succeeded = std::make_shared<bool>(false);
            QFuture<void> sent = andThen(this, upload, [succeeded](UploadResult r) {
                *succeeded = r.succeeded();
                return ready();
            });
            QFuture<void> guardedUpload = guarded(this, sent, [id = video.id](const QString& error) {
                logLine(QStringLiteral("upload failed for %1: %2").arg(id).arg(error));
            });
            // The upload is already running at this point; the first step only waits for it. Its
            // error has been swallowed by then, so the next video gets its turn.
            return inOrder(this, {[guardedUpload] { return guardedUpload; },
                                  [this, video, succeeded] { return afterUpload(video, *succeeded); }});
        });
    }
    return inOrder(this, std::move(steps));
}

QFuture<void> SyncEngine::afterUpload(const db::Video& video, bool succeeded) {
    if (!succeeded) {
        noteTrouble(uploadTroubles_, video.id, QStringLiteral("クラウドへの送信に失敗しました。あとでもう一度送ります"));
        return ready();
    }
    clearTrouble(uploadTroubles_, video.id);
    // `video` is the row as it was before the upload. Without a cloud id at that time nothing had
    // been announced under an older id, so there is nothing to send again.
    const QString before = video.cloudVideoId.value_or(QString());
    if (before.isEmpty()) return ready();
    // The service may give the upload an id of its own: the video's records
    // then go out again under it (the announced id's deletion is queued).
    QFuture<QString> now = db_->run([id = video.id](db::SqlConnection& c) {
        const db::ResultSet rs = c.query(QStringLiteral("SELECT cloud_video_id FROM videos WHERE id = ?"), {id});
        return rs.isEmpty() ? QString() : rs.at(0, 0).toString();
    });
    return andThen(this, now, [this, before, id = video.id](const QString& after) {
        // An empty id here means that the row is gone or has none, and it is left out. The ids
        // noted are handled by reannounceVideos() later in the same tick.
        if (!after.isEmpty() && after != before) reannounce_.insert(id);
        return ready();
    });
}

QFuture<void> SyncEngine::reannounceVideos() {
    if (reannounce_.isEmpty() || !pushVideoUnderNewId || !hasSession()) return ready();
    std::vector<Step> steps;
    // The steps remove accepted ids from the set while they run, so they work from a copy, sorted
    // because a QSet has no fixed order. A refused id stays in the set and is tried again at the
    // next tick.
    QList<qint64> ids(reannounce_.begin(), reannounce_.end());
    std::sort(ids.begin(), ids.end());
    for (qint64 id : ids) {
        steps.push_back([this, id] {
            QFuture<bool> sent = pushVideoUnderNewId(id);
            return andThen(this, sent, [this, id](bool accepted) {
                if (accepted) reannounce_.remove(id);
                return ready();
            });
        });
    }
    return inOrder(this, std::move(steps));
}

QFuture<void> SyncEngine::pushMetaOnly(QList<db::Video> videos) {
    std::vector<Step> steps;
    for (const db::Video& video : videos) {
        steps.push_back([this, video] {
            // The new id is sent first and stored only after the service has accepted it, so a
            // local row does not carry an id the service refused. A missing duration or hash is
            // sent as JSON null.
            const QString cloudId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            QJsonObject change{
                {QStringLiteral("type"), QStringLiteral("video.meta_upsert")},
                {QStringLiteral("id"), cloudId},
                {QStringLiteral("updatedAt"), nowTimeText()},
                {QStringLiteral("payload"),
                 QJsonObject{
                     {QStringLiteral("title"), video.title},
                     {QStringLiteral("durationMs"), video.durationMs ? QJsonValue(*video.durationMs) : QJsonValue()},
                     {QStringLiteral("contentHash"), video.contentHash ? QJsonValue(*video.contentHash) : QJsonValue()}}}};
            // Refused: nothing is stored, the next attempt makes a new id.
            return andThen(this, pushChange(change), [this, cloudId, id = video.id](bool accepted) {
                if (!accepted) return ready();
                // 'meta_only' is neither 'synced' nor 'syncing', so if file sync is turned on
                // later and the video has a file, the second list of processPendingUploads() picks
                // it up.
                return db_->run([cloudId, id](db::SqlConnection& c) {
                    c.execute(QStringLiteral("UPDATE videos SET cloud_video_id = ?, sync_state = 'meta_only' WHERE id = ?"),
                              {cloudId, id});
                });
            });
        });
    }
    return inOrder(this, std::move(steps));
}

// --- tidying ------------------------------------------------------------------

QFuture<void> SyncEngine::assignOrphansToUncategorized() {
    // Before a snapshot of this account has been applied, a video may look like an orphan only
    // because its playlists have not arrived yet.
    if (!snapshotApplied_) return ready();
    auto tidy = andThen(this, db_->getUncategorizedPlaylistId(), [this](std::optional<qint64> uncategorized) {
        if (!uncategorized) return ready();
        return db_->run([u = *uncategorized](db::SqlConnection& db) {
            // One transaction: the tidying is seen whole or not at all, and
            // its writes are committed once.
            db.transaction([u](db::SqlConnection& c) {
                // A video that is in another playlist leaves the uncategorized
                // one. Memberships of a playlist that is gone (a profile
                // deleted on this device leaves its playlists' memberships
                // behind) count for nothing: their videos would show nowhere.
                c.execute(QStringLiteral("DELETE FROM playlist_videos WHERE playlist_id = ? AND video_id IN "
                                         "(SELECT pv.video_id FROM playlist_videos pv JOIN playlists p ON p.id = pv.playlist_id "
                                         "WHERE pv.playlist_id <> ?)"),
                          {u, u});
                const db::ResultSet orphans = c.query(
                    QStringLiteral("SELECT id FROM videos WHERE id NOT IN (SELECT pv.video_id FROM playlist_videos pv "
                                   "JOIN playlists p ON p.id = pv.playlist_id) ORDER BY id"));
                if (!orphans.isEmpty()) {
                    // New entries go behind the last one: with a highest place of 4, three orphans
                    // get 5, 6 and 7. In an empty playlist the -1 makes the first place 0.
                    const qint64 last =
                        c.query(QStringLiteral("SELECT COALESCE(MAX(sort_order), -1) FROM playlist_videos WHERE playlist_id = ?"),
                                {u})
                            .at(0, 0)
                            .toLongLong();
                    for (int r = 0; r < orphans.rowCount(); ++r)
                        c.execute(QStringLiteral("INSERT OR IGNORE INTO playlist_videos (playlist_id, video_id, sort_order) "
                                                 "VALUES (?, ?, ?)"),
                                  {u, orphans.at(r, 0), last + 1 + r});
                }
                // Renumbered only when two entries share a place; gaps stay.
                // The database finds a shared place; the entries are read only then.
                const bool duplicated =
                    c.query(QStringLiteral(
                                "SELECT COUNT(*) > COUNT(DISTINCT sort_order) FROM playlist_videos WHERE playlist_id = ?"),
                            {u})
                        .at(0, 0)
                        .toBool();
                if (!duplicated) return;
                const db::ResultSet members = c.query(
                    QStringLiteral("SELECT video_id FROM playlist_videos WHERE playlist_id = ? ORDER BY sort_order, video_id"),
                    {u});
                // Places 0, 2, 2, 5 are four entries with three distinct values and become 0, 1,
                // 2, 3; places 0, 2, 5 would have been left alone above. Ties are settled by video
                // id, so the same rows give the same order.
                for (int r = 0; r < members.rowCount(); ++r)
                    c.execute(QStringLiteral("UPDATE playlist_videos SET sort_order = ? WHERE playlist_id = ? AND video_id = ?"),
                              {r, u, members.at(r, 0)});
                logLine(QStringLiteral("renumbered %1 items in playlist %2").arg(members.rowCount()).arg(u));
            });
        });
    });
    // An error here is logged and goes no further, so the downloads and thumbnails of this tick
    // still run.
    return guarded(this, tidy, [](const QString& error) { logLine(QStringLiteral("orphan assign failed: %1").arg(error)); });
}

// --- downloads and thumbnails -------------------------------------------------------

QFuture<void> SyncEngine::processPendingDownloads() {
    if (!hasSession()) return ready();
    // The plus before sync_state does not change the value; it keeps SQLite from using an index on
    // that column for the test.
    auto chosen = db_->run([](db::SqlConnection& c) {
        // A scan: in a synced library nearly every row is 'synced', and
        // looking each up through the state's index costs more.
        return c.select<db::Video>(QStringLiteral("WHERE kind = 'local' AND cloud_video_id IS NOT NULL AND cloud_video_id <> '' "
                                                  "AND file_path IS NULL AND +sync_state = 'synced' ORDER BY id"));
    });
    return andThen(this, chosen, [this](const QList<db::Video>& all) {
        // Those that failed wait their turn: the places go to the others first.
        const QList<db::Video> videos = takeInTurn(all, downloadTroubles_, kMaxDownloadsPerTick);
        if (videos.isEmpty() || !uploads_) return ready();
        logLine(QStringLiteral("auto-download %1 videos").arg(videos.size()));
        std::vector<Step> steps;
        const int total = int(videos.size());
        for (int i = 0; i < total; ++i) {
            steps.push_back([this, video = videos.at(i), index = i + 1, total] {
                publish(activity_.copyWith({.busy = true, .downloadIndex = index, .downloadTotal = total}));
                // Stays false both when the download answers false and when it fails with an
                // error, so the step after it notes a trouble in either case. The next video is
                // fetched regardless.
                auto stored = std::make_shared<bool>(false);
                QFuture<void> fetched = andThen(this, uploads_->downloadToLocal(*video.cloudVideoId, video.id), [stored](bool ok) {
                    *stored = ok;
                    return ready();
                });
                QFuture<void> done = guarded(this, fetched, [id = video.id](const QString& error) {
                    logLine(QStringLiteral("download failed for %1: %2").arg(id).arg(error));
                });
                return inOrder(this, {[done] { return done; },
                                      [this, stored, id = video.id] {
                                          if (*stored)
                                              clearTrouble(downloadTroubles_, id);
                                          else
                                              noteTrouble(downloadTroubles_, id,
                                                          QStringLiteral("クラウドから受け取れませんでした。あとでもう一度受け取ります"));
                                          return ready();
                                      }});
            });
        }
        return inOrder(this, std::move(steps));
    });
}

// A thumbnail comes from the cloud if possible, otherwise from the local file through the
// onThumbnailMissing hook. Both sources are optional: without an upload service or without the
// hook that way is simply not taken.
QFuture<void> SyncEngine::processPendingThumbnails() {
    if (!hasSession()) return ready();
    struct Candidate {
        qint64 id = 0;
        QString filePath;
        QString cloudId;
    };
    auto rows = db_->run([](db::SqlConnection& c) {
        const db::ResultSet rs = c.query(
            QStringLiteral("SELECT id, file_path, cloud_video_id FROM videos WHERE kind = 'local' AND thumbnail_path IS NULL"));
        QList<Candidate> out;
        out.reserve(rs.rowCount());
        for (int r = 0; r < rs.rowCount(); ++r)
            out.append({rs.at(r, 0).toLongLong(), rs.at(r, 1).toString(), rs.at(r, 2).toString()});
        return out;
    });
    return andThen(this, rows, [this](const QList<Candidate>& all) {
        // An id whose thumbnail could not be had is not asked for again until kick() empties the
        // set. A NULL id arrives here as an empty text.
        auto cloudUsable = [this](const Candidate& v) {
            return uploads_ && !v.cloudId.isEmpty() && !failedThumbnailIds_.contains(v.cloudId);
        };
        // Audio files are left out because they have no picture to take a thumbnail from.
        auto localPossible = [this](const Candidate& v) {
            return onThumbnailMissing && !v.filePath.isEmpty() && !media::isAudioPath(v.filePath);
        };
        // A video that can get no thumbnail in this run gives its place to
        // the next one, so the eight never stay stuck on the same ones.
        QList<Candidate> chosen;
        for (const Candidate& v : all) {
            if (chosen.size() >= kMaxThumbnailsPerTick) break;
            // A local job that is already under way keeps the video from taking a place for the
            // same work again, but does not stop it from being fetched from the cloud.
            const bool localPending = hasThumbnailJob && hasThumbnailJob(v.id);
            if (cloudUsable(v) || (localPossible(v) && !localPending)) chosen.append(v);
        }
        std::vector<Step> steps;
        for (const Candidate& v : chosen) {
            steps.push_back([this, v, cloudUsable, localPossible] {
                auto local = [this, v, localPossible] {
                    if (localPossible(v)) onThumbnailMissing(v.id, v.filePath);
                };
                // Tested again when the step runs: an earlier step of this tick may have marked
                // the same cloud id as failed since the choice was made.
                if (!cloudUsable(v)) {
                    local();
                    return ready();
                }
                return andThen(this, uploads_->downloadThumbnail(v.cloudId, v.id),
                               [this, v, local](const std::optional<QString>& path) {
                                   if (!path) {
                                       // The failure is remembered first, then the local file is
                                       // tried within the same step. The step does not wait for
                                       // the thumbnail made from it, only for the cloud.
                                       failedThumbnailIds_.insert(v.cloudId);
                                       local();
                                   }
                                   return ready();
                               });
            });
        }
        return inOrder(this, std::move(steps));
    });
}

// Called at the end of each tick, also of a failed one. The answer does not fail: an error is
// logged and the counts last published stay as they are.
QFuture<void> SyncEngine::refreshActivityCounts() {
    const QString user = hasSession() ? auth_->session()->userUid : QString();
    struct Counts {
        int pending = 0;
        int processing = 0;
        int waiting = 0;
    };
    auto counts = db_->run([user](db::SqlConnection& c) {
        // A NULL sync_state needs its own test, since NOT IN does not yield true for NULL. Waiting
        // changes are counted for the present user, queued deletions without regard to the user,
        // and without a session their sum is shown as 0.
        const db::ResultSet rs =
            c.query(QStringLiteral("SELECT (SELECT COUNT(*) FROM videos WHERE kind = 'local' AND file_path IS NOT NULL "
                                   "AND (sync_state IS NULL OR sync_state NOT IN ('synced', 'syncing'))), "
                                   "(SELECT COUNT(*) FROM videos WHERE sync_state = 'syncing'), "
                                   "(SELECT COUNT(*) FROM pending_sync_changes WHERE user_uid = ?) + "
                                   "(SELECT COUNT(*) FROM pending_sync_deletions)"),
                    {user});
        return Counts{rs.at(0, 0).toInt(), rs.at(0, 1).toInt(), user.isEmpty() ? 0 : rs.at(0, 2).toInt()};
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    whenFinished(this, counts, [this, promise](QFuture<Counts> f) {
        if (auto error = errorOf(f)) {
            logLine(QStringLiteral("activity count failed: %1").arg(exceptionText(error)));
        } else {
            const Counts n = f.result();
            publish(activity_.copyWith({.pendingUploads = n.pending, .processing = n.processing, .waitingChanges = n.waiting}));
        }
        promise->finish();
    });
    return done;
}

// --- change records -------------------------------------------------------------

QFuture<bool> SyncEngine::pushChange(QJsonObject& change) {
    if (!hasSession()) return QtFuture::makeReadyFuture(false);
    change.insert(QStringLiteral("deviceUid"), auth_->session()->deviceUid);
    if (change.value(QStringLiteral("updatedAt")).isNull() || change.value(QStringLiteral("updatedAt")).isUndefined())
        change.insert(QStringLiteral("updatedAt"), nowTimeText());
    return postChanges(QJsonArray{change}).then(this, [](const ChangeReply& r) { return r.accepted(); });
}

QFuture<bool> SyncEngine::pushChanges(QJsonArray changes) {
    return deliverChanges(std::move(changes)).then(this, [](const ChangeReply& r) { return r.accepted(); });
}

// The device id is overwritten in each record, but a stamp is added only where there is none: a
// change that waited in the queue keeps the time it was made, which counts when stamps are
// compared. The records without a stamp share one time. An empty list sends no request and gives a
// default reply.
QFuture<ChangeReply> SyncEngine::deliverChanges(QJsonArray changes) {
    if (!hasSession() || changes.isEmpty()) return QtFuture::makeReadyFuture(ChangeReply{});
    const QString now = nowTimeText();
    const QString device = auth_->session()->deviceUid;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        QJsonObject record = changes.at(i).toObject();
        record.insert(QStringLiteral("deviceUid"), device);
        const QJsonValue at = record.value(QStringLiteral("updatedAt"));
        if (at.isNull() || at.isUndefined()) record.insert(QStringLiteral("updatedAt"), now);
        // A QJsonArray hands out copies of its values, so the completed record has to be put back.
        changes.replace(i, record);
    }
    return postChanges(changes);
}

// Expects a session, which both callers have tested. The status feeds the tick's view of whether
// the service can be reached, and the body is kept only for a refused request.
QFuture<ChangeReply> SyncEngine::postChanges(const QJsonArray& changes) {
    network::TavloApiClient* client = auth_->apiWithToken().release();
    client->setParent(this);
    return client
        ->postJson(network::serviceUrl(QStringLiteral("/api/sync/changes")), QJsonObject{{QStringLiteral("changes"), changes}})
        .then(this, [this, client](const TavloResponse& r) {
            client->deleteLater();
            noteReply(r.statusCode);
            return ChangeReply{r.statusCode, r.isSuccess() ? std::nullopt : r.asJsonMap()};
        });
}

// --- waiting change records ---------------------------------------------------------

QFuture<void> SyncEngine::flushWaitingChanges() {
    // Sends queued records of the present user, at most kMaxWaitingChangesPerTick in one tick.
    // They stay in the queue until the outcome is known, so a run that ends halfway sends them
    // again rather than losing them.
    if (!hasSession()) return ready();
    const QString user = auth_->session()->userUid;
    auto waiting = db_->run([user](db::SqlConnection& c) {
        return c.transaction([&](db::SqlConnection& t) { return outbox::take(t, user, kMaxWaitingChangesPerTick); });
    });
    return andThen(this, waiting, [this](const QList<WaitingChange>& rows) {
        if (rows.isEmpty()) return ready();
        QJsonArray records;
        // The seq of each record, by its position in the list.
        auto seqs = std::make_shared<QList<qint64>>();
        for (const WaitingChange& w : rows) {
            QJsonObject record = w.record;
            // The row number travels inside the record because the delivery answers with lists of
            // records sorted by outcome; it is the link back to the queue's rows.
            record.insert(QStringLiteral("_seq"), w.seq);
            records.append(record);
            seqs->append(w.seq);
        }
        auto post = [this](QJsonArray slice) {
            // The queue's own mark does not go to the service.
            for (qsizetype i = 0; i < slice.size(); ++i) {
                QJsonObject r = slice.at(i).toObject();
                r.remove(QStringLiteral("_seq"));
                slice.replace(i, r);
            }
            return deliverChanges(std::move(slice));
        };
        auto marked = [](const QJsonValue& v) {
            QJsonObject r = v.toObject();
            // take() reads the mark and removes it in one go, leaving the record as it was queued.
            const qint64 seq = r.take(QStringLiteral("_seq")).toInteger();
            return std::pair<qint64, QJsonObject>(seq, r);
        };
        return andThen(this, deliverInSlices(this, post, records, kChangesPerRequest), [this, marked](const Delivery& d) {
            // Gathers the rows to leave the queue, the accepted and the dropped ones alike; those
            // in `kept` are not added and wait for the next tick.
            QList<qint64> done;
            QStringList youtube; // announced embedded videos have nothing to upload
            for (const QJsonValue& v : d.accepted) {
                const auto [seq, r] = marked(v);
                done << seq;
                // An embedded video is in step as soon as its metadata has been accepted. Other
                // videos keep their state, which the file upload sets later.
                if (r.value(QStringLiteral("type")).toString() == QLatin1String("video.meta_upsert") &&
                    r.value(QStringLiteral("payload")).toObject().value(QStringLiteral("kind")).toString() ==
                        QLatin1String("youtube_embed"))
                    youtube << r.value(QStringLiteral("id")).toString();
            }
            // A malformed record leaves the queue as well, since sending the same content again
            // would be refused again; the log line is the trace it leaves.
            for (const QJsonValue& v : d.dropped) {
                const auto [seq, r] = marked(v);
                done << seq;
                logLine(QStringLiteral("change dropped as malformed: %1 %2")
                            .arg(r.value(QStringLiteral("type")).toString(), r.value(QStringLiteral("id")).toString()));
            }
            if (d.refusedWith)
                logLine(QStringLiteral("%1 changes wait for the next tick (%2)").arg(d.kept.size()).arg(*d.refusedWith));
            if (done.isEmpty()) return ready();
            return db_->run([done, youtube](db::SqlConnection& c) {
                // Both writes belong together: were the queue emptied and the state not set,
                // nothing would be left in the queue to mark the embedded video as synced later.
                c.transaction([&](db::SqlConnection& t) {
                    outbox::remove(t, done);
                    for (const QString& id : youtube)
                        t.execute(QStringLiteral("UPDATE videos SET sync_state = 'synced' WHERE kind = 'youtube_embed' "
                                                 "AND cloud_video_id = ?"),
                                  {id});
                });
            });
        });
    });
}

} // namespace tavlo::sync
