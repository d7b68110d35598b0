// Upload and download of one generated file (1 GiB by default) through the
// file transfers against the fake service on loopback: the throughput of
// each way, the growth of the process's resident memory while each runs,
// and the UI thread's longest stall then (the largest gap between the turns
// of a 1 ms timer, beside the same figure for an idle loop of equal length).
// The downloaded copy is compared with the source afterwards.
//
//   bench_file_transfer [MiB]

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/sync/upload_service.h"
#include "support/bench_figures.h"
#include "support/fake_service_process.h"
#include "support/map_token_store.h"
#include "support/process_memory.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace tavlo;

namespace {

using benchfig::rssKiB;

/// Watches the UI thread while a measurement runs: its longest stall, and
/// the peak resident memory (read every 50 ms).
class Watch {
public:
    // The callback captures this, so a Watch has to stay at one address: a copy's callback would
    // still update the original.
    Watch()
        : gaps_([this](qint64 now) {
              if (now - lastRss_ > 50'000'000) {
                  peakRss_ = std::max(peakRss_, rssKiB());
                  lastRss_ = now;
              }
          }) {}
    // One Watch serves the idle loop, the upload and the download in turn. Each start sets the
    // baseline and the peak to the same fresh reading, so the figures of a run have to be read
    // before the next start.
    void start() {
        baseRss_ = peakRss_ = rssKiB();
        lastRss_ = 0;
        gaps_.start();
    }
    void stop() {
        gaps_.stop();
        // A last reading catches growth since the latest 50 ms sample, and gives a run shorter
        // than that at least one reading after its start.
        peakRss_ = std::max(peakRss_, rssKiB());
    }
    double maxStallMs() const { return gaps_.maxStallMs(); }
    // The peak starts at the baseline and only rises, so the growth is never negative: 204800 KiB
    // rising to 215040 KiB gives 10.0 MiB.
    double growthMiB() const { return double(peakRss_ - baseRss_) / 1024.0; }
    double seconds() const { return gaps_.seconds(); }

private:
    benchfig::GapWatch gaps_;
    // The time of the last reading in nanoseconds, not an amount of memory.
    qint64 lastRss_ = 0;
    long baseRss_ = 0;
    long peakRss_ = 0;
};

template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

// Fills the file with xorshift output from a fixed seed, so equal sizes give equal bytes in every
// run. A failed open or a short write answers false.
bool writeSource(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray chunk(4 * 1024 * 1024, Qt::Uninitialized);
    // The state must not be zero, since shifts and xors would keep it zero. It carries on from
    // chunk to chunk, so the chunks differ.
    quint32 x = 2463534242u;
    for (qint64 written = 0; written < size;) {
        for (char& c : chunk) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        // The last piece may be shorter than the buffer: 5 MiB is written as 4 MiB and then 1 MiB.
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        if (file.write(chunk.constData(), n) != n) return false;
        written += n;
    }
    return true;
}

// The sizes are compared first, so reaching the end of one file means the end of the other as
// well. Reading 8 MiB at a time keeps large files out of memory.
bool sameFiles(const QString& a, const QString& b) {
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size()) return false;
    while (!fa.atEnd())
        if (fa.read(8 << 20) != fb.read(8 << 20)) return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib * 1024 * 1024;

    testing::FakeServiceProcess fake;
    if (!fake.start()) {
        std::fprintf(stderr, "the fake service did not start\n");
        return 1;
    }
    qputenv(config::serviceUrlVariable, fake.baseUrl().toUtf8());
    // Declared before the database, so it is destroyed after it and the directory is removed once
    // the database object is gone.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    if (!writeSource(source, size)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(source));
        return 1;
    }
    db::AppDatabase db(dir.filePath(QStringLiteral("stelvan.sqlite")));
    wait(db.ensureOpen());
    testing::MapTokenStore tokens;
    auth::AuthRepository auth(&db, &tokens, [] {});
    if (!wait(auth.bootstrap())) {
        std::fprintf(stderr, "no session\n");
        return 1;
    }
    sync::UploadService service(&auth, &db, dir.path());
    const qint64 id = wait(db.run([&](db::SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO videos (title, kind, file_path) VALUES ('bench', 'local', ?)"), {source});
        return c.lastInsertRowId();
    }));
    // Reads the row afresh on each call, which is how the ids and paths stored by the transfers
    // are seen. The row must exist, as the result is dereferenced unchecked.
    auto row = [&](qint64 videoId) {
        return wait(db.run(
            [videoId](db::SqlConnection& c) { return *c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {videoId}); }));
    };

    Watch watch;
    // The idle loop first, for comparison: what the machine's load alone gives.
    watch.start();
    QEventLoop idle;
    QTimer::singleShot(3000, &idle, &QEventLoop::quit);
    idle.exec();
    watch.stop();
    const double idleStall = watch.maxStallMs();

    watch.start();
    const bool uploaded = wait(service.upload(row(id))).succeeded();
    watch.stop();
    const double upSeconds = watch.seconds();
    const double upStall = watch.maxStallMs();
    const double upGrowth = watch.growthMiB();
    const QString cloudId = row(id).cloudVideoId.value_or(QString());

    // A second row with the cloud id but no file path receives the download, so the source's own
    // row keeps its path for the comparison.
    const qint64 other = wait(db.run([&](db::SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO videos (title, kind, cloud_video_id) VALUES ('cloud', 'local', ?)"), {cloudId});
        return c.lastInsertRowId();
    }));
    watch.start();
    // After a failed upload the download is not attempted, and its time and speed then measure
    // nothing.
    const bool downloaded = uploaded && wait(service.downloadToLocal(cloudId, other));
    watch.stop();
    const double downSeconds = watch.seconds();
    const double downStall = watch.maxStallMs();
    const double downGrowth = watch.growthMiB();
    const bool identical = downloaded && sameFiles(source, row(other).filePath.value_or(QString()));

    // Decimal megabytes, unlike the MiB of the size: 1024 MiB is about 1073.7 MB, so 2 s gives 537
    // MB/s.
    const double mb = double(size) / 1e6;
    std::printf("file: %lld MiB\n", static_cast<long long>(mib));
    std::printf("upload:   %s, %.2f s, %.0f MB/s, memory growth %.1f MiB, longest UI stall %.1f ms\n", uploaded ? "ok" : "FAILED",
                upSeconds, mb / upSeconds, upGrowth, upStall);
    std::printf("download: %s, %.2f s, %.0f MB/s, memory growth %.1f MiB, longest UI stall %.1f ms, copy %s\n",
                downloaded ? "ok" : "FAILED", downSeconds, mb / downSeconds, downGrowth, downStall,
                identical ? "identical" : "DIFFERS");
    std::printf("idle loop for comparison: longest stall %.1f ms in 3 s\n", idleStall);
    // Only the transfers and the comparison decide the exit code; slow speeds, memory growth and
    // stalls are just printed.
    return uploaded && downloaded && identical ? 0 : 1;
}
