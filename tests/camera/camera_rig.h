/*
 * Wires one recorder to a database, a recordings folder, a capture layer and a player that a test
 * can steer while it runs. The Rig constructor does the wiring; a test then stores a video, opens
 * it, brings the recorder to ready and reads the resulting rows or settings back. capture.script,
 * engine and clockMs stay open to change between those steps, since the objects built here refer
 * to them and hold no copies.
 */
#pragma once

// The camera tests' rig: a real database file, the in-memory capture fake,
// the player controller provider over scripted engines and the recorder.

#include "fake_camera_capture.h"
#include "scripted_engine.h"

#include "core/db/app_database.h"
#include "features/camera/camera_recorder_notifier.h"
#include "features/camera/recording_chunks.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/controller/youtube_bridge.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace cameratest {

using tavlo::camera::CameraRecorderNotifier;
using tavlo::camera::CameraStatus;
using tavlo::camera::RecordingChunk;
using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;
using tavlo::player::PlayerController;

// Also serves QFuture<void>: returning a void expression is legal in a function that returns void.
template <class T> T wait(QFuture<T> f) {
    return tavlo::db::await(std::move(f));
}

// Seek, play and pause leave a text in `commands`, so seek(1500) adds "seek 1500"; rate and volume
// leave none. The futures it returns are already finished.
class SilentBridge final : public tavlo::player::YoutubeBridge {
public:
    QStringList commands;
    QFuture<void> seek(qint64 ms) override { return note(QStringLiteral("seek %1").arg(ms)); }
    QFuture<void> play() override { return note(QStringLiteral("play")); }
    QFuture<void> pause() override { return note(QStringLiteral("pause")); }
    QFuture<void> setRate(double) override { return QtFuture::makeReadyFuture(); }
    QFuture<void> setVolume(double) override { return QtFuture::makeReadyFuture(); }

private:
    QFuture<void> note(const QString& c) {
        commands << c;
        return QtFuture::makeReadyFuture();
    }
};

struct Rig {
    QTemporaryDir dir;
    // Must follow `dir`, whose path it is built from. Members are destroyed in reverse order, so
    // the recorder goes before the providers, capture and database it points to.
    AppDatabase db{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    FakeCameraCapture capture;
    ScriptedEngine* engine = nullptr;
    std::unique_ptr<tavlo::player::PlayerControllerProvider> players;
    std::unique_ptr<tavlo::camera::RecordingChunksProvider> chunks;
    std::unique_ptr<CameraRecorderNotifier> recorder;
    // Read again at each call of the recorder's wallClockMs, so a test can move the time in the
    // middle of a take.
    qint64 clockMs = 0; // 0: the system clock

    explicit Rig(QList<CameraDescription> cameras = {cam(QStringLiteral("Front"), LensDirection::front)}) {
        capture.script.cameras = std::move(cameras);
        tavlo::player::PlayerServices services;
        services.database = &db;
        // Null until the provider first asks for an engine; after that `engine` is the newest one
        // made.
        players = std::make_unique<tavlo::player::PlayerControllerProvider>(services, [this] {
            engine = new ScriptedEngine;
            return engine;
        });
        chunks = std::make_unique<tavlo::camera::RecordingChunksProvider>(&db, recordings());
        CameraRecorderNotifier::Deps deps;
        deps.database = &db;
        deps.players = players.get();
        deps.chunks = chunks.get();
        deps.capture = &capture;
        deps.recordingsDir = recordings();
        deps.captureDir = capture.captureFolder();
        deps.timings.countdownTickMs = 20;
        deps.timings.pauseReportWaitMs = 300;
        deps.timings.ownPauseWindowMs = 2000;
        deps.wallClockMs = [this] { return clockMs ? clockMs : QDateTime::currentMSecsSinceEpoch(); };
        recorder = std::make_unique<CameraRecorderNotifier>(deps);
    }

    QString recordings() const { return dir.filePath(QStringLiteral("recordings")); }

    // Returns the new row's id. A local title also names the file, so "Intro" gives Intro.mp4 and
    // two local videos with one title share it. Other kinds get an id and no file.
    qint64 addVideo(const QString& title, const QString& kind = QStringLiteral("local")) {
        // The controller plays only a file that is there.
        const QString file = dir.filePath(QStringLiteral("%1.mp4").arg(title));
        if (kind == QLatin1String("local")) {
            QFile f(file);
            f.open(QIODevice::WriteOnly);
        }
        return wait(db.run([=](SqlConnection& c) {
            auto v = tavlo::db::VideosCompanion::insert(title, kind);
            if (kind == QLatin1String("local"))
                v.filePath = file;
            else
                v.youtubeId = QStringLiteral("dQw4w9WgXcQ");
            return c.insert(v);
        }));
    }

    /// The page's controller with `videoId` loaded and playing.
    PlayerController* open(qint64 videoId) {
        PlayerController* pc = players->acquire();
        wait(pc->loadSession(QVariant(), videoId));
        return pc;
    }
    PlayerController* openPlaying(qint64 videoId) {
        PlayerController* pc = open(videoId);
        if (!pc->isPlaying()) pc->play();
        // Waits with the event loop running. QVERIFY can't be used here because it returns no
        // value on failure, hence qFatal, which ends the whole test program.
        if (!QTest::qWaitFor([pc] { return pc->isPlaying(); }, 5000)) qFatal("the lesson does not play");
        return pc;
    }

    // nullopt removes the row, leaving the setting absent, which is a different state from a
    // stored empty text.
    void setCountdown(const std::optional<QString>& value) {
        if (value) {
            wait(db.setSetting(QStringLiteral("recording_countdown_seconds"), *value));
        } else {
            wait(db.run([](SqlConnection& c) {
                c.execute(QStringLiteral("DELETE FROM app_settings WHERE key = 'recording_countdown_seconds'"));
            }));
        }
    }

    void ready() {
        wait(recorder->initialize());
        QCOMPARE(recorder->status(), CameraStatus::ready);
    }

    QList<RecordingChunk> rows(qint64 videoId) {
        auto* member = chunks->forVideo(videoId);
        // Refreshed first, so the list reflects the table at the time of the call.
        wait(member->refresh());
        return member->chunks();
    }

    std::optional<QString> setting(const QString& key) { return wait(db.getSetting(key)); }
};

// True at once if the status already holds, false after `ms`. It polls, so a status that lasts
// only briefly can pass unseen.
inline bool waitStatus(CameraRecorderNotifier& r, CameraStatus s, int ms = 5000) {
    return QTest::qWaitFor([&] { return r.status() == s; }, ms);
}

} // namespace cameratest
