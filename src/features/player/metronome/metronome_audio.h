#pragma once

// MetronomeAudio: the one way from the program to the metronome's sound
// engine, the shared library libaudio_engine.so beside the executable.
//
// The library is opened at run time by its absolute path in the program's own
// folder (never from the working directory or the library search path), and
// all nine entry points are resolved before anything is called. A missing
// library or symbol is logged once as "[audio_engine] load failed: <error>";
// the wrapper is then failed and every call does nothing, so the metronome is
// silent and everything else works as usual. A non-zero result of the engine's
// init fails the wrapper the same way, without a log line.
//
// Every call is made on the calling (UI) thread and returns at once; the
// engine keeps the beat on its own thread. The operations' results are
// completions that are already finished.

#include "features/player/metronome/metronome_sound.h"

#include "audio_engine.h"

#include <QFuture>
#include <QString>

namespace tavlo::player {

/// The engine's entry points, resolved from one library file.
struct AudioEngineBindings {
    decltype(&::audio_engine_init) init = nullptr;
    decltype(&::audio_engine_shutdown) shutdown = nullptr;
    decltype(&::audio_engine_start_metronome) startMetronome = nullptr;
    decltype(&::audio_engine_stop_metronome) stopMetronome = nullptr;
    decltype(&::audio_engine_set_metronome_bpm) setMetronomeBpm = nullptr;
    decltype(&::audio_engine_set_metronome_sound) setMetronomeSound = nullptr;
    decltype(&::audio_engine_set_metronome_volume) setMetronomeVolume = nullptr;
    decltype(&::audio_engine_play_oneshot) playOneShot = nullptr;
    decltype(&::audio_engine_last_error) lastError = nullptr;

    /// The table of the library at the absolute `libraryPath`. The library is
    /// bound on the first successful call for that path and stays loaded, with
    /// its table, for the rest of the process (later calls return the same
    /// table). On failure prints "[audio_engine] load failed: " with the error
    /// and returns nullptr; nothing is kept, so a later call tries again.
    static const AudioEngineBindings* load(const QString& libraryPath);
};

class MetronomeAudio {
public:
    /// The program's folder + "/libaudio_engine.so"; empty without an application object.
    static QString defaultLibraryPath();

    explicit MetronomeAudio(QString libraryPath = defaultLibraryPath());
    ~MetronomeAudio(); // disposes
    MetronomeAudio(const MetronomeAudio&) = delete;
    MetronomeAudio& operator=(const MetronomeAudio&) = delete;

    /// Binds the library and initialises the engine; does nothing once it has
    /// succeeded, failed or been disposed.
    QFuture<void> initialize();
    /// Starts the beat; the volume is clamped to [0, 1].
    QFuture<void> startMetronome(int bpm, MetronomeSound sound, double volume);
    QFuture<void> stopMetronome();
    QFuture<void> setMetronomeBpm(int bpm);
    /// Changes the sound of a running beat at once (and of the next one).
    QFuture<void> setMetronomeSound(MetronomeSound sound);
    /// One click of the sound at full volume, also beside a running beat.
    QFuture<void> preview(MetronomeSound sound);
    /// Shuts the engine down when it was initialised; afterwards every call does nothing.
    void dispose();

    /// Bound and initialised, not failed: calls reach the engine.
    bool isReady() const { return initialized_ && !failed_; }
    bool isInitialized() const { return initialized_; }
    bool hasFailed() const { return failed_; }
    QString libraryPath() const { return libraryPath_; }

private:
    QString libraryPath_;
    const AudioEngineBindings* bindings_ = nullptr;
    bool initialized_ = false;
    bool failed_ = false;
    bool disposed_ = false;
};

} // namespace tavlo::player
