// An idle tick (the service's version unchanged) of the sync engine on a
// library of 10,000 synced videos with thumbnails, against the fake service:
// the CPU time of the process per tick (not a test).

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "features/sync/upload_service.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace tavlo;

namespace {
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::FakeServiceProcess fake;
    if (!fake.start()) return std::fprintf(stderr, "the fake service did not start\n"), 1;
    qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());
    fake.setState({{"snapshot", QJsonObject()}, {"snapshotLastModified", ""}, {"syncVersion", 7}});
    QTemporaryDir dir;
    db::AppDatabase db(dir.filePath("stelvan.sqlite"));
    db::await(db.run([](db::SqlConnection& c) {
        c.transaction([](db::SqlConnection& t) {
            for (int i = 0; i < 10000; ++i)
                t.execute(
                    QStringLiteral("INSERT INTO videos (title, kind, file_path, thumbnail_path, cloud_video_id, sync_state) "
                                   "VALUES (?, 'local', ?, ?, ?, 'synced')"),
                    {QStringLiteral("v%1").arg(i), QStringLiteral("/m/%1.mp4").arg(i), QStringLiteral("/t/%1.jpg").arg(i),
                     QStringLiteral("c%1").arg(i)});
        });
    }));
    testing::MapTokenStore tokens;
    auth::AuthRepository auth(&db, &tokens, [] {});
    if (!db::await(auth.bootstrap())) return std::fprintf(stderr, "no session from the fake service\n"), 1;
    sync::UploadService uploads(&auth, &db, dir.path());
    sync::SyncEngine engine(&auth, &db, &uploads, dir.filePath("media"));
    db::await(engine.start()); // the first check of a run is a change: pulls
    const int rounds = 20;
    const double before = cpuMs();
    for (int i = 0; i < rounds; ++i)
        db::await(engine.kick());
    const double per = (cpuMs() - before) / rounds;
    std::printf("idle tick, 10000 videos: %.2f ms CPU per tick (mean of %d; idle count %d)\n", per, rounds,
                engine.idleTickCount());
    return 0;
}
