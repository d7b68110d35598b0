// Stores a signed-in session in the program's database under the data
// folder ($XDG_DATA_HOME/tavlo), the token in the desktop's secret service,
// for an e-mail account of the service at TAVLO_SERVICE_URL (registered
// when new). For local checks and window tests against the fake service.
//
//   tavlo_seed_session <email> <password>

#include "seed_session.h"

#include "core/db/app_database.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: tavlo_seed_session <email> <password>\n");
        return 2;
    }
    tavlo::db::AppDatabase database;
    try {
        tavlo::db::await(database.ensureOpen());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavlo_seed_session: %s\n", e.what());
        return 1;
    }
    tavlo::auth::KeychainTokenStore tokens(tavlo::auth::dataFolderOf(database.filePath()));
    const tavlo::seed::SeedOutcome outcome = tavlo::seed::seedSignedInSession(&database, &tokens, args[1], args[2]);
    database.close(3000);
    if (!outcome.ok) {
        std::fprintf(stderr, "tavlo_seed_session: %s\n", qPrintable(outcome.error));
        return 1;
    }
    std::printf("[seed] signed in as %s\n", qPrintable(args[1]));
    return 0;
}
