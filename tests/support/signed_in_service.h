#pragma once

// For tests of the program's own window: the fake service on loopback, the
// program pointed at it, and a signed-in session of it stored beforehand in
// the test's database through the program's own session code (the token in
// the test's private keyring), so the program starts signed in and reaches
// the library as before the account side existed.
//
// Needs TAVLO_FAKE_SERVICE_PATH and the KEYRING option of tavlo_add_test.

#include "fake_service_process.h"
#include "seed_session.h"

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/token_store.h"

namespace tavlo::testing {

class SignedInService {
public:
    /// Empty on success, else what failed.
    QString start(db::AppDatabase* database, const QString& email = QStringLiteral("family@tavlo.test")) {
        if (!fake_.start()) return QStringLiteral("the fake service did not start");
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        auth::KeychainTokenStore tokens(auth::dataFolderOf(database->filePath()));
        const seed::SeedOutcome outcome = seed::seedSignedInSession(database, &tokens, email, QStringLiteral("dance2024"));
        return outcome.ok ? QString() : QStringLiteral("no signed-in session: ") + outcome.error;
    }
    FakeServiceProcess& fake() { return fake_; }

private:
    FakeServiceProcess fake_;
};

} // namespace tavlo::testing
