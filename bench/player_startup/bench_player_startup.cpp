// Figures: from the process's start with a resumable video (the last played
// video and its playlist stored) to the player window's first frame and to
// the first video frame on screen. The parent makes a 1080p clip with
// ffmpeg and a database, then starts itself as a child several times; each
// child runs the program's start path and reports the wall-clock moments.
// The page's window is shown once the start's database work is answered,
// as the program reveals its window after its bootstrap's reads; a second
// set of the same child shows it in the turn the page is built, before its
// reads are in ("shown at once": the window's first exposure then holds the
// reads' answers, and with them the open, for its whole first frame).
// For comparison a third kind of child shows the same clip with the engine
// and its video item alone in a bare window ("mpv alone").
//
// A fourth kind of child starts as the program does, shows a stand-in
// library page and, once it is on screen, taps a video: the player page is
// built as the page host builds a page (its component loaded and its objects
// incubated asynchronously between frames, hidden until it stands), then
// shown in place of the library. It reports, from the tap: the page's
// component compiled, its objects made, the first frame that shows the
// page, the first video frame and the first sound heard. Its sound goes to
// a private PulseAudio server's null sink, whose monitor the child records
// (a 440 Hz tone in the clip). `--load N` keeps N threads busy beside the
// children; run the whole benchmark under `taskset -c 0,1` for a loaded
// two-core machine.
//
// The first video frame is the first frame whose video area, read back on
// the render thread after this frame's commands were submitted and before
// the swap, is lit (the area is black until
// the picture arrives). Sound is off (ao=null): Xvfb has no sound device, and
// probing for one is not what a desktop's start costs.

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "core/platform/frame_pacing.h"
#include "core/theme/theme_setup.h"
#include "features/player/engine/mpv_video_item.h"
#include "features/settings/providers/settings_repository.h"
#include "player_page_rig.h"
#include "private_pulse.h"
#include "speech_end_meter.h"
#include "test_media.h"

#include <QQmlIncubator>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <functional>
#include <cstdio>
#include <thread>
#include <vector>

using namespace tavlo;

