#pragma once

// Signs an e-mail account in with the service that TAVLO_SERVICE_URL names
// and stores its session through AuthRepository, as the sign-in page would:
// the JSON under "auth.session", the token in `tokens`. The account is
// registered when the service does not know it yet.

#include "features/auth/token_store.h"

#include <QString>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::seed {

struct SeedOutcome {
    bool ok = false;
    QString error; // why not, when not ok
};

/// Waits (spinning the event loop) until the session is stored. Fails when
/// the service refuses both registration and login, or when the token could
/// only be kept in memory (it would not outlive this process).
SeedOutcome seedSignedInSession(db::AppDatabase* database, auth::TokenStore* tokens, const QString& email,
                                const QString& password);

} // namespace tavlo::seed
