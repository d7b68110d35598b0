// Figures: from the process's start with a resumable video (the last played
// video and its playlist stored) to the player window's first frame and to
// the first video frame on screen. The parent makes a 1080p clip with
// ffmpeg and a database, then starts itself as a child several times; each
// child runs the program's start path and reports the wall-clock moments.

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "core/platform/screen_wake_lock.h"
#include "core/routing/router.h"
#include "core/widgets/ui_plugins.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/engine/mpv_engine.h"
#include "features/player/page/player_page_controller.h"
#include "features/player/page/player_page_services.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"
#include "features/voice/attention/timer_source.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_PagePlugin)

using namespace tavlo;

namespace {

constexpr int runs = 5;

class NoWakeLock : public platform::ScreenWakeLock {
public:
    void keepAwake(bool on) override { on_ = on; }
    bool isKeptAwake() const override { return on_; }

private:
    bool on_ = false;
};

void say(const char* what) {
    std::printf("%s %lld\n", what, static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
}

// --- the child: the program's start path ------------------------------------------------------

int child(int argc, char** argv, const QString& dbPath) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (!player::MpvEngine::loadLibrary()) return 2;

    db::AppDatabase database(dbPath);
    db::await(database.ensureOpen());
    const settings::SettingsRepository repo(&database);
    // The resume entry.
    const auto videoId = db::await(repo.getLastPlayedVideoId());
    const auto playlistId = db::await(repo.getLastPlayedPlaylistId());
    if (!videoId) return 3;

    settings::UiSettings ui;
    settings::EditLockNotifier editLock(&database);
    Router router([] { return RedirectInputs{false, false, false, true}; });
    SystemTimerSource timers;
    NoWakeLock wakeLock;
    player::PlayerServices playerServices;
    playerServices.database = &database;
    playerServices.uiSettings = &ui;
    player::PlayerControllerProvider provider(playerServices);
    player::PlayerPageServices::Parts parts;
    parts.database = &database;
    parts.controllers = &provider;
    parts.editLock = &editLock;
    parts.uiSettings = &ui;
    parts.router = &router;
    parts.wakeLock = &wakeLock;
    parts.timers = &timers;
    player::PlayerPageServices services(parts);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(1280, 800);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Player/Page/PlayerPage.qml")));
    std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        {{QStringLiteral("services"), QVariant::fromValue(&services)},
         {QStringLiteral("videoId"), *videoId},
         {QStringLiteral("playlistId"), playlistId ? QVariant(*playlistId) : QVariant()},
         {QStringLiteral("editLock"), QVariant::fromValue(&editLock)}})));
    if (!page) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 4;
    }
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(1280, 800));

    auto* pc = page->property("pageController").value<player::PlayerPageController*>();
    bool windowShown = false;
    bool frameDecoded = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        if (!windowShown) {
            windowShown = true;
            say("window");
        } else if (frameDecoded) {
            say("video");
            frameDecoded = false;
            // Check, after the figure is taken, that the picture is there.
            QTimer::singleShot(0, &app, [&] {
                const QImage shot = window.grabWindow();
                int lit = 0;
                for (int i = 1; i < 10; ++i)
                    for (int j = 1; j < 10; ++j) {
                        const QRgb c = shot.pixel(shot.width() * i / 10, shot.height() * j / 20 + shot.height() / 4);
                        if (qRed(c) + qGreen(c) + qBlue(c) > 90) ++lit;
                    }
                std::printf("lit %d\n", lit);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
    }, Qt::DirectConnection);
    QObject::connect(pc, &player::PlayerPageController::playerChanged, &app, [&] {
        if (!pc->player() || !pc->player()->engine()) return;
        QObject::connect(pc->player()->engine(), &player::PlaybackEngine::playbackRestarted, &app, [&] {
            // The first frame is decoded; the next swap puts it on screen.
            frameDecoded = true;
            window.update();
        });
    });
    window.show();
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(5); });
    const int rc = app.exec();
    page.reset();
    return rc;
}

// --- the parent: fixtures and figures --------------------------------------------------------

qint64 seed(const QString& dbPath, const QString& clip) {
    db::AppDatabase database(dbPath);
    return db::await(database.run([clip](db::SqlConnection& c) {
        auto v = db::VideosCompanion::insert(QStringLiteral("レッスン"), QStringLiteral("local"));
        v.filePath = clip;
        const qint64 id = c.insert(v);
        const auto profile = c.selectOne<db::Profile>(QStringLiteral("ORDER BY id"));
        const qint64 playlist = c.insert(db::PlaylistsCompanion::insert(profile->id, QStringLiteral("練習"), 0xff336699));
        auto m = db::PlaylistVideosCompanion::insert(playlist, id);
        m.sortOrder = 0;
        c.insert(m);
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

int parent(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("lesson.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"),
                 {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a",
                  "aac", "-shortest", clip});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::printf("[bench_player_startup] ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return 1;
    }
    const QString dbPath = dir.filePath(QStringLiteral("stelvan.sqlite"));
    seed(dbPath, clip);

    QList<qint64> windowMs, videoMs;
    for (int i = 0; i < runs; ++i) {
        QProcess run;
        run.setProcessChannelMode(QProcess::SeparateChannels);
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        run.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), dbPath});
        if (!run.waitForFinished(30000) || run.exitCode() != 0) {
            std::printf("[bench_player_startup] run %d failed (exit %d): %s\n", i + 1, run.exitCode(),
                        run.readAllStandardError().right(2000).constData());
            return 1;
        }
        qint64 w = -1, v = -1, lit = -1;
        for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
            const auto parts = line.trimmed().split(' ');
            if (parts.size() != 2) continue;
            if (parts[0] == "window") w = parts[1].toLongLong() - started;
            if (parts[0] == "video") v = parts[1].toLongLong() - started;
            if (parts[0] == "lit") lit = parts[1].toLongLong();
        }
        if (w < 0 || v < 0) {
            std::printf("[bench_player_startup] run %d reported nothing\n", i + 1);
            return 1;
        }
        windowMs << w;
        videoMs << v;
        std::printf("run %d: window first frame %lld ms, first video frame %lld ms (%lld of 81 samples lit)\n", i + 1,
                    static_cast<long long>(w), static_cast<long long>(v), static_cast<long long>(lit));
    }
    std::printf("median of %d runs (1920x1080 H.264, opened at its A mark):\n", runs);
    std::printf("  window first frame: %.0f ms (goal 1000 ms)\n", median(windowMs));
    std::printf("  first video frame:  %.0f ms (goal 1500 ms)\n", median(videoMs));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) return child(argc, argv, QString::fromLocal8Bit(argv[2]));
    return parent(argc, argv);
}
