/*
 * Gives a test a player session with a YouTube video already loaded. The constructor writes the
 * video and its state row, then creates the controller and loads the session, in that order,
 * because loading needs the video's id.
 */
#pragma once

// A player controller over a fresh database holding one YouTube video, with
// the real engine (no picture, no sound) for the local side it never uses.

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "features/player/controller/player_controller.h"
#include "features/player/engine/mpv_engine.h"

#include <QTemporaryDir>
#include <memory>

namespace tavlo::tests {

struct YoutubePlayerFixture {
    QTemporaryDir dir;
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    // Declared after the database it points to, so it is destroyed first.
    std::unique_ptr<player::PlayerController> controller;
    qint64 videoId = 0;

    explicit YoutubePlayerFixture(const QString& youtubeId, std::optional<qint64> abStartMs = {},
                                  std::optional<qint64> abEndMs = {}) {
        videoId = db::await(database.run([&](db::SqlConnection& c) {
            auto v = db::VideosCompanion::insert(QStringLiteral("lesson"), QStringLiteral("youtube_embed"));
            v.youtubeId = std::optional<QString>(youtubeId);
            const qint64 id = c.insert(v);
            auto s = db::VideoStatesCompanion::insert();
            s.videoId = id;
            // Stored before the session is loaded; when the caller gives no times, both stay
            // unset.
            s.abStartMs = abStartMs;
            s.abEndMs = abEndMs;
            c.insert(s);
            return id;
        }));
        player::MpvEngine::Options options;
        options.videoOutput = false;
        options.audioOutput = false;
        controller = std::make_unique<player::PlayerController>(player::PlayerServices{.database = &database},
                                                                new player::MpvEngine(options));
        db::await(controller->loadSession(QVariant(), videoId));
    }
    ~YoutubePlayerFixture() {
        // The destructor body runs before members are destroyed, so dispose still finds the
        // database open.
        if (controller) controller->dispose();
    }
};

} // namespace tavlo::tests
