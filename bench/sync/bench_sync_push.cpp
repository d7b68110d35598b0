// Benchmark of the first sync of a large library between two devices of one
// account, on the fake service: a library of 10,000 videos in 50 playlists
// (10,000 memberships) with 2,000 notes is pushed by its device to an empty
// account (the initial full push); a second device, in a fresh data folder,
// signs in to the same account and ticks until its library holds the same
// videos, playlists, memberships and notes; then, with both devices' sync
// engines running on their own timers, titles are renamed on the first and
// the time until each rename shows in the second device's database is taken.
// Prints the change records a second of the initial push, the second
// device's ticks from its first pull to a matching library, and the edits'
// latencies (median, p95, worst), with the machine's load.
//
//   bench_sync_push [--edits N]

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "support/bench_figures.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace tavlo;

namespace {

constexpr int kVideos = 10'000;
constexpr int kPlaylists = 50;
constexpr int kNotes = 2'000;
const QString kEmail = QStringLiteral("family@tavlo.test");
const QString kPassword = QStringLiteral("dance2024");

/// One device: its data folder, database, session, sync engine and push service.
struct Device {
    QTemporaryDir dir;
    std::unique_ptr<db::AppDatabase> db;
    testing::MapTokenStore tokens;
    std::unique_ptr<auth::AuthRepository> auth;
    std::unique_ptr<sync::SyncEngine> engine;
    std::unique_ptr<sync::SyncPushService> push;

    bool open() {
        db = std::make_unique<db::AppDatabase>(dir.filePath(QStringLiteral("stelvan.sqlite")));
        db::await(db->ensureOpen());
        auth = std::make_unique<auth::AuthRepository>(db.get(), &tokens, [] {});
        engine = std::make_unique<sync::SyncEngine>(auth.get(), db.get(), dir.filePath(QStringLiteral("media")));
        push = std::make_unique<sync::SyncPushService>(db.get(), auth.get());
        push->setChangeSink(engine.get());
        engine->pushInitialStateIfNeeded = [p = push.get()] { return p->pushInitialStateIfNeeded(); };
        engine->pushPendingMetadata = [p = push.get()] { return p->pushPendingMetadata(); };
        // Only the metadata travels: the files of this benchmark are not real.
        db::await(db->setSetting(QStringLiteral("video_file_sync"), QStringLiteral("false")));
        return db::await(auth->bootstrap()).has_value();
    }
    qint64 count(const QString& sql) {
        return db::await(db->run([sql](db::SqlConnection& c) { return c.query(sql).at(0, 0).toLongLong(); }));
    }
    QStringList column(const QString& sql) {
        return db::await(db->run([sql](db::SqlConnection& c) {
            const db::ResultSet rs = c.query(sql);
            QStringList out;
            for (int r = 0; r < rs.rowCount(); ++r)
                out << rs.at(r, 0).toString();
            return out;
        }));
    }
    /// The library as the cloud knows it: cloud ids of the videos, the first
    /// device's playlists, their memberships and the notes.
    QStringList library() {
        return column("SELECT 'v ' || cloud_video_id || ' ' || title FROM videos WHERE cloud_video_id IS NOT NULL "
                      "ORDER BY cloud_video_id") +
               column("SELECT 'p ' || p.cloud_playlist_id || ' ' || p.name FROM playlists p JOIN profiles f ON "
                      "f.id = p.profile_id WHERE f.name = 'Mika' ORDER BY p.cloud_playlist_id") +
               column("SELECT 'm ' || p.cloud_playlist_id || ':' || v.cloud_video_id FROM playlist_videos pv "
                      "JOIN playlists p ON p.id = pv.playlist_id JOIN videos v ON v.id = pv.video_id "
                      "JOIN profiles f ON f.id = p.profile_id WHERE f.name = 'Mika' ORDER BY 1") +
               column("SELECT 'n ' || n.cloud_note_id || ' ' || n.body FROM video_notes n ORDER BY n.cloud_note_id");
    }
};

/// The first device's library: its seeded profile, named, with 50 playlists
/// (its uncategorized one among them), 10,000 local videos, one membership
/// each, and 2,000 notes.
void seedLibrary(db::AppDatabase& db) {
    db::await(db.transaction([](db::SqlConnection& c) {
        c.execute(QStringLiteral("UPDATE profiles SET name = 'Mika'"));
        const qint64 profile = c.query(QStringLiteral("SELECT id FROM profiles")).at(0, 0).toLongLong();
        QList<qint64> playlists{
            c.query(QStringLiteral("SELECT id FROM playlists WHERE is_uncategorized = 1")).at(0, 0).toLongLong()};
        for (int p = 1; p < kPlaylists; ++p) {
            c.execute(QStringLiteral("INSERT INTO playlists (profile_id, name, color, sort_order) VALUES (?, ?, ?, ?)"),
                      {profile, QStringLiteral("レッスン %1").arg(p), 0xff336699, p});
            playlists << c.lastInsertRowId();
        }
        for (int v = 0; v < kVideos; ++v) {
            c.execute(QStringLiteral("INSERT INTO videos (title, kind, file_path, duration_ms, content_hash, is_favorite) "
                                     "VALUES (?, 'local', ?, ?, ?, ?)"),
                      {QStringLiteral("ステップ %1").arg(v), QStringLiteral("/nowhere/%1.mp4").arg(v), 60000 + v,
                       QStringLiteral("hash-%1").arg(v), v % 50 == 0 ? 1 : 0});
            const qint64 id = c.lastInsertRowId();
            c.execute(QStringLiteral("INSERT INTO video_states (video_id) VALUES (?)"), {id});
            c.execute(QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, ?)"),
                      {playlists.at(v % kPlaylists), id, v / kPlaylists});
            if (v % (kVideos / kNotes) == 0)
                c.execute(QStringLiteral("INSERT INTO video_notes (video_id, position_ms, body) VALUES (?, ?, ?)"),
                          {id, 1000 * (v % 60), QStringLiteral("メモ %1").arg(v)});
        }
    }));
}

} // namespace