namespace {

constexpr int runs = 7;

void say(const char* what) {
    std::printf("%s %lld\n", what, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

// --- the children ------------------------------------------------------------------------------

/// Says "window" at the window's first swap and "video" at the first swap
/// whose `area` (scene coordinates) is mostly lit, then ends the program.
class FrameWatch {
public:
    /// `pageShown` (GUI thread blocked): the frame being synchronised shows
    /// the page; then "page" is said at its swap. `videoDone`: after
    /// "video" (by default the program ends).
    FrameWatch(QQuickWindow& window, std::function<QRectF()> area, std::function<bool()> pageShown = {},
               std::function<void()> videoDone = {})
        : window_(window), area_(std::move(area)), pageShown_(std::move(pageShown)), videoDone_(std::move(videoDone)) {
        // All three on the render thread; the window's context is current.
        QObject::connect(
            &window, &QQuickWindow::afterRendering, &window, [this] { sample(); }, Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [this] { swapped(); }, Qt::DirectConnection);
        QObject::connect(
            &window, &QQuickWindow::beforeSynchronizing, &window, [this] { takeArea(); }, Qt::DirectConnection);
    }

private:
    void takeArea() {
        // The GUI thread is blocked while the scene synchronises.
        if (pageShown_ && !pageSynced_) pageSynced_ = pageShown_();
        if (pageShown_ && !pageSynced_) return; // nothing of the page is read before it shows
        const auto scene = testmedia::samplePoints(area_());
        const qreal dpr = window_.devicePixelRatio();
        const int h = int(window_.height() * dpr);
        for (std::size_t i = 0; i < scene.size(); ++i)
            points_[i] = QPoint(int(scene[i].x() * dpr), h - 1 - int(scene[i].y() * dpr));
    }
    void sample() {
        if (videoShown_ || (pageShown_ && !pageSynced_)) return;
        // The scene's commands of this frame are only recorded so far: the
        // external-commands bracket submits them, so the read-back sees this
        // frame and not the one before.
        window_.beginExternalCommands();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        int lit = 0;
        for (const QPoint& p : points_) {
            uchar rgba[4] = {0, 0, 0, 0};
            gl->glReadPixels(p.x(), p.y(), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            if (testmedia::isLit(rgba[0], rgba[1], rgba[2])) ++lit;
        }
        window_.endExternalCommands();
        if (lit >= 41) { // most of the 81 samples
            litSamples_ = lit;
            videoShown_ = true;
        }
    }
    void swapped() {
        if (!windowShown_) {
            windowShown_ = true;
            say("window");
        }
        if (pageSynced_ && !pageSaid_) {
            pageSaid_ = true;
            say("page");
        }
        if (videoShown_ && !videoSaid_) {
            videoSaid_ = true;
            say("video");
            std::printf("lit %d\n", litSamples_);
            std::fflush(stdout);
            QMetaObject::invokeMethod(
                qApp,
                [done = videoDone_] {
                    if (done)
                        done();
                    else
                        QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
    }

    QQuickWindow& window_;
    std::function<QRectF()> area_;
    std::function<bool()> pageShown_;
    std::function<void()> videoDone_;
    bool pageSynced_ = false;
    bool pageSaid_ = false;
    QPoint points_[81];
    bool windowShown_ = false;
    bool videoShown_ = false;
    bool videoSaid_ = false;
    int litSamples_ = 0;
};

int resumeChild(int argc, char** argv, QGuiApplication& app, const QString& dbPath);
int tapAfterStart(QGuiApplication& app, const QString& dbPath);

/// The program's start as main() takes it (its application made, libmpv
/// loaded, the theme applied), then `rest`.
int programStart(int argc, char** argv, const std::function<int(QGuiApplication&)>& rest) {
    say("main");
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!player::MpvEngine::loadLibrary()) return 2;
    theme::applyApplicationTheme();
    return rest(app);
}

/// The program's start path, as main() takes it, up to the player page for
/// the resume entry.
int child(int argc, char** argv, const QString& dbPath) {
    return programStart(argc, argv, [&](QGuiApplication& app) { return resumeChild(argc, argv, app, dbPath); });
}

int resumeChild(int argc, char** argv, QGuiApplication& app, const QString& dbPath) {
    say("app");

    db::AppDatabase database(dbPath);
    db::await(database.ensureOpen());
    const settings::SettingsRepository repo(&database);
    // The resume entry.
    const auto videoId = db::await(repo.getLastPlayedVideoId());
    const auto playlistId = db::await(repo.getLastPlayedPlaylistId());
    if (!videoId) return 3;
    say("database");

    pagerig::PageServices rig(&database);
    QQmlEngine engine;
    QQuickWindow window;
    QString error;
    std::unique_ptr<QQuickItem> page =
        pagerig::loadPage(engine, window, rig, *videoId, playlistId ? QVariant(*playlistId) : QVariant(), &error);
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 4;
    }
    say("page");

    auto* picture = page->property("pictureItem").value<QQuickItem*>();
    if (!picture) return 6;
    FrameWatch watch(window, [picture] {
        const QRectF r = picture->property("pictureRect").toRectF();
        return picture->mapRectToScene(r.isEmpty() ? QRectF(0, 0, picture->width(), picture->height()) : r);
    });
    // As the program reveals its window only once the start's database work
    // is answered (its bootstrap's reads queue behind the first page's on
    // the one database thread): the page's own reads are in before the
    // window's first exposure holds the UI thread. "--show-at-once" shows
    // the window in the same turn as the page is built instead.
    const bool atOnce = argc >= 4 && qstrcmp(argv[3], "--show-at-once") == 0;
    if (!atOnce) db::await(database.run([](db::SqlConnection&) { return 0; }));
    window.show();
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(5); });
    const int rc = app.exec();
    page.reset();
    return rc;
}

/// Makes the page's objects between frames, as the page host does, and
/// places them hidden in the window until they stand.
class PageIncubator : public QQmlIncubator {
public:
    PageIncubator(QQuickItem* parent, std::function<void(QQuickItem*)> ready)
        : QQmlIncubator(QQmlIncubator::Asynchronous), parent_(parent), ready_(std::move(ready)) {}

protected:
    void setInitialState(QObject* object) override {
        if (auto* item = qobject_cast<QQuickItem*>(object)) item->setParentItem(parent_);
    }
    void statusChanged(Status status) override {
        if (status == Ready) ready_(qobject_cast<QQuickItem*>(object()));
        if (status == Error) {
            for (const QQmlError& e : errors())
                std::fprintf(stderr, "%s\n", qPrintable(e.toString()));
            QCoreApplication::exit(4);
        }
    }

private:
    QQuickItem* parent_;
    std::function<void(QQuickItem*)> ready_;
};

void sayAt(const char* what, std::chrono::steady_clock::time_point at) {
    const auto ago = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at).count();
    std::printf("%s %lld\n", what, static_cast<long long>(QDateTime::currentMSecsSinceEpoch() - ago));
    std::fflush(stdout);
}

/// The program's start path with a stand-in library on screen; a tap on a
/// video builds the player page as the page host does and shows it.
int tapChild(int argc, char** argv, const QString& dbPath) {
    return programStart(argc, argv, [&](QGuiApplication& app) { return tapAfterStart(app, dbPath); });
}

int tapAfterStart(QGuiApplication& app, const QString& dbPath) {
    benchsupport::SpeechEndMeter ears;
    if (const QString why = ears.start(test::PrivatePulse::sourceName); !why.isEmpty()) {
        std::fprintf(stderr, "no recording of the sink: %s\n", qPrintable(why));
        return 7;
    }

    db::AppDatabase database(dbPath);
    db::await(database.ensureOpen());
    const settings::SettingsRepository repo(&database);
    const auto videoId = db::await(repo.getLastPlayedVideoId());
    const auto playlistId = db::await(repo.getLastPlayedPlaylistId());
    if (!videoId) return 3;

    pagerig::PageServices rig(&database, /*audioOutput=*/true);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    // As a window made by QML sets it: the page is incubated between frames.
    engine.setIncubationController(window.incubationController());
    window.resize(1280, 800);
    QQmlComponent libraryComponent(&engine);
    libraryComponent.setData("import QtQuick\nRectangle { color: \"#fff8e1\"; Text { anchors.centerIn: parent; "
                             "text: \"ライブラリ\"; font.pixelSize: 48 } }",
                             QUrl());
    std::unique_ptr<QQuickItem> library(qobject_cast<QQuickItem*>(libraryComponent.create()));
    if (!library) return 4;
    library->setParentItem(window.contentItem());
    library->setSize(QSizeF(1280, 800));

    std::unique_ptr<QQuickItem> page;
    std::atomic<QQuickItem*> shownPage{nullptr};
    std::unique_ptr<FrameWatch> watch;
    std::optional<std::chrono::steady_clock::time_point> tapAt;
    bool videoSeen = false;
    const auto finishWhenHeard = [&] {
        // Video on screen: the sound is awaited for up to 10 s more.
        videoSeen = true;
    };
    QTimer listen;
    listen.setInterval(20);
    QObject::connect(&listen, &QTimer::timeout, &app, [&] {
        if (!tapAt) return;
        if (auto heard = ears.firstSound(*tapAt, 1000.0)) {
            if (videoSeen) {
                listen.stop();
                sayAt("sound", *heard);
                QCoreApplication::exit(0);
            }
        }
    });

    QQmlComponent component(&engine);
    PageIncubator incubator(window.contentItem(), [&](QQuickItem* item) {
        say("created");
        page.reset(item);
        page->setSize(QSizeF(1280, 800));
        // As the page host shows the top page once it stands.
        page->setVisible(true);
        library->setVisible(false);
        shownPage = page.get();
    });
    bool incubating = false;
    const auto incubate = [&] {
        if (std::exchange(incubating, true)) return;
        if (component.isError()) {
            std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            QCoreApplication::exit(4);
            return;
        }
        say("compiled");
        incubator.setInitialProperties({{QStringLiteral("services"), QVariant::fromValue(rig.services.get())},
                                        {QStringLiteral("videoId"), *videoId},
                                        {QStringLiteral("playlistId"), playlistId ? QVariant(*playlistId) : QVariant()},
                                        {QStringLiteral("editLock"), QVariant::fromValue(&rig.editLock)},
                                        {QStringLiteral("visible"), false},
                                        {QStringLiteral("width"), 1280},
                                        {QStringLiteral("height"), 800}});
        component.create(incubator);
    };
    const auto tap = [&] {
        tapAt = std::chrono::steady_clock::now();
        say("tap");
        listen.start();
        watch = std::make_unique<FrameWatch>(
            window,
            [&shownPage] {
                QQuickItem* p = shownPage.load();
                auto* picture = p ? p->property("pictureItem").value<QQuickItem*>() : nullptr;
                if (!picture) return QRectF(0, 0, 1, 1);
                const QRectF r = picture->property("pictureRect").toRectF();
                return picture->mapRectToScene(r.isEmpty() ? QRectF(0, 0, picture->width(), picture->height()) : r);
            },
            [&shownPage] {
                QQuickItem* p = shownPage.load();
                return p && p->isVisible();
            },
            finishWhenHeard);
        QObject::connect(&component, &QQmlComponent::statusChanged, &app, [&](QQmlComponent::Status status) {
            if (status != QQmlComponent::Loading) incubate();
        });
        component.loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Player/Page/PlayerPage.qml")), QQmlComponent::Asynchronous);
        if (!component.isLoading()) incubate();
    };
    // The library on screen (and the recording past its settling second),
    // then the tap.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &app,
        [&] {
            static bool once = false;
            if (std::exchange(once, true)) return;
            QTimer::singleShot(1500, &app, tap);
        },
        Qt::QueuedConnection);
    window.show();
    QTimer::singleShot(40000, &app, [] { QCoreApplication::exit(5); });
    const int rc = app.exec();
    window.hide();
    watch.reset();
    page.reset();
    return rc;
}

/// The engine and its video item alone in a bare window, opening the same
/// clip at the same place.
int mpvChild(int argc, char** argv, const QString& clip) {
    say("main");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!player::MpvEngine::loadLibrary()) return 2;
    say("app");
    player::MpvEngine::Options options;
    options.audioOutput = false;
    player::MpvEngine engine(options);
    QQuickWindow window;
    window.resize(1280, 800);
    auto* item = new player::MpvVideoItem(window.contentItem());
    item->setSize(QSizeF(1280, 800));
    item->setEngine(&engine);
    engine.open(clip, 2000, true);
    FrameWatch watch(window, [item] {
        const QRectF r = item->pictureRect();
        return item->mapRectToScene(r.isEmpty() ? QRectF(0, 0, item->width(), item->height()) : r);
    });
    window.show();
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(5); });
    const int rc = app.exec();
    delete item;
    return rc;
}

