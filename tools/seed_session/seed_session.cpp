/*
 * Takes an e-mail account to a stored, signed-in session by running the repository's steps one
 * after another, each awaited before the next, and returns the first obstacle as text.
 */
#include "seed_session.h"

#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"

namespace tavlo::seed {

SeedOutcome seedSignedInSession(db::AppDatabase* database, auth::TokenStore* tokens, const QString& email,
                                const QString& password) {
    auth::AuthRepository repository(database, tokens, [] {});
    // The device first, as at a start; its session is then signed in.
    db::await(repository.bootstrap());
    std::optional<QString> failure = db::await(repository.registerWithEmail(email, password));
    // Any registration failure leads here, as for an account that already exists, and the
    // sign-in's result replaces it.
    if (failure) failure = db::await(repository.signInWithEmail(email, password));
    if (failure) return {false, *failure};
    if (!repository.session() || !repository.session()->isSignedIn()) return {false, QStringLiteral("no signed-in session")};
    if (repository.tokenInMemoryOnly())
        return {false, QStringLiteral("no secret service answered: the token was kept in memory only")};
    return {true, {}};
}

} // namespace tavlo::seed
