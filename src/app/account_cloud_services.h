#pragma once

// The cloud side of the start-up and the deep-link handler over the
// program's own services.

#include "stelvan_app.h"

#include "features/auth/auth_session_notifier.h"
#include "features/library/library_repository.h"
#include "features/sync/library_repair.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"

namespace tavlo {

/// The cloud side as the start-up and the deep-link handler drive it: the
/// library repair, the account session's bootstrap, expiry and browser
/// sign-in, and the sync engine's hooks, start and resume.
class AccountCloudServices : public CloudServices {
public:
    struct Sync {
        sync::SyncEngine* engine = nullptr;
        sync::SyncPushService* push = nullptr;
        library::LibraryRepository* library = nullptr;
    };
    AccountCloudServices(LibraryRepair* repair, auth::AuthSessionNotifier* session) : repair_(repair), session_(session) {}
    /// The sync side, once built; until then the sync calls do nothing and
    /// starting answers false, as the engine does without a session.
    void setSync(Sync sync) { sync_ = sync; }
    QFuture<void> runLibraryRepair() override { return repair_->runOnce(); }
    QFuture<void> bootstrapSession() override { return session_->bootstrap(); }
    void handleSessionExpired() override { session_->handleSessionExpired(); }
    void connectSyncHooks() override {
        if (!sync_.engine) return;
        if (auto* push = sync_.push) {
            push->setChangeSink(sync_.engine);
            push->setCloudKeys([engine = sync_.engine] { return engine->cloudKeys(); });
            sync_.engine->pushInitialStateIfNeeded = [push] { return push->pushInitialStateIfNeeded(); };
            sync_.engine->pushPendingMetadata = [push] { return push->pushPendingMetadata(); };
            sync_.engine->pushVideoUnderNewId = [push](qint64 videoId) { return push->pushVideoUnderNewId(videoId); };
            sync_.engine->resendTakenOver = [push](QList<sync::TakeOver> takeOvers) {
                push->resendTakenOver(std::move(takeOvers));
            };
        }
        if (auto* library = sync_.library) {
            sync_.engine->onThumbnailMissing = [library](qint64 videoId, const QString& path) {
                library->_enqueueThumbnail(path, videoId);
            };
            sync_.engine->hasThumbnailJob = [library](qint64 videoId) { return library->hasThumbnailJob(videoId); };
        }
    }
    QFuture<bool> startSync() override { return sync_.engine ? sync_.engine->start() : QtFuture::makeReadyFuture(false); }
    void syncOnResumed() override {
        if (sync_.engine) sync_.engine->onResumed();
    }
    QFuture<bool> adoptOAuthResult(const QString& link) override { return session_->adoptOAuthResult(link); }

private:
    LibraryRepair* repair_;
    auth::AuthSessionNotifier* session_;
    Sync sync_;
};

} // namespace tavlo
