// Benchmark of the database layer on a library of 10,000 videos in 50
// playlists of 200: opening the file, reading every video, reading one
// playlist's page, and the time from a one-row write until the live query
// that shows it has re-run on the UI thread. Prints medians against goals.
//
//   bench_db [--runs N] [--tz-unset]

#include "core/db/app_database.h"
#include "core/db/live_query.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace tavlo::db;

namespace {

// The seed makes 50 × 200 = 10,000 videos. The row checks below use these constants, but the
// printed labels spell out 10,000 and 200 as text, so a change here needs the labels changed too.
constexpr int kPlaylists = 50;
constexpr int kPerPlaylist = 200;

/// Waits for a future the way UI code does: in the event loop, with the
/// result delivered through a continuation on the UI thread.
template <class T> QFuture<T> waitInLoop(QFuture<T> f) {
    // The loop is also the continuation's context object, so the lambda runs on this thread and
    // may touch the locals without a lock. The function must not return before it has run, as it
    // captures them by reference.
    QEventLoop loop;
    bool done = false;
    // Taking the future rather than its value lets the continuation run after an exception too, so
    // the wait ends and the caller meets the exception at result().
    auto tail = f.then(&loop, [&](QFuture<T>) {
        done = true;
        loop.quit();
    });
    // A quit() before exec() has no effect, so entering the loop after the continuation has
    // already run would wait forever.
    if (!done) loop.exec();
    return f;
}

struct Stats {
    double median, min, p90;
};

// Takes a copy, so sorting leaves the caller's run order alone. The list must not be empty. With
// 41 samples the median is index 20 and p90 is index 36 (36.9 cut down); with an even count the
// median is the mean of the middle two.
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    return {median, ms.front(), ms[std::min(n - 1, size_t(double(n) * 0.9))]};
}

// Judges the median alone; min and p90 are printed to show the spread. A goal of 0 or less counts
// as met, so such a figure can't turn the summary to a miss.
bool report(const char* name, const std::vector<double>& ms, double goal) {
    const Stats s = stats(ms);
    const bool met = goal <= 0 || s.median <= goal;
    if (goal > 0)
        std::printf("%-44s median %8.3f ms  (min %7.3f, p90 %7.3f, n=%zu)  goal <= %.0f ms  %s\n", name, s.median, s.min, s.p90,
                    ms.size(), goal, met ? "met" : "MISSED");
    else
        std::printf("%-44s median %8.3f ms  (min %7.3f, p90 %7.3f, n=%zu)  no goal\n", name, s.median, s.min, s.p90, ms.size());
    std::fflush(stdout);
    return met;
}

