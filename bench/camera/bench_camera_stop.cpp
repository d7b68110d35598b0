// From the end of a camera take (the learner's pause) to the recorder being
// ready again with the lesson playing from the take's start, and the longest
// stall of the UI thread meanwhile. The lesson plays in the real engine
// (silent, no picture), the takes go into a real database file and a real
// recordings folder.
//
// Rows:
//   test camera 10 s    the test camera records 10 s for real (ffmpeg).
//   file 10 s, 5 min    a capture whose recording is a file of the size a
//                       1280 x 720 take of that length has at 10 Mbit/s
//                       (12.5 MB, 375 MB), so that the copy is measured at
//                       the size a real camera gives.
//
// Run: tests/run_isolated.sh offscreen <build>/bin/bench_camera_stop [--quick]
// (--quick skips the 5-minute file).

#include "bench_figures.h"
#include "core/db/app_database.h"
#include "features/camera/camera_recorder_notifier.h"
#include "features/camera/recording_chunks.h"
#include "features/camera/test_camera_capture.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/engine/mpv_engine.h"
#include "test_media.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <clocale>
#include <cstdio>

using namespace tavlo;
using camera::CameraStatus;
using tavlo::benchfig::waitFor;

namespace {

template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

/// A capture whose recording is a file made beforehand.
class FileController : public camera::CaptureController {
public:
    explicit FileController(QString file) : file_(std::move(file)) {}
    QFuture<void> initialize() override {
        on_ = true;
        return QtFuture::makeReadyFuture();
    }
    bool isInitialized() const override { return on_; }
    QFuture<void> startVideoRecording() override { return QtFuture::makeReadyFuture(); }
    QFuture<QString> stopVideoRecording() override { return QtFuture::makeReadyFuture(file_); }
    QFuture<void> close() override { return QtFuture::makeReadyFuture(); }

private:
    QString file_;
    bool on_ = false;
};

class FileCapture : public camera::CameraCapture {
public:
    QString nextFile;
    QFuture<QList<camera::CameraDescription>> availableCameras() override {
        return QtFuture::makeReadyFuture(
            QList<camera::CameraDescription>{{QStringLiteral("file"), camera::LensDirection::front, "f"}});
    }
    std::unique_ptr<camera::CaptureController> createController(const camera::CameraDescription&, camera::ResolutionPreset,
                                                                bool) override {
        return std::make_unique<FileController>(nextFile);
    }
};

bool writeFile(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); i += 4)
        *reinterpret_cast<quint32*>(block.data() + i) = QRandomGenerator::global()->generate();
    for (qint64 left = bytes; left > 0; left -= block.size())
        f.write(block.constData(), qMin<qint64>(left, block.size()));
    return f.flush();
}

struct Result {
    qint64 toReadyMs = 0;
    qint64 toPlayingMs = 0;
    qint64 longestStallMs = 0;
    double copiedMb = 0;
};

struct Rig {
    QTemporaryDir dir;
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    std::unique_ptr<player::PlayerControllerProvider> players;
    std::unique_ptr<camera::RecordingChunksProvider> chunks;
    std::unique_ptr<camera::CameraRecorderNotifier> recorder;
    player::PlayerController* pc = nullptr;

    Rig(camera::CameraCapture* capture, const QString& clip) {
        player::PlayerServices services;
        services.database = &database;
        players = std::make_unique<player::PlayerControllerProvider>(services, [] {
            player::MpvEngine::Options o;
            o.videoOutput = false;
            o.audioOutput = false;
            return new player::MpvEngine(o);
        });
        const QString recordings = dir.filePath(QStringLiteral("recordings"));
        chunks = std::make_unique<camera::RecordingChunksProvider>(&database, recordings);
        camera::CameraRecorderNotifier::Deps deps;
        deps.database = &database;
        deps.players = players.get();
        deps.chunks = chunks.get();
        deps.capture = capture;
        deps.recordingsDir = recordings;
        recorder = std::make_unique<camera::CameraRecorderNotifier>(deps);
        wait(database.setSetting(QStringLiteral("recording_countdown_seconds"), QStringLiteral("0")));
        const qint64 video = wait(database.run([clip](db::SqlConnection& c) {
            auto v = db::VideosCompanion::insert(QStringLiteral("lesson"), QStringLiteral("local"));
            v.filePath = clip;
            return c.insert(v);
        }));
        pc = players->acquire();
        wait(pc->loadSession(QVariant(), video));
    }

