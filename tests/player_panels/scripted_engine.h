#pragma once

// A playback engine that plays nothing: it reports what it is told at once
// (a seek moves the position to the target, play and pause flip the playing
// report), and a test moves the position with `reach`. The database, the
// controller and the components above it are real.

#include "features/player/engine/playback_engine.h"

#include <QFile>
#include <QString>

namespace paneltest {

class ScriptedEngine final : public tavlo::player::PlaybackEngine {
public:
    explicit ScriptedEngine(qint64 durationMs = 10000) : duration_(durationMs) {}

    void open(const QString& pathOrUrl, qint64 startMs, bool play) override {
        reportSource(pathOrUrl);
        reportDuration(duration_);
        reportPosition(startMs);
        reportPlaying(play);
        emit fileLoaded();
        emit playbackRestarted(startMs);
    }
    void play() override { reportPlaying(true); }
    void pause() override { reportPlaying(false); }
    void seek(qint64 ms) override {
        reportPosition(ms);
        emit playbackRestarted(ms);
    }
    void setSpeed(double speed) override { reportSpeed(speed); }
    void setVolume(double volume) override { reportVolume(volume); }
    void stop() override { reportPlaying(false); }
    void setNamedProperty(const QString&, const QString&) override {}

    /// Playback has got to `ms`.
    void reach(qint64 ms) { reportPosition(ms); }

private:
    qint64 duration_;
};

/// An empty file standing for a clip (the controller starts only files that exist).
inline QString touchFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    return path;
}

} // namespace paneltest
