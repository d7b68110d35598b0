#pragma once

// PlayerController: the one object that drives playback on a player page.
//
// It holds the immutable PlayerState (state, and each field as a property of
// its own that notifies only when that field changes), owns the playback
// engine for local files and, while a YouTube item is shown and its view has
// announced itself, routes play, pause, seek, rate and volume to that view's
// YoutubeBridge instead. It loads the queue of a playlist, restores each
// video's saved state (A-B marks, speed, mirror, rotation, metronome) from
// video_states, stores every change, and hands the changes other devices
// must learn about to SyncPushService without waiting for them.
//
// Sequencing: at the end of an item the loop mode picks the next one (none
// stops after the last, one repeats, all wraps), with a rest of restSeconds
// between the two. An active A-B range repeats instead. For a local file the
// engine holds the range as its own loop points, so the wrap at B happens
// inside its play loop and never shows a frame at or past B; for a YouTube
// item the position reports are checked against B. With a rest, the repeat
// pauses at A (where the engine's loop has gone, or a seek takes it), counts
// restSeconds down with A already sought, and only unpauses at its end: a
// frame period (at the speed) before it, so that the first moving frame is
// due at the end itself. The metronome clicks through
// MetronomeAudio and beats visually (metronomeBeat flips on each beat); tap
// sync derives its tempo and tempo start from taps.
//
// Lifetime: one controller per player page; the page calls loadSession once
// it has opened and dispose() when it is left. Once disposed, engine
// reports, YouTube calls, timers and late database answers change nothing.
//
// Threading: UI thread only. Operations return futures that finish when
// their last awaited step has (QML may ignore them); none of them waits for
// a cloud hand-off.

#include "ab_range.h"
#include "loop_mode.h"
#include "player_state.h"
#include "youtube_bridge.h"

#include "features/player/engine/playback_engine.h"
#include "features/settings/providers/settings_repository.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}
namespace tavlo::settings {
class UiSettings;
}
namespace tavlo::sync {
class SyncPushService;
}

namespace tavlo::player {

class MetronomeAudio;

/// Tick lengths of the two countdowns (tests shorten them).
struct PlayerTimings {
    std::chrono::milliseconds restTick{1000};
    std::chrono::milliseconds abCountdownTick{1000};
    /// How long the message of an item that cannot be played shows before
    /// a queue moves on to the next item.
    std::chrono::milliseconds unplayableSkip{2500};
};

/// What a controller works with. Only the database is required.
struct PlayerServices {
    db::AppDatabase* database = nullptr;
    /// None: nothing is handed to the cloud.
    sync::SyncPushService* syncPush = nullptr;
    /// None: the metronome is silent (the visual beat still runs).
    MetronomeAudio* metronome = nullptr;
    /// The chosen click sound (metronomeSound); none: mechanical.
    const settings::UiSettings* uiSettings = nullptr;
    /// How long before its beat a visual beat flips, so that the frame
    /// showing it reaches the screen on the beat (the window's display
    /// latency, in microseconds); none: it flips on the beat.
    std::function<qint64()> visualBeatLeadUs;
    PlayerTimings timings;
};

/// The result of a tap sync: the tempo and the tempo start.
class TapSyncResult {
    Q_GADGET
    QML_VALUE_TYPE(tapSyncResult)
    Q_PROPERTY(int bpm MEMBER bpm CONSTANT FINAL)
    Q_PROPERTY(qint64 offsetMs MEMBER offsetMs CONSTANT FINAL)
public:
    int bpm = 0;
    qint64 offsetMs = 0;
    bool operator==(const TapSyncResult&) const = default;
};

class PlayerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The player controller is made for each player page by PlayerControllerProvider.")
    Q_PROPERTY(tavlo::player::PlayerState state READ state NOTIFY stateChanged FINAL)
    /// The engine that plays local files (the video item shows it); null once disposed.
    Q_PROPERTY(tavlo::player::PlaybackEngine* engine READ engine NOTIFY engineChanged FINAL)
    Q_PROPERTY(bool disposed READ isDisposed NOTIFY disposedChanged FINAL)