// --- the parent: fixtures and figures --------------------------------------------------------

qint64 seed(const QString& dbPath, const QString& clip) {
    db::AppDatabase database(dbPath);
    return db::await(database.run([clip](db::SqlConnection& c) {
        const auto [id, playlist] = pagerig::addLesson(c, clip);
        db::VideoStatesCompanion state;
        state.videoId = id;
        state.abStartMs = 2000; // opens at the A mark, as a resumed lesson does
        state.abEndMs = 6000;
        c.insertOrUpdate(state);
        c.execute(QStringLiteral("INSERT OR REPLACE INTO app_settings(\"key\", value) VALUES ('resume_enabled', 'true'), "
                                 "('last_played_video_id', ?), ('last_played_playlist_id', ?)"),
                  {QString::number(id), QString::number(playlist)});
        return id;
    }));
}

double median(QList<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0);
}

/// The nearest-rank 95th percentile (of 7 runs: the slowest).
double p95(QList<qint64> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : double(v[std::min<qsizetype>(v.size() - 1, (95 * v.size() + 99) / 100 - 1)]);
}

/// The moments one kind of child reports, in ms from its process's start, over `runs` runs.
struct Figures {
    QHash<QByteArray, QList<qint64>> at;
    QList<qint64> lit;
};

bool runChildren(const char* label, const QStringList& args, const QList<QByteArray>& marks, Figures& out) {
    for (int i = 0; i < runs; ++i) {
        QProcess run;
        run.setProcessChannelMode(QProcess::SeparateChannels);
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        run.start(QCoreApplication::applicationFilePath(), args);
        if (!run.waitForFinished(30000) || run.exitCode() != 0) {
            std::printf("[bench_player_startup] %s run %d failed (exit %d): %s\n", label, i + 1, run.exitCode(),
                        run.readAllStandardError().right(2000).constData());
            return false;
        }
        QHash<QByteArray, qint64> got;
        qint64 lit = -1;
        for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
            const auto parts = line.trimmed().split(' ');
            if (parts.size() != 2) continue;
            if (parts[0] == "lit")
                lit = parts[1].toLongLong();
            else
                got.insert(parts[0], parts[1].toLongLong() - started);
        }
        QByteArray line = QByteArray(label) + " run " + QByteArray::number(i + 1) + ":";
        for (const QByteArray& mark : marks) {
            if (!got.contains(mark)) {
                std::printf("[bench_player_startup] %s run %d did not report %s\n", label, i + 1, mark.constData());
                return false;
            }
            out.at[mark] << got.value(mark);
            line += " " + mark + " " + QByteArray::number(got.value(mark)) + " ms";
        }
        out.lit << lit;
        std::printf("%s (%lld of 81 samples lit)\n", line.constData(), static_cast<long long>(lit));
        std::fflush(stdout);
    }
    return true;
}