int main(int argc, char** argv) {
    db::pinLocalTimeZone();
    // The engines' log lines (thumbnails the fake has none of, and the like) stay out of the figures.
    qputenv("QT_LOGGING_RULES", "*.warning=false");
    QCoreApplication app(argc, argv);
    int edits = 20;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--edits")); i >= 0 && i + 1 < args.size())
        edits = args.at(i + 1).toInt();

    testing::FakeServiceProcess fake;
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());
    std::printf("load at start: %s\n", benchfig::loadAverage().constData());

    // --- the first device announces its library ---------------------------------
    Device a;
    if (!a.open() || db::await(a.auth->registerWithEmail(kEmail, kPassword))) {
        std::fprintf(stderr, "no account for the first device\n");
        return 1;
    }
    seedLibrary(*a.db);
    QElapsedTimer clock;
    {
        // The same library on a device whose records go nowhere: how much of
        // the push is reading the tables and building the records.
        Device dry;
        if (!dry.open()) return 1;
        seedLibrary(*dry.db);
        dry.push->setChangeSink(nullptr);
        clock.start();
        db::await(dry.push->pushInitialStateIfNeeded());
        std::printf("initial push's reading and building alone: %.2f s\n", double(clock.nsecsElapsed()) / 1e9);
    }
    clock.restart();
    db::await(a.push->pushInitialStateIfNeeded());
    const double pushSeconds = double(clock.nsecsElapsed()) / 1e9;
    const qsizetype records = fake.state().value(QStringLiteral("changes")).toArray().size();
    std::printf("initial push: %lld change records in %.2f s = %.0f records/s (goal >= 5,000/s)\n", (long long)records,
                pushSeconds, double(records) / pushSeconds);
    if (a.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'sync.initial_pushed.%' AND value = 'true'") != 1) {
        std::fprintf(stderr, "the initial push did not complete\n");
        return 1;
    }

    // --- the second device catches up ------------------------------------------------
    Device b;
    if (!b.open() || db::await(b.auth->signInWithEmail(kEmail, kPassword))) {
        std::fprintf(stderr, "the second device could not sign in\n");
        return 1;
    }
    const QStringList wanted = a.library();
    int ticks = 0;
    bool matched = false;
    clock.restart();
    const auto onePull = [&] {
        // A tick as the timer runs it, one after the other.
        db::await(b.engine->kick());
        ++ticks;
        return b.library() == wanted;
    };
    while (!matched && ticks < 5)
        matched = onePull();
    std::printf("second device: library %s after %d tick(s) from its first pull, %.2f s (goal: within 2 ticks); "
                "%lld videos, %lld notes\n",
                matched ? "matches" : "does NOT match", ticks, double(clock.nsecsElapsed()) / 1e9,
                (long long)b.count("SELECT COUNT(*) FROM videos"), (long long)b.count("SELECT COUNT(*) FROM video_notes"));

    // --- edits on the first device while both run -------------------------------------
    if (!db::await(a.engine->start()) || !db::await(b.engine->start())) {
        std::fprintf(stderr, "the engines did not start\n");
        return 1;
    }
    QList<double> latencies;
    const QList<qint64> videoIds = [&] {
        QList<qint64> ids;
        for (const QString& id : a.column("SELECT id FROM videos ORDER BY id"))
            ids << id.toLongLong();
        return ids;
    }();
    for (int e = 0; e < edits; ++e) {
        // Edits arrive at any moment of the other device's tick cycle.
        benchfig::waitFor([] { return false; }, 500 + int(QRandomGenerator::global()->bounded(4000)));
        const qint64 id = videoIds.at(int(QRandomGenerator::global()->bounded(int(videoIds.size()))));
        const QString title = QStringLiteral("改名 %1").arg(e);
        const db::Video row = *db::await(a.db->run([id, title](db::SqlConnection& c) {
            c.execute(QStringLiteral("UPDATE videos SET title = ? WHERE id = ?"), {title, id});
            return c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {id});
        }));
        QElapsedTimer seen;
        seen.start();
        a.push->pushVideoRename(row, title);
        const QString cloudId = *row.cloudVideoId;
        const bool arrived = benchfig::waitFor(
            [&] {
                return b.column(QStringLiteral("SELECT title FROM videos WHERE cloud_video_id = '%1'").arg(cloudId)) ==
                       QStringList{title};
            },
            60000);
        latencies << (arrived ? double(seen.elapsed()) / 1000.0 : 60.0);
    }
    std::printf("edit visible on the other device: median %.2f s, p95 %.2f s, worst %.2f s over %d edits (goal: p95 <= 10 s)\n",
                benchfig::percentile(latencies, 50), benchfig::percentile(latencies, 95), benchfig::percentile(latencies, 100),
                edits);
    std::printf("load at end: %s\n", benchfig::loadAverage().constData());
    return 0;
}