    // The fields of `state`, each with its own notification.
    Q_PROPERTY(QVariant video READ video NOTIFY videoChanged FINAL)
    Q_PROPERTY(QVariantList queue READ queue NOTIFY queueChanged FINAL)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged FINAL)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged FINAL)
    Q_PROPERTY(qint64 position READ position NOTIFY positionChanged FINAL)
    Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged FINAL)
    Q_PROPERTY(double speed READ speed NOTIFY speedChanged FINAL)
    Q_PROPERTY(bool mirrored READ mirrored NOTIFY mirroredChanged FINAL)
    Q_PROPERTY(int rotation READ rotation NOTIFY rotationChanged FINAL)
    Q_PROPERTY(tavlo::player::loopmode::LoopMode loopMode READ loopMode NOTIFY loopModeChanged FINAL)
    Q_PROPERTY(tavlo::player::AbRange abRange READ abRange NOTIFY abRangeChanged FINAL)
    Q_PROPERTY(int restSeconds READ restSeconds NOTIFY restSecondsChanged FINAL)
    Q_PROPERTY(bool isResting READ isResting NOTIFY isRestingChanged FINAL)
    Q_PROPERTY(int restRemaining READ restRemaining NOTIFY restRemainingChanged FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(bool metronomeEnabled READ metronomeEnabled NOTIFY metronomeEnabledChanged FINAL)
    Q_PROPERTY(int metronomeBpm READ metronomeBpm NOTIFY metronomeBpmChanged FINAL)
    Q_PROPERTY(bool metronomeBeat READ metronomeBeat NOTIFY metronomeBeatChanged FINAL)
    Q_PROPERTY(qint64 metronomeOffsetMs READ metronomeOffsetMs NOTIFY metronomeOffsetMsChanged FINAL)
    Q_PROPERTY(QVariant abCountdown READ abCountdown NOTIFY abCountdownChanged FINAL)
    Q_PROPERTY(double recordingViewOffsetX READ recordingViewOffsetX NOTIFY recordingViewOffsetXChanged FINAL)
    Q_PROPERTY(QVariant videoWidth READ videoWidth NOTIFY videoWidthChanged FINAL)
    Q_PROPERTY(QVariant videoHeight READ videoHeight NOTIFY videoHeightChanged FINAL)
    Q_PROPERTY(bool isAudioOnly READ isAudioOnly NOTIFY isAudioOnlyChanged FINAL)
    Q_PROPERTY(bool ytContentActive READ ytContentActive NOTIFY ytContentActiveChanged FINAL)
    /// The file name (or title) of the item shown when it cannot be played
    /// (missing, empty, not a media file, damaged); empty otherwise.
    Q_PROPERTY(QString playError READ playError NOTIFY playErrorChanged FINAL)

public:
    /// Constants of the sequencing.
    static constexpr int minBpm = 40;
    static constexpr int maxBpm = 240;
    static constexpr qint64 maxMetronomeOffsetMs = qint64(1) << 30;
    static constexpr qint64 shortestAbRangeMs = 500;
    static constexpr double minSpeed = 0.2;
    static constexpr double maxSpeed = 2.0;

    /// `engine`: the player for local files; without a parent it becomes the
    /// controller's and is destroyed with it (dispose stops it and lets it
    /// go); with a parent it stays its owner's and dispose only stops it.
    /// None: an MpvLoopEngine with its default configuration.
    explicit PlayerController(const PlayerServices& services, PlaybackEngine* engine = nullptr, QObject* parent = nullptr);
    ~PlayerController() override;

    const PlayerState& state() const { return state_; }
    PlaybackEngine* engine() const { return _player; }
    bool isDisposed() const { return _disposed; }

    // --- session and queue ----------------------------------------------
    /// Reads the player settings, builds the queue (the playlist's videos,
    /// or the video alone) and starts the chosen video. playlistId: a
    /// number, or null/undefined for a single video.
    Q_INVOKABLE QFuture<void> loadSession(const QVariant& playlistId, qint64 videoId);
    /// Re-reads the opened playlist's queue without touching playback.
    Q_INVOKABLE QFuture<void> reloadQueue();
    /// Ends a rest and starts the item at `index` (nothing for the item shown).
    Q_INVOKABLE QFuture<void> jumpTo(int index);
    Q_INVOKABLE QFuture<void> next();
    Q_INVOKABLE QFuture<void> previous();
    /// During a rest: starts the item that follows it at once.
    Q_INVOKABLE QFuture<void> skipRest();
    /// While held, an item opens paused and its clicks wait: nothing is
    /// heard of a page that is not on screen yet. Letting go plays the item
    /// that opened meanwhile (unless it was paused since).
    void holdPlayback(bool held);
    bool isPlaybackHeld() const { return playbackHeld_; }

    // --- playback -------------------------------------------------------
    Q_INVOKABLE QFuture<void> play();
    Q_INVOKABLE QFuture<void> pause();
    /// Ends an A-B countdown (leaving the player paused), or replays the
    /// item that has just ended during a rest, or plays or pauses.
    Q_INVOKABLE QFuture<void> togglePlay();
    /// Seeks to the position, unclamped.
    Q_INVOKABLE QFuture<void> seekTo(qint64 positionMs);
    /// Seeks by the signed amount, kept within the A-B marks or the item.
    Q_INVOKABLE QFuture<void> seekRelative(qint64 deltaMs);
    /// Seeks to the A mark, or to the start.
    Q_INVOKABLE QFuture<void> seekToStart();
    /// Clamped to 0.2 .. 2.0 (and snapped to the page's rates for YouTube); stored.
    Q_INVOKABLE QFuture<void> setSpeed(double speed);
    /// Clamped to 0 .. 100; stored as the setting volume.
    Q_INVOKABLE QFuture<void> setVolume(double volume);
    /// As setVolume, but the stored volume is left as it is (a passing
    /// change, such as lowering the sound while a spoken command is heard).
    Q_INVOKABLE QFuture<void> setVolumeUnsaved(double volume);

    // --- picture, loop, rest, favourite -----------------------------------
    Q_INVOKABLE QFuture<void> toggleMirror();
    Q_INVOKABLE QFuture<void> rotateQuarter();
    /// Stored as the setting loop_mode; all also clears the A-B marks.
    Q_INVOKABLE QFuture<void> setLoopMode(tavlo::player::loopmode::LoopMode mode);
    Q_INVOKABLE QFuture<void> setRestSeconds(int seconds);
    Q_INVOKABLE QFuture<void> toggleFavorite();

    // --- A-B repeat -------------------------------------------------------
    Q_INVOKABLE QFuture<void> markAbStart();
    /// Refused (nothing changes) under 500 ms after A; swapped when before A.
    /// Marked while playing, the repeat starts at once: playback goes on at A.
    Q_INVOKABLE QFuture<void> markAbEnd();
    /// As markAbEnd, for a caller that pauses and then seeks to A itself:
    /// the repeat waits for that seek.
    Q_INVOKABLE QFuture<void> markAbEndForSettling();
    /// Clears both marks and ends a countdown (the player stays paused).
    Q_INVOKABLE QFuture<void> clearAb();

    // --- metronome and tap sync -------------------------------------------
    Q_INVOKABLE QFuture<void> setMetronomeEnabled(bool enabled);
    /// Clamped to 40 .. 240.
    Q_INVOKABLE QFuture<void> setMetronomeBpm(int bpm);
    /// Clamped to 0 .. 2^30; not handed to the cloud on its own.
    Q_INVOKABLE QFuture<void> setMetronomeOffsetMs(qint64 offsetMs);
    /// Clears the taps and plays the item from its start.
    Q_INVOKABLE QFuture<void> beginTapSync();
    /// Records the position as a tap; answers the number of taps so far.
    Q_INVOKABLE int recordTapSync();
    /// The tempo and tempo start of the taps (a TapSyncResult), applied to
    /// the metronome; null with fewer than two taps or when the taps did not
    /// move apart. Clears the taps either way.
    Q_INVOKABLE QVariant finalizeTapSync();
    Q_INVOKABLE void cancelTapSync();
    /// The tap positions so far, in ms.
    Q_INVOKABLE QVariantList tapSyncRecord() const;

    // --- YouTube view -------------------------------------------------------
    Q_INVOKABLE bool isYoutube() const;
    Q_INVOKABLE QFuture<void> onYoutubeReady(tavlo::player::YoutubeBridge* bridge, qint64 durationMs);
    Q_INVOKABLE void onYoutubeTick(qint64 positionMs, bool playing, bool contentActive);
    Q_INVOKABLE void onYoutubeEnded();
    Q_INVOKABLE void detachYoutubeBridge(tavlo::player::YoutubeBridge* bridge);

    /// Ends the rest, the timers and the engine subscriptions and lets the
    /// engine go. The controller is not used afterwards.
    Q_INVOKABLE void dispose();

    // Field getters for QML (C++ reads state()).
    QVariant video() const;
    QVariantList queue() const;
    int currentIndex() const { return state_.currentIndex(); }
    bool isPlaying() const { return state_.isPlaying(); }
    qint64 position() const { return state_.position(); }
    qint64 duration() const { return state_.duration(); }
    double speed() const { return state_.speed(); }
    bool mirrored() const { return state_.mirrored(); }
    int rotation() const { return state_.rotation(); }
    LoopMode loopMode() const { return state_.loopMode(); }
    AbRange abRange() const { return state_.abRange(); }
    int restSeconds() const { return state_.restSeconds(); }
    bool isResting() const { return state_.isResting(); }
    int restRemaining() const { return state_.restRemaining(); }
    double volume() const { return state_.volume(); }
    bool metronomeEnabled() const { return state_.metronomeEnabled(); }
    int metronomeBpm() const { return state_.metronomeBpm(); }
    bool metronomeBeat() const { return state_.metronomeBeat(); }
    qint64 metronomeOffsetMs() const { return state_.metronomeOffsetMs(); }
    QVariant abCountdown() const;
    double recordingViewOffsetX() const { return state_.recordingViewOffsetX(); }
    QVariant videoWidth() const;
    QVariant videoHeight() const;
    bool isAudioOnly() const { return state_.isAudioOnly(); }
    bool ytContentActive() const { return state_.ytContentActive(); }
    QString playError() const { return playError_; }

    /// The visual beat's interval at `bpm`: 60,000,000 / bpm µs, rounded to
    /// the nearest microsecond (halves away from zero); 0 for bpm < 1.
    static qint64 beatIntervalUs(int bpm);

signals:
    /// Every replacement of the state that changed a field.
    void stateChanged();
    void engineChanged();
    void disposedChanged();
    void videoChanged();
    void queueChanged();
    void currentIndexChanged();
    void isPlayingChanged();
    void positionChanged();
    void durationChanged();
    void speedChanged();
    void mirroredChanged();
    void rotationChanged();
    void loopModeChanged();
    void abRangeChanged();
    void restSecondsChanged();
    void isRestingChanged();
    void restRemainingChanged();
    void volumeChanged();
    void metronomeEnabledChanged();
    void metronomeBpmChanged();
    void metronomeBeatChanged();
    void metronomeOffsetMsChanged();
    void abCountdownChanged();
    void recordingViewOffsetXChanged();
    void videoWidthChanged();
    void videoHeightChanged();
    void isAudioOnlyChanged();
    void ytContentActiveChanged();
    void playErrorChanged();
    /// A write of the player's settings or state failed; said once until a
    /// write succeeds again (each later change tries anew).
    void saveFailed(const QString& message);

private:
    // State holder.
    void setState(const PlayerState::Changes& changes);
    void replaceState(const PlayerState& next);

    // Engine reports.
    void subscribe();
    void onEnginePlaying(bool playing);
    void onEnginePosition(qint64 ms);
    void onEngineDuration(qint64 ms);
    void onEngineCompleted(bool completed);
    void onEngineVideoSize(int width, int height);
    void onEngineAbLoopWrapped();
    void onEngineError(const QString& message);
    void onEngineFileLoaded();

    // An item that cannot be played: the message, then the next item.
    void itemUnplayable(const QString& why);
    void setPlayError(const QString& name);
    void skipUnplayable();

    // Queue and items.
    QFuture<void> _playAt(int index);
    QFuture<void> startItem(int index, const db::Video& item, const std::optional<db::VideoState>& row, double offsetX);
    QFuture<std::optional<db::VideoState>> _loadVideoState(qint64 videoId) const;

    // Playback routing.
    bool routesToBridge() const;
    QFuture<void> _pPlay();
    QFuture<void> _pPause();
    QFuture<void> _pSeek(qint64 positionMs);

    // Persistence and cloud hand-offs.
    QFuture<void> _persistVideoState();
    QFuture<void> _persistMetronome();
    void _pushAb();
    void _pushMetronome();
    QFuture<void> writeSetting(const QString& key, const QString& value);
    /// A write's failure is logged and said once; the returned future
    /// always succeeds, so nothing that follows waits on a failed write.
    QFuture<void> watchWrite(QFuture<void> write, const QString& what);

    // Sequencing.
    void _onCompleted();
    std::optional<int> _calcNextIndex() const;
    void _startRest(int index);
    void onRestTick();
    void _cancelRest();
    void _onPositionTick(qint64 positionMs);
    /// The repeat is due: playback reached B (wrapped: the engine's own loop
    /// has already gone back to A) or the item ended inside the range.
    void _startAbCountdown(qint64 aMs, bool wrapped = false);
    void onAbCountdownTick();
    void issueAbRestart(qint64 aMs);
    QFuture<void> markB(bool repeatNow);
    void endAbCountdown();
    void haltAbCountdown();
    void stopAbCountdownTimers();
    /// How long before the countdown's end playback is unpaused (0: at the end).
    qint64 abStartAheadMs() const;
    void clearMarks(bool handOn);
    bool enginesLoop() const;
    void applyEngineLoop();
    void pauseClicks();
    void disposeNow(bool notify);

    // Metronome.
    void _startMetronome(int bpm);
    void _stopMetronome();
    void cancelBeatTimer();
    void _startVisualBeatTimer(int bpm);
    void _scheduleNextVisualBeat(int bpm);
    void _emitMetronomeBeatVisual();
    qint64 nowUs() const;

    PlayerServices services_;
    settings::SettingsRepository settings_;
    PlayerState state_;

    QPointer<PlaybackEngine> _player;
    bool ownsPlayer_ = false;
    QPointer<YoutubeBridge> _youtubeBridge;
    QList<QMetaObject::Connection> _subscriptions;

    QTimer _restTimer;
    int restCount_ = 0;
    int restTarget_ = 0;
    std::optional<int> _pendingNextIndex;

    QTimer _abCountdownTimer;
    // Unpauses a frame period before the countdown's end, so that the frame
    // after A is on screen at its end rather than a frame later (the picture
    // stands on A until then; the state still counts down).
    QTimer abStartAheadTimer_;
    bool abStartedAhead_ = false;
    int abCount_ = 0;
    qint64 abTarget_ = 0;
    bool _abRestartPending = false;
    quint64 abRestartSerial_ = 0; // a deferred restart runs only if no other began or ended since
    // Reports at or past B do not start the repeat until one before B has
    // come: set by a restart's seek to A (reports that left before it landed
    // still lie past B) and by marking B while playing (reports that left
    // before the settling pause landed).
    bool abWaitsForA_ = false;
    // B was marked while playing: the engine gets the loop points once
    // playback has restarted before B (it would wrap at once behind it).
    bool engineLoopHeld_ = false;
    bool playbackHeld_ = false;
    bool heldStart_ = false; // an item opened while held waits to play

    QTimer _beatTimer;
    int beatBpm_ = 0;
    std::optional<qint64> _beatStartedAt; // µs of clock_
    int _beatIndex = 0;
    QElapsedTimer clock_;

    QString playError_;
    int unplayableInARow_ = 0; // items that failed to open since one played
    QTimer unplayableTimer_;
    bool saveFailureShown_ = false;

    QList<qint64> _tapTimes;
    std::optional<qint64> _playlistId;
    bool _disposed = false;
    bool stateEnded_ = false; // set last by dispose: the state is final
};

} // namespace tavlo::player

Q_DECLARE_METATYPE(tavlo::player::TapSyncResult)
