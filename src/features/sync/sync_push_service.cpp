#include "sync_push_service.h"

#include "core/db/app_database.h"

namespace tavlo::sync {

namespace {
QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}
} // namespace

SyncPushService::SyncPushService(db::AppDatabase* db, const auth::SessionSource* sessions, QObject* parent)
    : QObject(parent), db_(db), sessions_(sessions) {}

SyncPushService::~SyncPushService() = default;

bool SyncPushService::_enabled() const {
    return sessions_ && sessions_->hasSession();
}

// Without a session each operation ends here, before any lookup or write.
// With one, the change records go to the sync engine, which is not part of
// the program yet; nothing is sent until it is.

QFuture<void> SyncPushService::pushInitialStateIfNeeded() {
    return done();
}

QFuture<void> SyncPushService::pushPendingMetadata() {
    return done();
}

QFuture<void> SyncPushService::pushProfileUpsert(const db::Profile&) {
    return done();
}

QFuture<void> SyncPushService::pushPlaylistUpsert(const db::Playlist&) {
    return done();
}

QFuture<void> SyncPushService::pushPlaylistDelete(const QString&) {
    return done();
}

QFuture<void> SyncPushService::pushPlaylistVideoUpsert(qint64, qint64, qint64) {
    return done();
}

QFuture<void> SyncPushService::pushPlaylistVideoDelete(qint64, qint64) {
    return done();
}

QFuture<void> SyncPushService::pushVideoRename(const db::Video&, const QString&) {
    return done();
}

QFuture<void> SyncPushService::pushVideoFavorite(const db::Video&, bool) {
    return done();
}

QFuture<void> SyncPushService::pushVideoState(qint64, const VideoStateChange&) {
    return done();
}

QFuture<void> SyncPushService::pushAbRange(qint64, std::optional<qint64>, std::optional<qint64>) {
    return done();
}

QFuture<void> SyncPushService::pushNoteUpsert(const db::VideoNote&) {
    return done();
}

QFuture<void> SyncPushService::pushNoteDelete(const QString&) {
    return done();
}

QFuture<void> SyncPushService::pushPracticeDay(qint64, QDate, qint64, bool) {
    return done();
}

} // namespace tavlo::sync
