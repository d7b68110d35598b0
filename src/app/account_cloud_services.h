#pragma once

// The cloud side of the start-up and the deep-link handler over the
// program's own services.

#include "stelvan_app.h"

#include "features/auth/auth_session_notifier.h"
#include "features/sync/library_repair.h"

namespace tavlo {

/// The cloud side as the start-up and the deep-link handler drive it: the
/// library repair, the account session's bootstrap, expiry and browser
/// sign-in, and the sync engine's hooks, start and resume. Until the sync
/// engine is in the program, connecting its hooks does nothing and starting
/// it answers false, as the engine does without a session.
class AccountCloudServices : public CloudServices {
public:
    AccountCloudServices(LibraryRepair* repair, auth::AuthSessionNotifier* session) : repair_(repair), session_(session) {}
    QFuture<void> runLibraryRepair() override { return repair_->runOnce(); }
    QFuture<void> bootstrapSession() override { return session_->bootstrap(); }
    void handleSessionExpired() override { session_->handleSessionExpired(); }
    void connectSyncHooks() override {}
    QFuture<bool> startSync() override { return QtFuture::makeReadyFuture(false); }
    void syncOnResumed() override {}
    QFuture<bool> adoptOAuthResult(const QString& link) override { return session_->adoptOAuthResult(link); }

private:
    LibraryRepair* repair_;
    auth::AuthSessionNotifier* session_;
};

} // namespace tavlo
