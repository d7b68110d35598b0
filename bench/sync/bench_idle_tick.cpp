// An idle tick (the service's version unchanged) of the sync engine on a
// library of 10,000 synced videos with thumbnails, against the fake service:
// the CPU time of the process per tick, and the UI thread's share of it (not
// a test). The ticks are awaited in a sleeping event loop, as the program's
// own loop waits: a loop that polls would count its polling as the tick's.

#include "core/config/service_config.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "features/sync/upload_service.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>

using namespace tavlo;

namespace {
double cpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

/// Waits for `f` in an event loop that sleeps until something happens.
void sleepUntilDone(const QFuture<void>& f) {
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(f);
    if (!f.isFinished()) loop.exec();
}

/// CPU time of each thread of the process by its name, in milliseconds.
QMap<QString, double> threadCpuByName() {
    QMap<QString, double> out;
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid)),
            sched(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly)) continue;
        out[QString::fromUtf8(comm.readAll().trimmed())] += sched.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return out;
}

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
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
    const int rounds = qEnvironmentVariableIntValue("ROUNDS") > 0 ? qEnvironmentVariableIntValue("ROUNDS") : 20;
    const QMap<QString, double> threadsBefore = threadCpuByName();
    const double before = cpuMs(), beforeUi = threadCpuMs();
    for (int i = 0; i < rounds; ++i)
        sleepUntilDone(engine.kick());
    const double per = (cpuMs() - before) / rounds, perUi = (threadCpuMs() - beforeUi) / rounds;
    std::printf("idle tick, 10000 videos: %.2f ms CPU per tick (goal <= 20, %s), of it %.2f ms on the UI thread "
                "(mean of %d; idle count %d); load %s\n",
                per, per <= 20 ? "met" : "MISSED", perUi, rounds, engine.idleTickCount(), loadAverage().constData());
    const QMap<QString, double> threadsAfter = threadCpuByName();
    for (auto it = threadsAfter.constBegin(); it != threadsAfter.constEnd(); ++it)
        std::printf("  thread %-16s %.2f ms per tick\n", qPrintable(it.key()),
                    (it.value() - threadsBefore.value(it.key())) / rounds);
    return 0;
}