/// The mpv player itself on the same clip at the same place, shown in its
/// own window for one frame (--frames=1): from the process's start to its
/// end, which is the first video frame plus mpv's own shutdown. Under Xvfb
/// its vo=gpu does not start; vo=x11 draws through the X server.
bool runMpvPlayer(const QString& clip, QList<qint64>& out) {
    for (int i = 0; i < runs; ++i) {
        QProcess run;
        QElapsedTimer clock;
        clock.start();
        run.start(QStringLiteral("mpv"),
                  {QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--ao=null"),
                   QStringLiteral("--start=2"), QStringLiteral("--frames=1"), QStringLiteral("--really-quiet"), clip});
        if (!run.waitForFinished(30000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
            std::printf("[bench_player_startup] mpv run %d failed (is the mpv package installed?): %s\n", i + 1,
                        qPrintable(run.errorString()));
            return false;
        }
        out << clock.elapsed();
        std::printf("mpv --start=2 run %d: ended after its first frame %lld ms\n", i + 1, static_cast<long long>(out.last()));
        std::fflush(stdout);
    }
    return true;
}

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray("?");
}

/// From the tap, per run: each mark's time less the tap's.
QList<qint64> sinceTap(const Figures& f, const QByteArray& mark) {
    QList<qint64> out;
    for (qsizetype i = 0; i < f.at.value(mark).size() && i < f.at.value("tap").size(); ++i)
        out << f.at.value(mark)[i] - f.at.value("tap")[i];
    return out;
}

