#pragma once

// Shared pieces of the player controller tests: a fresh database file per
// test with videos, playlists and saved video states, the real libmpv engine
// without picture and sound, the real sync push service (without a session,
// so it sends and writes nothing) with a record of what the controller
// handed it, and a scripted YouTube bridge (the YouTube view's page is not
// part of these tests).

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "features/auth/auth_session.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/youtube_bridge.h"
#include "features/player/engine/mpv_loop_engine.h"
#include "features/sync/sync_push_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace playertest {

using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;
using tavlo::db::Video;
using tavlo::db::VideoState;
using tavlo::player::PlayerController;

inline const QString mediaDir = QStringLiteral(TAVLO_TEST_MEDIA_DIR);
/// 160 x 120, 3.0 s.
inline const QString videoFile = mediaDir + QStringLiteral("/quadrants.mp4");
/// 2.0 s of a tone, no picture.
inline const QString audioFile = mediaDir + QStringLiteral("/tone.m4a");
constexpr int timeoutMs = 10000;

/// Waits for a future of the program, processing events. One that never
/// finishes ends the run with the test function's name, instead of a silent
/// wait until the test's time limit.
template <class T> T wait(QFuture<T> future) {
    constexpr int hangMs = 90000;
    QElapsedTimer waited;
    waited.start();
    while (!future.isFinished()) {
        if (waited.elapsed() > hangMs)
            qFatal("%s: a future of the program has not finished within %d s", QTest::currentTestFunction(), hangMs / 1000);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return tavlo::db::await(std::move(future));
}

// --- database fixtures ---------------------------------------------------------

struct TempDatabase {
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("stelvan.sqlite")));
    AppDatabase& operator*() const { return *db; }
    AppDatabase* operator->() const { return db.get(); }
    AppDatabase* get() const { return db.get(); }
};

struct VideoSpec {
    QString title = QStringLiteral("video");
    QString kind = QStringLiteral("local");
    std::optional<QString> filePath;
    std::optional<QString> youtubeId;
    std::optional<qint64> durationMs;
    std::optional<QString> cloudVideoId;
};

inline qint64 addVideo(AppDatabase& db, const VideoSpec& spec) {
    return wait(db.run([spec](SqlConnection& c) {
        auto v = tavlo::db::VideosCompanion::insert(spec.title, spec.kind);
        v.filePath = spec.filePath;
        v.youtubeId = spec.youtubeId;
        v.durationMs = spec.durationMs;
        v.cloudVideoId = spec.cloudVideoId;
        return c.insert(v);
    }));
}

inline qint64 addLocalVideo(AppDatabase& db, const QString& title, const QString& path) {
    return addVideo(db, {.title = title, .filePath = path});
}

inline qint64 addYoutubeVideo(AppDatabase& db, const QString& title, std::optional<qint64> durationMs = std::nullopt) {
    return addVideo(db, {.title = title,
                         .kind = QStringLiteral("youtube_embed"),
                         .youtubeId = QStringLiteral("dQw4w9WgXcQ"),
                         .durationMs = durationMs});
}

/// A playlist of the seeded profile.
inline qint64 addPlaylist(AppDatabase& db, const QString& name) {
    return wait(db.run([name](SqlConnection& c) {
        const auto profile = c.selectOne<tavlo::db::Profile>(QStringLiteral("ORDER BY id"));
        return c.insert(tavlo::db::PlaylistsCompanion::insert(profile->id, name, 0xff336699));
    }));
}

inline void addToPlaylist(AppDatabase& db, qint64 playlistId, qint64 videoId, qint64 sortOrder) {
    wait(db.run([=](SqlConnection& c) {
        auto m = tavlo::db::PlaylistVideosCompanion::insert(playlistId, videoId);
        m.sortOrder = sortOrder;
        c.insert(m);
    }));
}

inline void removeFromPlaylist(AppDatabase& db, qint64 playlistId, qint64 videoId) {
    wait(db.run([=](SqlConnection& c) {
        c.deleteWhere(tavlo::db::schema::playlistVideos(), QStringLiteral("playlist_id = ? AND video_id = ?"),
                      {playlistId, videoId});
    }));
}

inline void putVideoState(AppDatabase& db, tavlo::db::VideoStatesCompanion row) {
    wait(db.run([row](SqlConnection& c) { c.insertOrUpdate(row); }));
}

/// A saved state with only the A-B marks set.
inline void putMarks(AppDatabase& db, qint64 videoId, std::optional<qint64> a, std::optional<qint64> b) {
    tavlo::db::VideoStatesCompanion row;
    row.videoId = videoId;
    row.abStartMs = a;
    row.abEndMs = b;
    putVideoState(db, row);
}

inline std::optional<VideoState> videoState(AppDatabase& db, qint64 videoId) {
    return wait(
        db.run([videoId](SqlConnection& c) { return c.selectOne<VideoState>(QStringLiteral("WHERE video_id = ?"), {videoId}); }));
}

inline std::optional<Video> videoRow(AppDatabase& db, qint64 videoId) {
    return wait(db.run([videoId](SqlConnection& c) { return c.selectOne<Video>(QStringLiteral("WHERE id = ?"), {videoId}); }));
}

inline std::optional<QString> setting(AppDatabase& db, const QString& key) {
    return wait(db.getSetting(key));
}

inline void putSetting(AppDatabase& db, const QString& key, const std::optional<QString>& value) {
    if (value) {
        wait(db.setSetting(key, *value));
    } else {
        wait(db.run(
            [key](SqlConnection& c) { c.deleteWhere(tavlo::db::schema::appSettings(), QStringLiteral("\"key\" = ?"), {key}); }));
    }
}

