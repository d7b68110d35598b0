// A teacher's share of 100 playlists of 100 videos each, taken in from the
// fake service into a fresh database file: the whole intake (the info and
// manifest requests, then the write in its one transaction), and, for
// comparison, the manifest request alone; the write is the difference.
//
//   bench_share_import [runs]

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/teacher/share_intake_repository.h"
#include "support/bench_figures.h"
#include "support/fake_service_process.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdio>

using namespace tavlo;

// One share is built in memory and given to the fake service once; each run then reads it in two
// ways, with a bare GET timed on its own and with a full intake into a new database in a new
// temporary folder. An intake's time counts only if it reports ok and leaves 10,000 membership
// rows. Anything else raises the failure count, which makes the exit code 1.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    // atoi gives 0 for text that is not a number, and the max turns that, like a negative count,
    // into one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    testing::FakeServiceProcess fake;
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());

    QJsonArray playlists;
    for (int p = 0; p < 100; ++p) {
        QJsonArray videos;
        for (int v = 0; v < 100; ++v) {
            // Numbers the videos across the whole share, 0 to 9,999, so no hash or id repeats: p =
            // 2, v = 5 gives 205, which is odd and becomes a local video with hash205.
            const int n = p * 100 + v;
            QJsonObject video{{"title", QStringLiteral("レッスン %1-%2").arg(p + 1).arg(v + 1)}, {"durationMs", 60000 + n}};
            if (n % 2)
                video.insert("kind", "local"), video.insert("contentHash", QStringLiteral("hash%1").arg(n));
            else
                video.insert("kind", "youtube_embed"),
                    video.insert("youtubeId", QStringLiteral("vid%1").arg(n, 8, 10, QLatin1Char('0')));
            videos.append(video);
        }
        playlists.append(QJsonObject{{"name", QStringLiteral("クラス %1").arg(p + 1)}, {"videos", videos}});
    }
    const QJsonObject manifest{{"profileName", "ベンチ"}, {"playlists", playlists}};
    if (!fake.setState({{"shares", QJsonObject{{"bench100", QJsonObject{{"manifest", manifest}}}}}})) return 1;

    QList<double> totals;
    QList<double> fetches;
    int failed = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer fetch;
        fetch.start();
        const auto [status, body] = fake.call("GET", "/api/shares/bench100/manifest");
        fetches << double(fetch.nsecsElapsed()) / 1e6;
        if (status != 200) ++failed;

        QTemporaryDir dir;
        db::AppDatabase database(dir.filePath("stelvan.sqlite"));
        ShareIntakeRepository repository(&database);
        std::optional<IntakeResult> result;
        QElapsedTimer whole;
        whole.start();
        repository.intake("bench100", std::nullopt, [&](const IntakeResult& r) { result = r; });
        // The callback fills result; if 60 s pass first it stays empty, and the check below counts
        // the run as failed.
        benchfig::waitFor([&] { return result.has_value(); }, 60000);
        const double ms = double(whole.nsecsElapsed()) / 1e6;
        const db::ResultSet count = db::await(database.run(
            [](db::SqlConnection& c) { return c.query(QStringLiteral("SELECT COUNT(*) AS n FROM playlist_videos"), {}); }));
        if (!result || !result->ok || count.value(0, "n").toInt() != 10000) {
            ++failed;
            continue;
        }
        totals << ms;
        database.close();
    }
    std::printf("share import of 100 playlists x 100 videos, %d runs (load %s)\n", runs, benchfig::loadAverage().constData());
    // The write is estimated as the difference of two medians, not timed: 900 ms and 300 ms would
    // print 600 ms. The info request is not subtracted, so its time stays in the estimate.
    std::printf("whole intake: median %.0f ms, max %.0f ms; manifest request alone: median %.0f ms; "
                "write in its transaction about %.0f ms (goal <= 1000 ms); failed %d\n",
                benchfig::percentile(totals, 50), benchfig::percentile(totals, 100), benchfig::percentile(fetches, 50),
                benchfig::percentile(totals, 50) - benchfig::percentile(fetches, 50), failed);
    return failed == 0 ? 0 : 1;
}