// Goals go down to 1 ms, so whole milliseconds would be too coarse.
double msSince(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

// One transaction holds all 30,050 inserts (50 playlists and three rows for each of 10,000
// videos), so they share one commit. The database is closed at the end so that the opening figure
// starts from a finished file.
void seed(const QString& path) {
    AppDatabase db(path);
    waitInLoop(db.transaction([](SqlConnection& c) {
        const QDateTime created = QDateTime::fromSecsSinceEpoch(1700000000);
        for (int p = 0; p < kPlaylists; ++p) {
            auto pl = PlaylistsCompanion::insert(1, QStringLiteral("クラス %1").arg(p + 1), qint64(0xff000000) + p * 997);
            pl.sortOrder = qint64(p);
            pl.cloudPlaylistId = OptText(QStringLiteral("pl-%1").arg(p, 4, 10, QLatin1Char('0')));
            const qint64 playlistId = c.insert(pl);
            for (int i = 0; i < kPerPlaylist; ++i) {
                // The video's index over the whole library, 0 to 9999: playlist 3, entry 10 gives
                // 610. The row's values derive from it and not from a random source, so each run
                // seeds the same rows.
                const int n = p * kPerPlaylist + i;
                // One video in five, 2,000 in all, has no file path or hash and carries a
                // youtubeId instead.
                const bool local = n % 5 != 0;
                auto v = VideosCompanion::insert(QStringLiteral("練習動画 %1 ステップ練習").arg(n + 1, 5, 10, QLatin1Char('0')),
                                                 local ? QStringLiteral("local") : QStringLiteral("youtube_embed"));
                if (local) {
                    v.filePath = OptText(QStringLiteral("/home/someone/.local/share/tavlo/media/video_%1.mp4").arg(n));
                    // The product is taken in 64 bits, where it can't wrap for these indexes, so
                    // each local video gets a different hash.
                    v.contentHash = OptText(QStringLiteral("%1").arg(quint64(n) * 2654435761ULL, 16, 16, QLatin1Char('0')));
                } else {
                    v.youtubeId = OptText(QStringLiteral("yt%1").arg(n, 9, 10, QLatin1Char('0')));
                }
                v.thumbnailPath = OptText(QStringLiteral("/home/someone/.local/share/tavlo/thumbnails/%1.jpg").arg(n));
                // Lengths run from 60,000 to 229,983 ms, while the saved position below stays
                // under 60,000, so a position always lies inside its video.
                v.durationMs = OptInt(60000 + n * 17);
                v.isFavorite = n % 7 == 0;
                v.createdAt = created.addSecs(n);
                v.updatedAt = created.addSecs(n + 60);
                // Odd indexes carry the cloud columns, so half the rows are wider than the others.
                if (n % 2) {
                    v.cloudVideoId = OptText(QStringLiteral("cv-%1").arg(n));
                    v.syncState = QStringLiteral("synced");
                    v.updatedAtIso = OptText(QStringLiteral("2024-05-01T10:00:00.000Z"));
                }
                const qint64 videoId = c.insert(v);
                auto pv = PlaylistVideosCompanion::insert(playlistId, videoId);
                pv.sortOrder = qint64(i);
                c.insert(pv);
                auto state = VideoStatesCompanion::insert();
                state.videoId = videoId;
                state.lastPositionMs = qint64(n * 31 % 60000);
                c.insert(state);
            }
        }
    }));
    db.close();
}

/// One playlist's videos in playlist order, through the typed layer.
QList<Video> playlistPage(SqlConnection& c, qint64 playlistId) {
    // The text is built on the first call and reused, so later calls pay only for the query. Each
    // column is aliased with the "v." prefix that mapRows is given below; the two must stay the
    // same.
    static const QString sql = [] {
        QStringList columns;
        for (const auto& col : schema::videos().columns) columns << QStringLiteral("v.\"%1\" AS \"v.%1\"").arg(col.name);
        return QStringLiteral("SELECT %1 FROM playlist_videos pv JOIN videos v ON v.id = pv.video_id "
                              "WHERE pv.playlist_id = ? ORDER BY pv.sort_order")
            .arg(columns.join(QLatin1String(", ")));
    }();
    return mapRows<Video>(c.query(sql, {playlistId}), u"v");
}

} // namespace

