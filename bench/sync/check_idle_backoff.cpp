// A check on the real clock, against the fake service: the sync engine
// started with its own timers and left idle checks the service's version
// 8 s apart, then, after six checks in a row that found nothing new, 45 s
// apart. Reads the times of the version checks from the fake's request log
// and prints the gaps; exits 0 when they match (each within 1.5 s), else 1.
// Takes about 100 s: run by hand, not in CI.
//
//   check_idle_backoff

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace tavlo;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::FakeServiceProcess fake;
    if (!fake.start()) return std::fprintf(stderr, "the fake service did not start\n"), 1;
    qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());
    fake.setState({{"snapshot", QJsonObject()}, {"snapshotLastModified", ""}, {"syncVersion", 3}});
    QTemporaryDir dir;
    db::AppDatabase db(dir.filePath("stelvan.sqlite"));
    testing::MapTokenStore tokens;
    auth::AuthRepository auth(&db, &tokens, [] {});
    if (!db::await(auth.bootstrap())) return std::fprintf(stderr, "no session from the fake service\n"), 1;
    fake.clearRequests();

    // The system's timers: nothing here moves the clock.
    sync::SyncEngine engine(&auth, &db, dir.filePath("media"));
    engine.start();
    // Seven gaps: six of 8 s, then one of 45 s once the sixth idle check is done.
    const QList<double> expected{8, 8, 8, 8, 8, 8, 45};
    QEventLoop loop;
    QTimer::singleShot(int((8 * 6 + 45 + 5) * 1000), &loop, &QEventLoop::quit);
    loop.exec();

    QList<double> at;
    for (const QJsonObject& r : fake.requestsTo(QStringLiteral("/api/sync/version")))
        at.append(r.value(QStringLiteral("atMs")).toDouble() / 1000.0);
    bool ok = at.size() == expected.size() + 1;
    std::printf("version checks: %lld over %.1f s\n", qint64(at.size()), at.isEmpty() ? 0.0 : at.last() - at.first());
    for (qsizetype i = 1; i < at.size(); ++i) {
        const double gap = at[i] - at[i - 1];
        const double want = i - 1 < expected.size() ? expected[i - 1] : -1;
        const bool match = want > 0 && std::abs(gap - want) <= 1.5;
        ok = ok && match;
        std::printf("  check %lld: %.2f s after the previous one (expected %.0f s) %s\n", qint64(i + 1), gap, want,
                    match ? "ok" : "WRONG");
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    std::printf("load: %s\n%s\n", load.open(QIODevice::ReadOnly) ? load.readAll().trimmed().constData() : "?",
                ok ? "the checks slow from 8 s to 45 s apart" : "MISMATCH");
    return ok ? 0 : 1;
}