/// Lets every database job queued so far finish (the worker runs jobs in order).
inline void settle(AppDatabase& db) {
    wait(db.run([](SqlConnection&) {}));
}

// --- the cloud side ------------------------------------------------------------

/// No account session: the push service must do nothing at all.
class NoSession final : public tavlo::auth::SessionSource {
public:
    std::optional<tavlo::auth::AuthSession> session() const override { return std::nullopt; }
};

/// The real push service; it only writes down what the controller handed it.
class RecordingPushService final : public tavlo::sync::SyncPushService {
public:
    struct Call {
        QString op;
        qint64 videoId = 0;
        tavlo::sync::VideoStateChange state;
        std::optional<qint64> abStartMs;
        std::optional<qint64> abEndMs;
        std::optional<bool> favorite;
        std::optional<Video> video;
    };

    RecordingPushService(AppDatabase* db, const tavlo::auth::SessionSource* sessions) : SyncPushService(db, sessions) {}

    QFuture<void> pushVideoState(qint64 videoId, tavlo::sync::VideoStateChange change) override {
        calls.append({.op = QStringLiteral("state"), .videoId = videoId, .state = change});
        return SyncPushService::pushVideoState(videoId, change);
    }
    QFuture<void> pushAbRange(qint64 videoId, std::optional<qint64> a, std::optional<qint64> b) override {
        calls.append({.op = QStringLiteral("ab"), .videoId = videoId, .abStartMs = a, .abEndMs = b});
        return SyncPushService::pushAbRange(videoId, a, b);
    }
    QFuture<void> pushVideoFavorite(Video video, bool isFavorite) override {
        calls.append({.op = QStringLiteral("favorite"), .videoId = video.id, .favorite = isFavorite, .video = video});
        return SyncPushService::pushVideoFavorite(video, isFavorite);
    }

    QList<Call> callsOf(const QString& op) const {
        QList<Call> out;
        for (const Call& c : calls)
            if (c.op == op) out.append(c);
        return out;
    }

    QList<Call> calls;
};

// --- the engine and the YouTube page ---------------------------------------------

/// The program's engine, without picture or sound.
inline tavlo::player::MpvLoopEngine* silentEngine() {
    tavlo::player::MpvEngine::Options options;
    options.videoOutput = false;
    options.audioOutput = false;
    return new tavlo::player::MpvLoopEngine(options);
}

/// Stands in for the YouTube view's page: writes down each command.
class ScriptedBridge final : public tavlo::player::YoutubeBridge {
public:
    QStringList commands;

    QFuture<void> seek(qint64 positionMs) override { return note(QStringLiteral("seek %1").arg(positionMs)); }
    QFuture<void> play() override { return note(QStringLiteral("play")); }
    QFuture<void> pause() override { return note(QStringLiteral("pause")); }
    QFuture<void> setRate(double rate) override { return note(QStringLiteral("rate %1").arg(rate)); }
    QFuture<void> setVolume(double volume) override { return note(QStringLiteral("volume %1").arg(volume)); }

private:
    QFuture<void> note(const QString& command) {
        commands << command;
        return QtFuture::makeReadyFuture();
    }
};

// --- the controller under test ------------------------------------------------------

/// A database, the push service and a controller over a silent real engine.
struct Rig {
    explicit Rig(tavlo::player::PlayerTimings timings = {}, tavlo::player::MetronomeAudio* metronome = nullptr) {
        services.database = db.get();
        services.syncPush = &push;
        services.metronome = metronome;
        services.timings = timings;
    }

    PlayerController& make(tavlo::player::PlaybackEngine* engine = nullptr) {
        controller = std::make_unique<PlayerController>(services, engine ? engine : silentEngine());
        return *controller;
    }
    PlayerController& c() const { return *controller; }
    tavlo::player::PlaybackEngine& engine() const { return *controller->engine(); }

    /// Loads a session and waits until the chosen item has been started.
    void load(std::optional<qint64> playlistId, qint64 videoId) {
        wait(controller->loadSession(playlistId ? QVariant(*playlistId) : QVariant(), videoId));
    }
    /// Loads a session and waits until the engine has loaded the item and
    /// started playing it at its start position.
    bool loadStarted(std::optional<qint64> playlistId, qint64 videoId) {
        QSignalSpy restarted(controller->engine(), &tavlo::player::PlaybackEngine::playbackRestarted);
        load(playlistId, videoId);
        return QTest::qWaitFor([&] { return !restarted.isEmpty(); }, timeoutMs);
    }
    /// A YouTube item with the marks `a` and `b`, loaded alone, its page
    /// ready on `bridge` (whose commands so far are cleared).
    qint64 loadYoutube(ScriptedBridge& bridge, std::optional<qint64> a, std::optional<qint64> b) {
        const qint64 id = addYoutubeVideo(*db, QStringLiteral("yt"));
        putMarks(*db, id, a, b);
        if (!controller) make();
        load(std::nullopt, id);
        wait(controller->onYoutubeReady(&bridge, 60000));
        bridge.commands.clear();
        return id;
    }
    /// Waits until the engine has loaded and started what it was given.
    bool waitPlaying() {
        return QTest::qWaitFor([&] { return controller->state().isPlaying(); }, timeoutMs);
    }

    TempDatabase db;
    NoSession sessions;
    RecordingPushService push{db.get(), &sessions};
    tavlo::player::PlayerServices services;
    std::unique_ptr<PlayerController> controller;
};

} // namespace playertest
