// Benchmark of the snapshot pull: a cloud library of 10,000 videos in 50
// playlists (10,000 memberships, 10,000 video states, 2,000 notes, 365
// practice days) pulled from the fake service and merged into an empty
// library, then pulled again into the same library unchanged. Prints each
// pull's time (request, transfer, parse and merge), the merge alone on the
// database's worker, the longest stall of the UI thread's event loop during
// each pull, and the peak memory of the process.
//
//   bench_snapshot_pull [--runs N]

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/sync/snapshot_merge.h"
#include "features/sync/sync_engine.h"
#include "features/sync/time_text.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QPromise>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace tavlo;

namespace {

constexpr int kVideos = 10'000;
constexpr int kPlaylists = 50;
constexpr int kNotes = 2'000;
constexpr int kDays = 365;

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

long statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

QJsonObject bigSnapshot() {
    const QString stamp = QStringLiteral("2026-12-01T09:00:00.000Z");
    QJsonArray profiles{QJsonObject{{"id", "prof-1"}, {"name", "みんな"}, {"updatedAt", stamp}}};
    QJsonArray playlists, videos, memberships, states, notes, days;
    for (int p = 0; p < kPlaylists; ++p)
        playlists.append(QJsonObject{{"id", QStringLiteral("pl-%1").arg(p)},
                                     {"profileId", "prof-1"},
                                     {"name", QStringLiteral("レッスン %1").arg(p)},
                                     {"sortOrder", p},
                                     {"isUncategorized", p == 0},
                                     {"updatedAt", stamp}});
    for (int v = 0; v < kVideos; ++v) {
        const QString id = QStringLiteral("vid-%1").arg(v);
        videos.append(QJsonObject{{"id", id},
                                  {"title", QStringLiteral("ステップ %1").arg(v)},
                                  {"durationMs", 60000 + v},
                                  {"contentHash", QStringLiteral("hash-%1").arg(v)},
                                  {"status", "ready"},
                                  {"titleUpdatedAt", stamp},
                                  {"isFavorite", v % 7 == 0},
                                  {"favoriteUpdatedAt", stamp}});
        memberships.append(QJsonObject{
            {"playlistId", QStringLiteral("pl-%1").arg(v % kPlaylists)}, {"videoId", id}, {"sortOrder", v / kPlaylists}});
        states.append(QJsonObject{{"videoId", id},
                                  {"mirrored", v % 2 == 0},
                                  {"rotation", v % 4},
                                  {"abStartMs", 1000},
                                  {"abEndMs", 5000},
                                  {"metronomeBpm", 90 + v % 60},
                                  {"defaultSpeed", 0.75},
                                  {"updatedAt", stamp}});
    }
    for (int n = 0; n < kNotes; ++n)
        notes.append(QJsonObject{{"id", QStringLiteral("note-%1").arg(n)},
                                 {"videoId", QStringLiteral("vid-%1").arg(n * 5)},
                                 {"positionMs", n * 100},
                                 {"body", QStringLiteral("メモ %1").arg(n)},
                                 {"updatedAt", stamp}});
    const QDate first(2026, 1, 1);
    for (int d = 0; d < kDays; ++d) {
        const QDate day = first.addDays(d);
        days.append(QJsonObject{{"date", QStringLiteral("%1-%2-%3").arg(day.year()).arg(day.month()).arg(day.day())},
                                {"totalSeconds", 600 + d}});
    }
    return {{"profiles", profiles},  {"videos", videos},    {"playlists", playlists}, {"playlistVideos", memberships},
            {"videoStates", states}, {"videoNotes", notes}, {"practiceDays", days},   {"deletions", QJsonObject()}};
}

/// CPU time of the calling thread, in milliseconds.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

/// Runs `pull` in the event loop; answers its time, with the longest gap
/// between two turns of the loop meanwhile in `stallMs` and the most CPU
/// time the UI thread spent in one such gap in `busyMs` (a long gap with
/// little CPU is the scheduler giving the thread no core, not work).
double timedInLoop(const std::function<QFuture<void>()>& pull, double* stallMs, double* busyMs = nullptr) {
    QElapsedTimer total, turn;
    QTimer tick;
    tick.setInterval(0);
    double longest = 0, busiest = 0, cpuAtTurn = threadCpuMs();
    auto endTurn = [&] {
        const double cpu = threadCpuMs();
        longest = std::max(longest, double(turn.nsecsElapsed()) / 1e6);
        busiest = std::max(busiest, cpu - cpuAtTurn);
        cpuAtTurn = cpu;
        turn.restart();
    };
    QObject::connect(&tick, &QTimer::timeout, endTurn);
    total.start();
    turn.start();
    tick.start();
    QFuture<void> f = pull();
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    const double ms = double(total.nsecsElapsed()) / 1e6;
    tick.stop();
    endTurn();
    *stallMs = longest;
    if (busyMs) *busyMs = busiest;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 3;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf("--runs"); i >= 0 && i + 1 < args.size()) runs = std::max(1, args[i + 1].toInt());

