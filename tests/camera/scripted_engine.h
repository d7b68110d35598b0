#pragma once

// A playback engine that plays nothing: it records the commands it is given
// and reports back as a backend would, one event-loop turn later.

#include "features/player/engine/playback_engine.h"

#include <QStringList>
#include <QTimer>

namespace cameratest {

class ScriptedEngine final : public tavlo::player::PlaybackEngine {
public:
    QStringList commands;

    void open(const QString& path, qint64 startMs, bool play) override {
        commands << QStringLiteral("open %1").arg(path);
        later([=, this] {
            reportSource(path);
            reportDuration(60000);
            reportPosition(startMs);
            reportVideoSize(640, 360);
            emit fileLoaded();
            reportPlaying(play);
            emit playbackRestarted(startMs);
        });
    }
    void play() override {
        commands << QStringLiteral("play");
        later([this] { reportPlaying(true); });
    }
    void pause() override {
        commands << QStringLiteral("pause");
        later([this] { reportPlaying(false); });
    }
    void seek(qint64 ms) override {
        commands << QStringLiteral("seek %1").arg(ms);
        later([this, ms] {
            reportPosition(ms);
            emit playbackRestarted(ms);
        });
    }
    void setSpeed(double s) override {
        later([this, s] { reportSpeed(s); });
    }
    void setVolume(double v) override {
        later([this, v] { reportVolume(v); });
    }
    void stop() override {
        commands << QStringLiteral("stop");
        later([this] { reportPlaying(false); });
    }
    void setNamedProperty(const QString&, const QString&) override {}

    /// The position moves on, as playback would move it.
    void moveTo(qint64 ms) { reportPosition(ms); }

private:
    template <class F> void later(F f) { QTimer::singleShot(0, this, f); }
};

} // namespace cameratest