int main(int argc, char** argv) {
    // As the program does at start; --tz-unset measures without it.
    bool pin = true;
    // Reads argv directly because the time zone is settled before the application object exists.
    for (int i = 1; i < argc; ++i) pin = pin && qstrcmp(argv[i], "--tz-unset") != 0;
    if (pin) pinLocalTimeZone();
    QCoreApplication app(argc, argv);
    int runs = 41;
    const QStringList args = app.arguments();
    // A value that isn't a number reads as 0 and is raised to 3, so stats() always has samples. A
    // trailing --runs without a value keeps 41.
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i >= 0 && i + 1 < args.size()) runs = std::max(3, args[i + 1].toInt());

    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("stelvan.sqlite"));
    QElapsedTimer seedTimer;
    seedTimer.start();
    seed(path);
    std::printf("[bench_db] seeded %d videos in %d playlists in %.0f ms (%lld KiB file), %d runs per figure, TZ=%s\n",
                kPlaylists * kPerPlaylist, kPlaylists, msSince(seedTimer), QFileInfo(path).size() / 1024, runs,
                qEnvironmentVariableIsSet("TZ") ? qPrintable(qEnvironmentVariable("TZ")) : "(unset)");

    bool allMet = true;

    // Opening an existing file: new AppDatabase and ensureOpen.
    {
        std::vector<double> ms;
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            // The database is destroyed at the end of each turn, after the time has been taken, so
            // closing is not part of the figure.
            auto db = std::make_unique<AppDatabase>(path);
            waitInLoop(db->ensureOpen());
            ms.push_back(msSince(t));
        }
        report("open existing file (new + ensureOpen)", ms, 0);
    }

    AppDatabase db(path);
    // Waiting here keeps the opening out of the first query's time.
    waitInLoop(db.ensureOpen());

    // Every video through the typed layer.
    {
        std::vector<double> ms;
        qsizetype rows = 0;
        for (int r = 0; r < runs + 2; ++r) {
            QElapsedTimer t;
            t.start();
            // The timed span covers the query, the mapping to Video objects and the delivery to
            // this thread's event loop, which is what a page would wait for.
            auto f = waitInLoop(db.run([](SqlConnection& c) { return c.select<Video>(); }));
            rows = f.result().size();
            if (r >= 2) ms.push_back(msSince(t)); // the first two warm the page cache
        }
        // A wrong count is only printed; it changes neither the summary nor the exit code.
        if (rows != kPlaylists * kPerPlaylist) std::printf("  unexpected row count %lld\n", qint64(rows));
        // &= does not short-circuit, so the report is printed even after an earlier goal was
        // missed.
        allMet &= report("all 10,000 videos (select<Video>)", ms, 10);
    }

    // One playlist's page of 200 videos.
    {
        std::vector<double> ms;
        for (int r = 0; r < runs * 5 + 2; ++r) {
            // Walks the ids 2 to 51 in turn (r = 49 gives 51, r = 50 gives 2 again), so
            // consecutive runs read different pages. The page size check below shows if the seeded
            // ids ever move.
            const qint64 playlistId = 2 + r % kPlaylists;
            QElapsedTimer t;
            t.start();
            auto f = waitInLoop(db.run([playlistId](SqlConnection& c) { return playlistPage(c, playlistId); }));
            const qsizetype rows = f.result().size();
            if (rows != kPerPlaylist) std::printf("  unexpected page size %lld\n", qint64(rows));
            if (r >= 2) ms.push_back(msSince(t));
        }
        allMet &= report("one playlist page (200 joined rows)", ms, 1);
    }

    // A one-row typed write until its live query has re-run on the UI thread.
    auto writeUntilReEmitted = [&](const char* name, LiveQueryBase& query, const std::function<QFuture<void>(int)>& write) {
        // One loop serves all runs, and each updated() quits it. The callers create the query on
        // this thread and keep it alive through the call.
        QEventLoop loop;
        QObject::connect(&query, &LiveQueryBase::updated, &loop, &QEventLoop::quit);
        // The query's first result has to be in before timing starts, or it would be taken for the
        // answer to the first write.
        if (!query.hasValue()) loop.exec();
        std::vector<double> ms;
        for (int r = 0; r < runs + 2; ++r) {
            QElapsedTimer t;
            t.start();
            auto f = write(r);
            // Relies on updated() arriving through the event loop: a signal emitted before exec()
            // would be lost and the wait would not end.
            loop.exec(); // until updated()
            if (r >= 2) ms.push_back(msSince(t));
            // Waits for the write's own future outside the timed span, so that no write is still
            // open when the next run starts.
            waitInLoop(f);
        }
        return report(name, ms, 5);
    };
    {
        const qint64 playlistId = 7;
        LiveQuery<QList<Video>> page(&db, {QStringLiteral("videos"), QStringLiteral("playlist_videos")},
                                     [playlistId](SqlConnection& c) { return playlistPage(c, playlistId); });
        // Must be a video of the page being watched. Playlist 7 is the sixth seeded one and holds
        // videos 1001 to 1200, so this gives 5 × 200 + 10 = 1010.
        const qint64 videoId = (playlistId - 2) * kPerPlaylist + 10;
        allMet &= writeUntilReEmitted("favourite toggled -> playlist page re-run", page, [&](int r) {
            return db.run([videoId, r](SqlConnection& c) {
                VideosCompanion v;
                // Alternates with the run number, so each write really changes the row.
                v.isFavorite = r % 2 == 0;
                v.updatedAt = QDateTime::currentDateTime();
                c.update(v, QStringLiteral("id = ?"), {videoId});
            });
        });
    }
    {
        const qint64 videoId = 4321;
        LiveQuery<std::optional<VideoState>> state(&db, {QStringLiteral("video_states")}, [videoId](SqlConnection& c) {
            return c.selectOne<VideoState>(QStringLiteral("WHERE video_id = ?"), {videoId});
        });
        allMet &= writeUntilReEmitted("position saved -> video state re-run", state, [&](int r) {
            return db.run([videoId, r](SqlConnection& c) {
                // The seed already made a state row for this video, so the write replaces its
                // position, with a different value in each run.
                auto s = VideoStatesCompanion::insert();
                s.videoId = videoId;
                s.lastPositionMs = qint64(1000 + r);
                c.insertOrUpdate(s);
            });
        });
    }

    // Missed goals show only in this text; the process still exits with 0.
    std::printf("[bench_db] %s\n", allMet ? "all goals met" : "some goals missed");
    return 0;
}