/// Threads that keep cores busy while they live (a loaded machine).
class BusyLoad {
public:
    explicit BusyLoad(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyLoad() {
        stop_ = true;
        for (std::thread& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

int parent(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int busy = 0;
    bool tapOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--load") == 0 && i + 1 < argc) busy = std::atoi(argv[++i]);
        if (qstrcmp(argv[i], "--tap-only") == 0) tapOnly = true;
    }
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("lesson.mp4"));
    QString error;
    if (!testmedia::makeClip(clip, {.size = {1920, 1080}, .fps = 30, .seconds = 10, .fastPreset = true, .timeoutMs = 120000},
                             &error)) {
        std::printf("[bench_player_startup] ffmpeg failed (is it installed?): %s\n", qPrintable(error));
        return 1;
    }
    const QString dbPath = dir.filePath(QStringLiteral("stelvan.sqlite"));
    seed(dbPath, clip);

    // The tap: sound on, into a private server's null sink.
    test::PrivatePulse pulse;
    if (const QString why = pulse.start(); !why.isEmpty()) {
        std::printf("[bench_player_startup] no PulseAudio server (scripts/setup.sh installs it): %s\n", qPrintable(why));
        return 1;
    }
    Figures tapped;
    const QList<QByteArray> tapMarks = {"tap", "compiled", "created", "page", "video", "sound"};
    {
        const BusyLoad load(busy);
        if (!runChildren("tap", {QStringLiteral("--tap-child"), dbPath}, tapMarks, tapped)) return 1;
    }
    int soundFirst = 0;
    for (qsizetype i = 0; i < tapped.at["sound"].size(); ++i)
        if (tapped.at["sound"][i] < tapped.at["page"][i]) ++soundFirst;
    std::printf("median of %d runs, from the tap on the library (%d busy threads beside; load average %s):\n", runs, busy,
                loadAverage().constData());
    std::printf("  page compiled %.0f ms, its objects made %.0f ms, page shown %.0f ms, first video frame %.0f ms, "
                "first sound %.0f ms\n",
                median(sinceTap(tapped, "compiled")), median(sinceTap(tapped, "created")), median(sinceTap(tapped, "page")),
                median(sinceTap(tapped, "video")), median(sinceTap(tapped, "sound")));
    std::printf("  p95: page compiled %.0f ms, its objects made %.0f ms, page shown %.0f ms, first video frame %.0f ms, "
                "first sound %.0f ms\n",
                p95(sinceTap(tapped, "compiled")), p95(sinceTap(tapped, "created")), p95(sinceTap(tapped, "page")),
                p95(sinceTap(tapped, "video")), p95(sinceTap(tapped, "sound")));
    std::printf("  runs whose sound came before the page was shown: %d of %d (goal 0)\n", soundFirst, runs);
    if (tapOnly) return 0;

    Figures page, atOnce, alone;
    const QList<QByteArray> pageMarks = {"main", "app", "database", "page", "window", "video"};
    if (!runChildren("page", {QStringLiteral("--child"), dbPath}, pageMarks, page)) return 1;
    if (!runChildren("page shown at once", {QStringLiteral("--child"), dbPath, QStringLiteral("--show-at-once")}, pageMarks,
                     atOnce))
        return 1;
    if (!runChildren("mpv alone", {QStringLiteral("--mpv-only"), clip}, {"main", "app", "window", "video"}, alone)) return 1;
    QList<qint64> player;
    const bool withPlayer = runMpvPlayer(clip, player);

    std::printf("median of %d runs, from the process's start (1920x1080 H.264, opened at its A mark, 2 s):\n", runs);
    std::printf("  player page: main() entered %.0f ms, application ready %.0f ms, database and resume entry %.0f ms, "
                "page built %.0f ms\n",
                median(page.at["main"]), median(page.at["app"]), median(page.at["database"]), median(page.at["page"]));
    std::printf("  player page: window first frame %.0f ms (goal 1000 ms)\n", median(page.at["window"]));
    std::printf("  player page: first video frame  %.0f ms (goal 1500 ms)\n", median(page.at["video"]));
    std::printf("  player page shown in the turn it is built, before its reads are in: window first frame %.0f ms, "
                "first video frame %.0f ms\n",
                median(atOnce.at["window"]), median(atOnce.at["video"]));
    std::printf("  mpv alone:   main() entered %.0f ms, window first frame %.0f ms, first video frame %.0f ms\n",
                median(alone.at["main"]), median(alone.at["window"]), median(alone.at["video"]));
    if (withPlayer) {
        const double ratio = median(page.at["video"]) / median(player);
        std::printf("  mpv --start=2 (vo=x11, one frame shown, then its exit): %.0f ms; player page first video frame "
                    "%.2f times that (goal at most 1.5); shown at once %.2f times\n",
                    median(player), ratio, median(atOnce.at["video"]) / median(player));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && qstrcmp(argv[1], "--mpv-only") == 0) return mpvChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && qstrcmp(argv[1], "--tap-child") == 0) return tapChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    return parent(argc, argv);
}