    /// One take of `recordMs` (real time; 0 for the file capture), then the timed stop.
    std::optional<Result> take(int recordMs) {
        if (!waitFor([this] { return pc->isPlaying() && pc->position() > 1000; }, 20000)) return std::nullopt;
        wait(recorder->initialize());
        if (recorder->status() != CameraStatus::ready) return std::nullopt;
        const qint64 startMs = pc->position(); // the take begins where the lesson stands, within a frame or two
        wait(recorder->startRecording());
        if (!waitFor([this] { return recorder->isRecording(); }, 10000)) return std::nullopt;
        QElapsedTimer recording;
        recording.start();
        waitFor([&] { return recording.elapsed() >= recordMs && pc->position() > startMs + 300; }, recordMs + 20000);

        // The UI thread's stalls: the gaps between the turns of a 1 ms timer.
        QElapsedTimer since;
        qint64 longest = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] { longest = qMax(longest, since.restart()); });
        Result r;
        QElapsedTimer clock;
        clock.start();
        since.start();
        beat.start(1);
        pc->pause();
        bool ready = false;
        const bool back = waitFor(
            [&] {
                if (!ready && recorder->status() == CameraStatus::ready) {
                    ready = true;
                    r.toReadyMs = clock.elapsed();
                }
                return ready && pc->isPlaying() && qAbs(pc->position() - startMs) < 600;
            },
            120000);
        r.toPlayingMs = clock.elapsed();
        beat.stop();
        r.longestStallMs = longest;
        if (!back) return std::nullopt;
        if (const auto path = recorder->state().lastRecordingPath()) r.copiedMb = QFileInfo(*path).size() / 1e6;
        return r;
    }
};

void print(const char* row, const std::optional<Result>& r) {
    if (!r) {
        std::printf("%-20s failed\n", row);
        return;
    }
    std::printf("%-20s copy %7.1f MB  to ready %6lld ms  to playing from the start %6lld ms  longest UI stall %4lld ms\n", row,
                r->copiedMb, static_cast<long long>(r->toReadyMs), static_cast<long long>(r->toPlayingMs),
                static_cast<long long>(r->longestStallMs));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    QString error;
    if (!player::MpvEngine::loadLibrary(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir media;
    const QString clip = media.filePath(QStringLiteral("lesson.mp4"));
    if (!testmedia::makeClip(clip, {.seconds = 30, .fastPreset = true}, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    {
        // For comparison: the longest gap of the same 1 ms timer over 2 s of an idle loop.
        QElapsedTimer since, total;
        qint64 longest = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] { longest = qMax(longest, since.restart()); });
        since.start();
        total.start();
        beat.start(1);
        waitFor([&] { return total.elapsed() > 2000; }, 3000);
        std::printf("%-20s longest UI stall %4lld ms\n", "idle loop, 2 s", static_cast<long long>(longest));
    }
    {
        camera::TestCameraCapture capture(QStringLiteral("test"), QString());
        Rig rig(&capture, clip);
        print("test camera 10 s", rig.take(10000));
    }
    const QList<std::pair<const char*, qint64>> files{{"file 10 s", 10}, {"file 5 min", 300}};
    for (const auto& [row, seconds] : files) {
        if (quick && seconds > 10) continue;
        FileCapture capture;
        capture.nextFile = media.filePath(QStringLiteral("capture.mp4"));
        if (!writeFile(capture.nextFile, seconds * 10'000'000 / 8)) return 1;
        Rig rig(&capture, clip);
        print(row, rig.take(0));
    }
    return 0;
}
