#include "sync_engine.h"

#include "snapshot_merge.h"
#include "time_text.h"

#include "core/network/tavlo_api.h"
#include "core/network/tavlo_api_client.h"
#include "core/network/when_finished.h"
#include "features/auth/auth_repository.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QPromise>
#include <QtDebug>

namespace tavlo::sync {

using network::TavloResponse;

namespace {

qint64 monotonicMs() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

/// The engine's log lines all tell of something that went wrong.
void logLine(const QString& text) {
    qWarning().noquote() << QStringLiteral("[SyncEngine] ") + text;
}

} // namespace

SyncEngine::SyncEngine(auth::AuthRepository* auth, db::AppDatabase* db, QString mediaDir, QObject* parent)
    : QObject(parent), auth_(auth), db_(db), mediaDir_(std::move(mediaDir)), nowMs_(monotonicMs) {}

SyncEngine::~SyncEngine() = default;

bool SyncEngine::retryPullDue() const {
    if (failedApplies_ == 0) return false;
    return failedApplies_ == 1 || nowMs_() - lastFailedAtMs_ >= kFailedPullRetryMs;
}

SyncEngine::Applied SyncEngine::applyOn(db::SqlConnection& c, const QString& body, const QString& now, const QString& mediaDir) {
    Applied a;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
    if (!document.isObject()) {
        a.outcome = Outcome::NotAnObject;
        return a;
    }
    MergeResult merged;
    try {
        merged = c.transaction([&](db::SqlConnection& t) {
            a.pendingKeys = db::readPendingDeletionKeys(t);
            SnapshotMerge merge(t, a.pendingKeys, now, mediaDir);
            return merge.apply(document.object());
        });
    } catch (const std::exception& e) {
        // Rolled back: the tables are as they were before the pull.
        a.outcome = Outcome::Failed;
        a.error = QString::fromUtf8(e.what());
        a.pendingKeys.clear();
        return a;
    }
    for (const QString& file : std::as_const(merged.filesToRemove))
        if (!QFile::remove(file) && QFile::exists(file)) logLine(QStringLiteral("could not remove %1").arg(file));
    a.outcome = Outcome::Applied;
    return a;
}

QFuture<void> SyncEngine::pullSnapshot() {
    if (!auth_ || !auth_->session() || pulling_) return QtFuture::makeReadyFuture();
    // A snapshot that keeps failing to apply is fetched again at most once a minute.
    if (failedApplies_ >= 2 && nowMs_() - lastFailedAtMs_ < kFailedPullRetryMs) return QtFuture::makeReadyFuture();
    pulling_ = true;
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    auto finish = [this, promise] {
        pulling_ = false;
        offeredVersion_.reset();
        promise->finish();
    };

    network::Headers headers;
    if (lastModified_) headers.insert(QStringLiteral("if-modified-since"), *lastModified_);
    network::TavloApiClient* client = auth_->apiWithToken().release();
    client->setParent(this);
    whenFinished(this, client->getJson(network::serviceUrl(QStringLiteral("/api/sync/snapshot")), headers),
                 [this, client, finish](QFuture<TavloResponse> f) {
                     client->deleteLater();
                     const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
                     if (r.statusCode == 304) return finish();
                     if (!r.isSuccess()) {
                         logLine(QStringLiteral("snapshot failed: %1").arg(r.statusCode));
                         return finish();
                     }
                     // Kept only once the snapshot has been applied: one that
                     // fails is asked for again, not answered with a 304.
                     const std::optional<QString> lastModified = r.lastModified();
                     const QString now = nowTimeText();
                     auto job = [body = r.body, now, mediaDir = mediaDir_](db::SqlConnection& c) {
                         return applyOn(c, body, now, mediaDir);
                     };
                     whenFinished(this, db_->run(std::move(job)), [this, lastModified, finish](QFuture<Applied> applied) {
                         Applied a;
                         try {
                             a = applied.result();
                         } catch (const std::exception& e) {
                             a.outcome = Outcome::Failed;
                             a.error = QString::fromUtf8(e.what());
                         }
                         switch (a.outcome) {
                         case Outcome::NotAnObject:
                             break;
                         case Outcome::Failed:
                             // C++ errors carry no stack trace: the error's own text is logged.
                             logLine(QStringLiteral("pullSnapshot error: %1\n").arg(a.error));
                             noteFailure();
                             break;
                         case Outcome::Applied:
                             if (lastModified && !lastModified->isEmpty()) lastModified_ = lastModified;
                             if (offeredVersion_) lastVersion_ = offeredVersion_;
                             pendingDeletionKeys_ = a.pendingKeys;
                             snapshotApplied_ = true;
                             failedApplies_ = 0;
                             db_->notifySyncTablesChanged();
                             break;
                         }
                         finish();
                     });
                 });
    return done;
}

void SyncEngine::noteFailure() {
    ++failedApplies_;
    lastFailedAtMs_ = nowMs_();
}

} // namespace tavlo::sync