    testing::FakeServiceProcess fake;
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());
    const QJsonObject snapshot = bigSnapshot();
    // No Last-Modified: every pull gets the whole snapshot, never a 304.
    if (!fake.setState({{"snapshot", snapshot}, {"snapshotLastModified", ""}})) {
        std::fprintf(stderr, "the fake service did not take the snapshot\n");
        return 1;
    }
    std::printf("snapshot: %d videos, %d playlists, %d memberships, %d states, %d notes, %d practice days; %lld bytes of JSON\n",
                kVideos, kPlaylists, kVideos, kVideos, kNotes, kDays,
                qint64(QJsonDocument(snapshot).toJson(QJsonDocument::Compact).size()));

    // The loop's longest stall over one idle second, for comparison: on a
    // loaded machine the scheduler alone holds the thread up.
    double idleStall = 0;
    timedInLoop(
        [] {
            auto p = std::make_shared<QPromise<void>>();
            p->start();
            QTimer::singleShot(1000, [p] { p->finish(); });
            return p->future();
        },
        &idleStall);
    std::printf("UI loop's longest stall over an idle second: %.1f ms\n", idleStall);
    // What the REST client now does off the UI thread for a body this large.
    {
        const QByteArray bytes = QJsonDocument(snapshot).toJson(QJsonDocument::Compact);
        QElapsedTimer t;
        t.start();
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8.decode(bytes);
        std::printf(
            "decoding the %lld-byte body as UTF-8 (done by the REST client on a pool thread): %.1f ms for %lld characters\n",
            qint64(bytes.size()), double(t.nsecsElapsed()) / 1e6, qint64(text.size()));
    }

    bool ok = true;
    for (int run = 1; run <= runs; ++run) {
        QTemporaryDir dir;
        db::AppDatabase db(dir.filePath("stelvan.sqlite"));
        db::await(db.ensureOpen());
        testing::MapTokenStore tokens;
        auth::AuthRepository auth(&db, &tokens, [] {});
        if (!db::await(auth.bootstrap())) {
            std::fprintf(stderr, "no session from the fake service\n");
            return 1;
        }
        sync::SyncEngine engine(&auth, &db, dir.filePath("media"));
        double stallEmpty = 0, stallUnchanged = 0, busyEmpty = 0, busyUnchanged = 0;
        const double empty = timedInLoop([&] { return engine.pullSnapshot(); }, &stallEmpty, &busyEmpty);
        const bool applied = engine.snapshotApplied() && engine.failedApplies() == 0;
        const qint64 videos =
            db::await(db.run([](db::SqlConnection& c) { return c.query("SELECT COUNT(*) FROM videos").at(0, 0).toLongLong(); }));
        const double unchanged = timedInLoop([&] { return engine.pullSnapshot(); }, &stallUnchanged, &busyUnchanged);

        // The merge alone on the worker, into a fresh library and unchanged.
        QTemporaryDir dir2;
        db::AppDatabase db2(dir2.filePath("stelvan.sqlite"));
        db::await(db2.ensureOpen());
        auto mergeOnce = [&] {
            QElapsedTimer t;
            t.start();
            db::await(db2.transaction([&](db::SqlConnection& c) {
                sync::SnapshotMerge(c, db::readPendingDeletionKeys(c), sync::nowTimeText(), {}).apply(snapshot);
            }));
            return double(t.nsecsElapsed()) / 1e6;
        };
        const double mergeEmpty = mergeOnce();
        const double mergeUnchanged = mergeOnce();

        ok = ok && applied && videos == kVideos && engine.failedApplies() == 0;
        std::printf("run %d: pull into the empty library %8.1f ms (goal <= 2000, %s), UI loop's longest stall %5.1f ms (goal <= "
                    "16, %s), most UI-thread CPU in one stall %5.1f ms\n",
                    run, empty, empty <= 2000 ? "met" : "MISSED", stallEmpty, stallEmpty <= 16 ? "met" : "MISSED", busyEmpty);
        std::printf(
            "       pull unchanged             %8.1f ms (goal <= 1000, %s), UI loop's longest stall %5.1f ms (goal <= 16, "
            "%s), most UI-thread CPU in one stall %5.1f ms\n",
            unchanged, unchanged <= 1000 ? "met" : "MISSED", stallUnchanged, stallUnchanged <= 16 ? "met" : "MISSED",
            busyUnchanged);
        std::printf("       merge alone on the worker: empty %8.1f ms, unchanged %8.1f ms; %lld videos after the pull%s\n",
                    mergeEmpty, mergeUnchanged, videos, applied ? "" : " (NOT APPLIED)");
        std::fflush(stdout);
    }
    std::printf("machine load: %s\n", loadAverage().constData());
    std::printf("peak memory (VmHWM) %ld KiB, now (VmRSS) %ld KiB\n", statusKiB("VmHWM:"), statusKiB("VmRSS:"));
    return ok ? 0 : 1;
}
