/*
 * Plays a queue one item at a time, in the local engine or, for YouTube items, through the bridge
 * of a web view. Reports from both and the user's commands change one PlayerState, and
 * replaceState signals what differs. Reaching B or the end of an item leads to a countdown, a rest
 * or the next item. Database work is asynchronous, so continuations that touch the engine first
 * check _disposed, because disposal clears the engine pointer. A held start, a pending restart at
 * A and a B kept from the engine are flags beside the state, reset when an item starts.
 */
#include "player_controller.h"

#include "core/db/app_database.h"
#include "core/media/media_kinds.h"
#include "features/player/engine/mpv_loop_engine.h"
#include "features/player/metronome/metronome_audio.h"
#include "features/settings/providers/settings_keys.h"
#include "features/settings/providers/ui_settings.h"
#include "features/sync/sync_push_service.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

namespace tavlo::player {

namespace keys = settings::keys;
using db::SqlConnection;
using db::Video;
using db::VideoState;

namespace {

// The values of a video's `kind` that this controller can open. An item of another kind is shown,
// but nothing is opened for it.
const QString localKind = QStringLiteral("local");
const QString youtubeKind = QStringLiteral("youtube_embed");

// Tempo of an item that has no state row yet.
constexpr int defaultBpm = 120;

// Writes a video's state row only while the video exists: a video deleted
// for good while it plays leaves no row behind.
void writeStateOfExistingVideo(SqlConnection& c, const db::VideoStatesCompanion& row) {
    // The test and the write share one transaction, so no deletion can come between them.
    // row.videoId has to be set, because it is read for the test.
    c.transaction([&row](SqlConnection& t) {
        if (t.query(QStringLiteral("SELECT 1 FROM videos WHERE id = ?"), {row.videoId.value()}).isEmpty()) return;
        t.insertOrUpdate(row);
    });
}
// Share of the player's volume that the clicks get: at volume 50 they play at 0.5 * 0.6 = 0.3.
constexpr double clickVolumeScale = 0.6;

// A future that has already finished, so that paths with nothing to wait for return the same type
// as the others.
QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

/// A step nobody waits for: its failure is only logged.
void logFailure(QFuture<void> future, QObject* context, const QString& what) {
    // Two handlers are needed: the first takes only std::exception and lets other exceptions pass
    // to the second. Both are bound to `context` and do not run once it is destroyed.
    future
        .onFailed(
            context,
            [what](const std::exception& e) {
                qWarning().noquote() << QStringLiteral("[Player] %1 failed: %2").arg(what, QString::fromLocal8Bit(e.what()));
            })
        .onFailed(context, [what] { qWarning().noquote() << QStringLiteral("[Player] %1 failed").arg(what); });
}

/// The playlist's videos by sort order, then id; a video listed twice keeps its first place.
QList<Video> playlistQueue(SqlConnection& c, qint64 playlistId) {
    // The id settles equal sort orders, so the queue has the same order on each load and an index
    // keeps its meaning.
    const db::ResultSet rs = c.query(QStringLiteral("SELECT videos.* FROM videos "
                                                    "JOIN playlist_videos ON playlist_videos.video_id = videos.id "
                                                    "WHERE playlist_videos.playlist_id = ? "
                                                    "ORDER BY playlist_videos.sort_order ASC, videos.id ASC"),
                                     {playlistId});
    QList<Video> out;
    for (const Video& v : db::mapRows<Video>(rs)) {
        const bool seen = std::any_of(out.cbegin(), out.cend(), [&](const Video& o) { return o.id == v.id; });
        if (!seen) out.append(v);
    }
    return out;
}

// Gives -1 when the video is not in the queue; callers have to test for it before they use the
// index.
int indexOfVideo(const QList<Video>& queue, qint64 videoId) {
    for (int i = 0; i < queue.size(); ++i)
        if (queue.at(i).id == videoId) return i;
    return -1;
}

// What the database job of loadSession hands back. An empty queue comes with index 0, so the queue
// has to be tested before the index is used.
struct QueueAndIndex {
    QList<Video> queue;
    int index = 0;
};

bool hasText(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

} // namespace

// --- construction and lifetime --------------------------------------------------

PlayerController::PlayerController(const PlayerServices& services, PlaybackEngine* engine, QObject* parent)
    : QObject(parent), services_(services), settings_(services.database) {
    // The database is the one service that has to exist. The metronome, the UI settings and the
    // sync push may be null and are tested where they are used.
    Q_ASSERT(services_.database);
    // nowUs() counts from here, so the clock has to run before the first beat is timed.
    clock_.start();
    if (!engine) engine = new MpvLoopEngine();
    // Ownership follows the parent: an engine without one is adopted and deleted at disposal,
    // while one that has a parent is only stopped then and stays with its owner.
    if (!engine->parent()) {
        engine->setParent(this);
        ownsPlayer_ = true;
    }
    _player = engine;

    _restTimer.setInterval(services_.timings.restTick);
    connect(&_restTimer, &QTimer::timeout, this, &PlayerController::onRestTick);
    // Single shot: one failed item leads to at most one skip. The rest and countdown timers repeat
    // instead, and their handlers count the ticks.
    unplayableTimer_.setSingleShot(true);
    unplayableTimer_.setInterval(services_.timings.unplayableSkip);
    connect(&unplayableTimer_, &QTimer::timeout, this, &PlayerController::skipUnplayable);
    _abCountdownTimer.setInterval(services_.timings.abCountdownTick);
    // On time to the millisecond: the unpause ahead of the end is timed from it.
    _abCountdownTimer.setTimerType(Qt::PreciseTimer);
    connect(&_abCountdownTimer, &QTimer::timeout, this, &PlayerController::onAbCountdownTick);
    abStartAheadTimer_.setSingleShot(true);
    abStartAheadTimer_.setTimerType(Qt::PreciseTimer);
    connect(&abStartAheadTimer_, &QTimer::timeout, this, [this] {
        // The countdown may have been ended while this timeout was on its way, and then nothing
        // may start. Otherwise abStartedAhead_ tells the last tick that playback already runs, and
        // tells haltAbCountdown that it has to pause again.
        if (_disposed || !state_.abCountdown() || !_abRestartPending) return;
        abStartedAhead_ = true;
        _pPlay();
    });
    _beatTimer.setSingleShot(true);
    _beatTimer.setTimerType(Qt::PreciseTimer);
    connect(&_beatTimer, &QTimer::timeout, this, [this] {
        if (_disposed) return;
        _emitMetronomeBeatVisual();
        // The index moves on before the next beat is scheduled, because the wait is worked out
        // from it. The timer is single shot, so the series lasts only as long as this callback
        // renews it.
        ++_beatIndex;
        _scheduleNextVisualBeat(beatBpm_);
    });

    // Hardware decoding where it is safe; the engine only logs a failure.
    _player->setNamedProperty(QStringLiteral("hwdec"), QStringLiteral("auto-safe"));
    subscribe();
}

PlayerController::~PlayerController() {
    // No signals here, as their receivers would meet an object that is being destroyed. After an
    // earlier dispose() this does nothing.
    disposeNow(false);
}

void PlayerController::subscribe() {
    // The connections are kept so that disposal can cut exactly these. An engine owned by someone
    // else may outlive the controller and have other listeners.
    _subscriptions << connect(_player, &PlaybackEngine::playingChanged, this, &PlayerController::onEnginePlaying)
                   << connect(_player, &PlaybackEngine::positionChanged, this, &PlayerController::onEnginePosition)
                   << connect(_player, &PlaybackEngine::durationChanged, this, &PlayerController::onEngineDuration)
                   << connect(_player, &PlaybackEngine::completedChanged, this, &PlayerController::onEngineCompleted)
                   << connect(_player, &PlaybackEngine::videoSizeChanged, this, &PlayerController::onEngineVideoSize)
                   << connect(_player, &PlaybackEngine::abLoopWrapped, this, &PlayerController::onEngineAbLoopWrapped)
                   << connect(_player, &PlaybackEngine::playbackRestarted, this, [this](qint64 ms) {
                          // Playback is before a B held back: the engine's loop may take it now.
                          const AbRange& range = state_.abRange();
                          if (_disposed || !engineLoopHeld_ || !range.isActive() || ms >= *range.b()) return;
                          engineLoopHeld_ = false;
                          applyEngineLoop();
                      })
                   << connect(_player, &PlaybackEngine::errorOccurred, this, &PlayerController::onEngineError)
                   << connect(_player, &PlaybackEngine::fileLoaded, this, &PlayerController::onEngineFileLoaded);
}

void PlayerController::dispose() {
    disposeNow(true);
}

// The order matters. _disposed is set first, so that timers and late answers do nothing from then
// on, whereas stateEnded_ is set near the end, after the last change of state. The connections are
// cut before the engine stops, so its stop does not come back as a report.
void PlayerController::disposeNow(bool notify) {
    if (_disposed) return;
    _disposed = true;
    // End a running rest.
    _restTimer.stop();
    _pendingNextIndex.reset();
    // A rest is ended in the state too, so that the last state does not show a rest whose timer
    // has stopped.
    const PlayerState rested = state_.copyWith({.isResting = false, .restRemaining = 0});
    if (notify) {
        replaceState(rested);
    } else {
        state_ = rested;
    }
    _beatTimer.stop();
    stopAbCountdownTimers();
    unplayableTimer_.stop();
    // The clicks belong to this page: they end with it.
    if (state_.metronomeEnabled() && services_.metronome) services_.metronome->stopMetronome();
    for (const QMetaObject::Connection& c : std::as_const(_subscriptions))
        disconnect(c);
    _subscriptions.clear();
    if (_player) {
        // An engine that outlives the controller must not keep repeating this item's range.
        _player->setAbLoop(std::nullopt, std::nullopt);
        _player->stop();
        // Deleted by the event loop and not at once, since disposal may have been set off from
        // within one of the engine's own signals.
        if (ownsPlayer_) _player->deleteLater();
    }
    _player = nullptr;
    _youtubeBridge = nullptr;
    stateEnded_ = true;
    if (notify) {
        emit engineChanged();
        emit disposedChanged();
    }
}

// --- state holder ----------------------------------------------------------------

void PlayerController::setState(const PlayerState::Changes& changes) {
    // After disposal the state is final. Methods that change it without a check of their own, such
    // as _cancelRest, end here.
    if (stateEnded_) return;
    replaceState(state_.copyWith(changes));
}

void PlayerController::replaceState(const PlayerState& next) {
    const PlayerState old = state_;
    // The new state is in place before the first signal, so a handler reads the new values of all
    // fields whichever signal it gets. A handler may change the state again: this pass still
    // compares its own `old` and `next`, while the getters give the newest value.
    state_ = next;
    bool any = false;
    auto check = [&](bool changed, void (PlayerController::*signal)()) {
        if (!changed) return;
        any = true;
        emit(this->*signal)();
    };
    check(old.video() != next.video(), &PlayerController::videoChanged);
    check(old.queue() != next.queue(), &PlayerController::queueChanged);
    check(old.currentIndex() != next.currentIndex(), &PlayerController::currentIndexChanged);
    check(old.isPlaying() != next.isPlaying(), &PlayerController::isPlayingChanged);
    check(old.position() != next.position(), &PlayerController::positionChanged);
    check(old.duration() != next.duration(), &PlayerController::durationChanged);
    check(old.speed() != next.speed(), &PlayerController::speedChanged);
    check(old.mirrored() != next.mirrored(), &PlayerController::mirroredChanged);
    check(old.rotation() != next.rotation(), &PlayerController::rotationChanged);
    check(old.loopMode() != next.loopMode(), &PlayerController::loopModeChanged);
    check(old.abRange() != next.abRange(), &PlayerController::abRangeChanged);
    check(old.restSeconds() != next.restSeconds(), &PlayerController::restSecondsChanged);
    check(old.isResting() != next.isResting(), &PlayerController::isRestingChanged);
    check(old.restRemaining() != next.restRemaining(), &PlayerController::restRemainingChanged);
    check(old.volume() != next.volume(), &PlayerController::volumeChanged);
    check(old.metronomeEnabled() != next.metronomeEnabled(), &PlayerController::metronomeEnabledChanged);
    check(old.metronomeBpm() != next.metronomeBpm(), &PlayerController::metronomeBpmChanged);
    check(old.metronomeBeat() != next.metronomeBeat(), &PlayerController::metronomeBeatChanged);
    check(old.metronomeOffsetMs() != next.metronomeOffsetMs(), &PlayerController::metronomeOffsetMsChanged);
    check(old.abCountdown() != next.abCountdown(), &PlayerController::abCountdownChanged);
    check(old.recordingViewOffsetX() != next.recordingViewOffsetX(), &PlayerController::recordingViewOffsetXChanged);
    check(old.videoWidth() != next.videoWidth(), &PlayerController::videoWidthChanged);
    check(old.videoHeight() != next.videoHeight(), &PlayerController::videoHeightChanged);
    check(old.isAudioOnly() != next.isAudioOnly(), &PlayerController::isAudioOnlyChanged);
    check(old.ytContentActive() != next.ytContentActive(), &PlayerController::ytContentActiveChanged);
    // Comes once, after the signals of the single fields, and not at all when the new state equals
    // the old one. A new field needs a check above, or its change goes unannounced.
    if (any) emit stateChanged();
}

QVariant PlayerController::video() const {
    return state_.video() ? QVariant(PlayerState::videoToVariant(*state_.video())) : QVariant();
}

QVariantList PlayerController::queue() const {
    // Built anew on each read, so the cost grows with the queue; a caller that needs several
    // entries does better to keep the list.
    QVariantList out;
    out.reserve(state_.queue().size());
    for (const Video& v : state_.queue())
        out.append(PlayerState::videoToVariant(v));
    return out;
}

QVariant PlayerController::abCountdown() const {
    // No countdown becomes an invalid QVariant, which QML sees as undefined and can tell from the
    // number 0. The two size getters below do the same.
    return state_.abCountdown() ? QVariant(*state_.abCountdown()) : QVariant();
}
QVariant PlayerController::videoWidth() const {
    return state_.videoWidth() ? QVariant(*state_.videoWidth()) : QVariant();
}
QVariant PlayerController::videoHeight() const {
    return state_.videoHeight() ? QVariant(*state_.videoHeight()) : QVariant();
}

// --- engine reports ----------------------------------------------------------------

void PlayerController::onEnginePlaying(bool playing) {
    if (_disposed) return;
    setState({.isPlaying = playing});
    if (playing) {
        // A running beat timer means the clicks are already going, and a repeated report must not
        // start them again from beat 0. During a countdown playback may begin a moment early, but
        // the clicks wait for the last tick.
        if (state_.metronomeEnabled() && !state_.abCountdown() && !_beatTimer.isActive()) _startMetronome(state_.metronomeBpm());
    } else {
        pauseClicks();
    }
}

void PlayerController::onEnginePosition(qint64 ms) {
    if (_disposed) return;
    setState({.position = ms});
    _onPositionTick(ms);
}

void PlayerController::onEngineDuration(qint64 ms) {
    if (_disposed) return;
    setState({.duration = ms});
}

void PlayerController::onEngineCompleted(bool completed) {
    // Only the change to true is an end; false merely takes the flag back.
    if (_disposed || !completed) return;
    _onCompleted();
}

void PlayerController::onEngineAbLoopWrapped() {
    if (_disposed || !enginesLoop()) return;
    const AbRange& range = state_.abRange();
    // A wrap reported while a restart is pending, or before playback has been seen below B again,
    // belongs to the pass already dealt with. Without this test it would start a second countdown.
    if (!range.isActive() || _abRestartPending || abWaitsForA_) return;
    _startAbCountdown(*range.a(), true);
}

void PlayerController::onEngineVideoSize(int width, int height) {
    if (_disposed) return;
    // No picture (0 x 0) keeps the last size.
    PlayerState::Changes changes;
    if (width > 0) changes.videoWidth = width;
    if (height > 0) changes.videoHeight = height;
    setState(changes);
}

void PlayerController::onEngineError(const QString& message) {
    // Only local items are opened in the engine, so an error that arrives while another kind is
    // shown does not concern the shown item.
    if (_disposed || !state_.video() || state_.video()->kind != localKind) return;
    itemUnplayable(message);
}

void PlayerController::onEngineFileLoaded() {
    if (_disposed) return;
    // One file that opens ends the run of failures, so itemUnplayable counts from zero again.
    unplayableInARow_ = 0;
}

// --- items that cannot be played ----------------------------------------------------

void PlayerController::setPlayError(const QString& name) {
    // An empty name means no error. While a name is set, play() and togglePlay() do nothing, and
    // startItem clears it for the next item.
    if (playError_ == name) return;
    playError_ = name;
    emit playErrorChanged();
}

void PlayerController::itemUnplayable(const QString& why) {
    // Needs a shown video. The reference points into state_, so the name is taken from it before
    // setState below replaces the state.
    const Video& item = *state_.video();
    const QString name = hasText(item.filePath) ? QFileInfo(*item.filePath).fileName() : item.title;
    qWarning().noquote() << QStringLiteral("[Player] cannot play %1: %2").arg(name, why);
    // Whatever was open before stops: the page shows the message, not the last picture.
    _player->stop();
    cancelBeatTimer();
    if (state_.metronomeEnabled() && services_.metronome) services_.metronome->stopMetronome();
    setState({.isPlaying = false, .position = 0, .duration = 0});
    // The placeholder keeps the error set when neither a file name nor a title is known, because
    // an empty name would mean that all is well.
    setPlayError(name.isEmpty() ? QStringLiteral("?") : name);
    ++unplayableInARow_;
    // In a queue the next item follows after the message, as at an end; a
    // queue with nothing playable stops here instead of going round.
    const std::optional<int> next = _calcNextIndex();
    // With three unplayable items in loop mode all, the failures count 1, 2, 3, and at 3 the test
    // 3 < 3 stops the round. Loop mode one gives the same index again, so the item is not retried.
    if (next && *next != state_.currentIndex() && unplayableInARow_ < state_.queue().size()) unplayableTimer_.start();
}

void PlayerController::skipUnplayable() {
    // An item started during the wait has cleared the error, and then there is nothing to skip.
    if (_disposed || playError_.isEmpty()) return;
    const std::optional<int> next = _calcNextIndex();
    if (next) logFailure(_playAt(*next), this, QStringLiteral("starting the next item"));
}

// --- session and queue ---------------------------------------------------------------

QFuture<void> PlayerController::loadSession(const QVariant& playlistIdValue, qint64 videoId) {
    // Reads the settings one after another, then the queue, and starts the asked-for video. The
    // state stays as it was until all of it is there, so the page does not see half a session.
    if (_disposed) return done();
    std::optional<qint64> playlistId;
    // An undefined or null value, or one that is no number, means that there is no playlist.
    if (playlistIdValue.isValid() && !playlistIdValue.isNull()) {
        bool ok = false;
        const qint64 id = playlistIdValue.toLongLong(&ok);
        if (ok) playlistId = id;
    }
    _playlistId = playlistId;

    struct Settings {
        int restSeconds = 0;
        double volume = settings::defaults::volume;
        LoopMode loopMode = LoopMode::all;
    };
    // Carries the values from step to step; the steps share ownership, because this method has
    // long returned when they run.
    auto read = std::make_shared<Settings>();
    db::AppDatabase* database = services_.database;

    // Each unwrap() makes the chain wait for the future returned by the step before it. A failed
    // read skips the remaining steps and reaches the caller through the returned future.
    return settings_.getResumeEnabled()
        .then(this,
              [this, videoId, playlistId](bool resume) {
                  // Not waited for: a write that fails (a full disk) must not
                  // keep the video from opening. The worker runs them in order.
                  if (resume) {
                      writeSetting(keys::lastPlayedVideoId, QString::number(videoId));
                      writeSetting(keys::lastPlayedPlaylistId, playlistId ? QString::number(*playlistId) : QString());
                  }
                  return settings_.getRestSeconds();
              })
        .unwrap()
        .then(this,
              [this, read](int rest) {
                  read->restSeconds = rest;
                  return settings_.getVolume();
              })
        .unwrap()
        .then(this,
              [database, read](double volume) {
                  // A stored value outside the range (another device, an old build) is clamped.
                  read->volume = std::isfinite(volume) ? std::clamp(volume, 0.0, 100.0) : settings::defaults::volume;
                  return database->getSetting(keys::loopMode);
              })
        .unwrap()
        .then(this,
              [database, read, playlistId, videoId](const std::optional<QString>& loop) {
                  read->loopMode = loopModeFromSetting(loop);
                  // The queue and the index are read in one job, so the index belongs to exactly
                  // this queue.
                  return database->run([playlistId, videoId](SqlConnection& c) {
                      QueueAndIndex out;
                      if (playlistId) {
                          out.queue = playlistQueue(c, *playlistId);
                          const int index = indexOfVideo(out.queue, videoId);
                          if (index >= 0) {
                              out.index = index;
                              return out;
                          }
                      }
                      // Not in the playlist (or no playlist): the video alone, if it exists.
                      if (auto video = c.selectOne<Video>(QStringLiteral("WHERE id = ?"), {videoId})) out.queue = {*video};
                      // A video that no longer exists leaves the queue as read above: the playlist
                      // from its first item, or nothing when there is no playlist.
                      out.index = 0;
                      return out;
                  });
              })
        .unwrap()
        .then(this,
              [this, read](const QueueAndIndex& loaded) -> QFuture<void> {
                  // The page may have closed while the database was read, and _player is null from
                  // then on.
                  if (_disposed) return done();
                  setState({.queue = loaded.queue,
                            .currentIndex = loaded.index,
                            .loopMode = read->loopMode,
                            .restSeconds = read->restSeconds,
                            .volume = read->volume});
                  // The volume is set before the item opens, so that its first sound already has
                  // the stored loudness. A YouTube view gets it later, in onYoutubeReady.
                  _player->setVolume(read->volume);
                  if (loaded.queue.isEmpty()) return done();
                  return _playAt(loaded.index);
              })
        .unwrap();
}

QFuture<void> PlayerController::reloadQueue() {
    if (_disposed || !_playlistId || !state_.video()) return done();
    const qint64 playlistId = *_playlistId;
    return services_.database->run([playlistId](SqlConnection& c) { return playlistQueue(c, playlistId); })
        .then(this, [this](const QList<Video>& queue) {
            if (_disposed) return;
            // The shown item is found again by id, since its place may have changed. If it has
            // left the playlist it stays on screen and the index falls back to 0.
            const int index = state_.video() ? indexOfVideo(queue, state_.video()->id) : -1;
            PlayerState::Changes changes{.queue = queue, .currentIndex = index < 0 ? 0 : index};
            // A rename shows in the top bar: the shown record is replaced too
            // (playback is not touched).
            if (index >= 0) changes.video = queue.at(index);
            setState(changes);
        });
}

QFuture<void> PlayerController::jumpTo(int index) {
    if (_disposed || index < 0 || index >= state_.queue().size()) return done();
    // The shown item is not restarted. Before the first item has started the index is already 0,
    // so the test for a video lets a jump to 0 through.
    if (index == state_.currentIndex() && state_.video()) return done();
    _cancelRest();
    return _playAt(index);
}

QFuture<void> PlayerController::next() {
    if (_disposed) return done();
    // During a rest the next item is already chosen: it starts now, and the index is not advanced
    // a second time.
    if (state_.isResting()) return skipRest();
    _cancelRest();
    const int count = int(state_.queue().size());
    if (count == 0) return done();
    // Wraps whatever the loop mode is: in a queue of three, index 2 leads to 0. The loop mode
    // decides only what follows an end.
    return _playAt((state_.currentIndex() + 1) % count);
}

QFuture<void> PlayerController::previous() {
    if (_disposed) return done();
    _cancelRest();
    const int count = int(state_.queue().size());
    if (count == 0) return done();
    // Going back from the first item leads to the last one, in each loop mode.
    return _playAt(state_.currentIndex() == 0 ? count - 1 : state_.currentIndex() - 1);
}

QFuture<void> PlayerController::skipRest() {
    if (_disposed || !state_.isResting()) return done();
    // Copied before the reset below; without a pending index there is nothing to start and only
    // the rest ends.
    const std::optional<int> index = _pendingNextIndex;
    _restTimer.stop();
    _pendingNextIndex.reset();
    setState({.isResting = false, .restRemaining = 0});
    if (!index) return done();
    const int count = int(state_.queue().size());
    if (count == 0) {
        _pPause();
        return done();
    }
    // The queue may have been reloaded shorter during the rest.
    return _playAt(std::min(*index, count - 1));
}

QFuture<std::optional<VideoState>> PlayerController::_loadVideoState(qint64 videoId) const {
    // An empty result is normal: the item has no state row yet, and startItem then uses defaults.
    return services_.database->run(
        [videoId](SqlConnection& c) { return c.selectOne<VideoState>(QStringLiteral("WHERE video_id = ?"), {videoId}); });
}

QFuture<void> PlayerController::_playAt(int index) {
    if (_disposed || index < 0 || index >= state_.queue().size()) return done();
    // A copy and not a reference, because the queue may be replaced while the reads below are
    // under way.
    const Video item = state_.queue().at(index);
    // What was stored for the item is read before anything on screen changes, so the item appears
    // at once with its own speed, marks and tempo.
    return _loadVideoState(item.id)
        .then(this,
              [this, index, item](const std::optional<VideoState>& row) {
                  if (!_disposed) cancelBeatTimer();
                  return settings_.getRecordingOffset(item.id)
                      .then(this, [this, index, item, row](double offsetX) { return startItem(index, item, row, offsetX); })
                      .unwrap();
              })
        .unwrap();
}

// Puts the item into the state, gives the engine its loop and opens it, in that order: the loop
// and the handling of a missing file both read the state. Marks, countdown and flags of the item
// before are dropped first.
QFuture<void> PlayerController::startItem(int index, const Video& item, const std::optional<VideoState>& row, double offsetX) {
    if (_disposed) return done();
    // A skip still waiting from a failed item would otherwise move on from the item that starts
    // now.
    unplayableTimer_.stop();
    setPlayError(QString());
    const bool metronomeOn = row ? row->metronomeEnabled : false;
    const int bpm = row ? int(row->metronomeBpm) : defaultBpm;
    const qint64 tempoStart = row ? row->metronomeOffsetMs : 0;
    std::optional<qint64> a = row ? row->abStartMs : std::nullopt;
    std::optional<qint64> b = row ? row->abEndMs : std::nullopt;
    if (a && b && *a >= *b) a = b = std::nullopt; // stored marks that cannot repeat
    const bool audioOnly = item.kind == localKind && hasText(item.filePath) && media::isAudioPath(*item.filePath);

    // A countdown of the item shown before belongs to that item: it ends here.
    stopAbCountdownTimers();
    _abRestartPending = false;
    abWaitsForA_ = false;
    engineLoopHeld_ = false;
    // A restart at A that is already queued compares this number when it runs; the step makes it
    // out of date, so it cannot seek within the new item.
    ++abRestartSerial_;
    // So do its clicks when this item's metronome is off.
    if (state_.metronomeEnabled() && !metronomeOn && services_.metronome) services_.metronome->stopMetronome();

    // One change carries the whole item, and it also ends a rest. The position shows A before the
    // first report comes in; onYoutubeReady later seeks to it.
    setState({.video = item,
              .currentIndex = index,
              .position = a.value_or(0),
              .speed = row ? row->lastSpeed : 1.0,
              .mirrored = row ? row->mirrored : false,
              .rotation = row ? int(row->rotation) : 0,
              .abRange = AbRange(a, b),
              .isResting = false,
              .restRemaining = 0,
              .metronomeEnabled = metronomeOn,
              .metronomeBpm = bpm,
              .metronomeBeat = false,
              .metronomeOffsetMs = tempoStart,
              .abCountdown = std::optional<int>{},
              .recordingViewOffsetX = offsetX,
              .isAudioOnly = audioOnly});
    applyEngineLoop(); // before the file opens, so that its first pass already ends at B

    QFuture<void> opened = done();
    if (item.kind == localKind && !(hasText(item.filePath) && QFileInfo(*item.filePath).isFile())) {
        // Gone from the disk (or never had a file): said as for a file that does not open.
        itemUnplayable(QStringLiteral("the file is missing"));
        return done();
    }
    // Held: opened paused, started when the hold ends.
    const bool start = !playbackHeld_;
    if (item.kind == localKind) {
        // Remembers that the item waits only because of the hold. holdPlayback(false) then starts
        // it, and pause() takes the mark back.
        heldStart_ = !start;
        // A is passed as the starting point, so the item opens there instead of showing its
        // beginning and then seeking.
        _player->open(*item.filePath, a && *a >= 1 ? *a : 0, start);
        _player->setSpeed(state_.speed());
    } else if (item.kind == youtubeKind && hasText(item.youtubeId)) {
        // A local item opened before would otherwise go on sounding under the YouTube view.
        _player->pause();
        // Without a view yet nothing can be sought or played; onYoutubeReady does it when the view
        // reports in.
        if (_youtubeBridge) {
            heldStart_ = !start;
            QPointer<YoutubeBridge> bridge = _youtubeBridge;
            opened = bridge->seek(a.value_or(0))
                         .then(this, [this, bridge] { return bridge && !_disposed && !playbackHeld_ ? bridge->play() : done(); })
                         .unwrap();
        }
    }
    // Anything else (a YouTube item without id) is shown but not opened.

    return opened.then(this, [this] {
        if (_disposed || playbackHeld_) return; // the clicks start with the playing the hold lets go
        if (state_.metronomeEnabled() && !state_.abCountdown()) _startMetronome(state_.metronomeBpm());
    });
}

// --- playback ----------------------------------------------------------------------

bool PlayerController::isYoutube() const {
    return state_.video() && state_.video()->kind == youtubeKind;
}

// Being a YouTube item and having a view are separate questions, because the view reports in some
// time after the item is shown.
bool PlayerController::routesToBridge() const {
    return isYoutube() && _youtubeBridge;
}

// Like _pPause and _pSeek, this only passes the command on. The state follows when the engine or
// the view reports back, so isPlaying is not yet changed on return.
QFuture<void> PlayerController::_pPlay() {
    if (routesToBridge()) return _youtubeBridge->play();
    if (_player) _player->play();
    return done();
}

QFuture<void> PlayerController::_pPause() {
    if (routesToBridge()) return _youtubeBridge->pause();
    if (_player) _player->pause();
    return done();
}

QFuture<void> PlayerController::_pSeek(qint64 positionMs) {
    if (routesToBridge()) return _youtubeBridge->seek(positionMs);
    if (_player) _player->seek(positionMs);
    return done();
}

QFuture<void> PlayerController::play() {
    // With an error set no item is open, and a playing one needs no command.
    if (_disposed || state_.isPlaying() || !playError_.isEmpty()) return done();
    return _pPlay();
}

QFuture<void> PlayerController::pause() {
    heldStart_ = false; // asked for while held: it stays paused
    if (_disposed || !state_.isPlaying()) return done();
    return _pPause();
}

void PlayerController::holdPlayback(bool held) {
    if (playbackHeld_ == held) return;
    playbackHeld_ = held;
    // Only an item that was to start during the hold starts now; a player that was paused before
    // it stays paused. The mark is used up here, so a later hold does not start anything twice.
    if (held || !std::exchange(heldStart_, false) || _disposed) return;
    // The engine's report of playing starts the clicks as well.
    if (playError_.isEmpty() && state_.video() && !state_.isPlaying())
        logFailure(_pPlay(), this, QStringLiteral("starting playback"));
}

QFuture<void> PlayerController::togglePlay() {
    if (_disposed) return done();
    // The order decides what the button means: a countdown is ended first, then a rest, and only
    // without either does it switch between play and pause.
    if (state_.abCountdown()) {
        endAbCountdown(); // the player stays paused
        return done();
    }
    if (state_.isResting()) {
        _cancelRest();
        return _playAt(state_.currentIndex()); // the item that has just ended, again
    }
    if (!playError_.isEmpty()) return done(); // nothing is open
    return state_.isPlaying() ? _pPause() : _pPlay();
}

QFuture<void> PlayerController::seekTo(qint64 positionMs) {
    if (_disposed) return done();
    const AbRange& range = state_.abRange();
    // Concerns only an engine that repeats by itself. Elsewhere the seek goes ahead, and the
    // position report at or past B starts the repeat in _onPositionTick.
    if (enginesLoop() && range.isActive() && positionMs >= *range.b()) {
        // The engine's loop does not wrap after a seek past B: going there is
        // reaching B.
        if (!_abRestartPending) _startAbCountdown(*range.a());
        return done();
    }
    return _pSeek(positionMs);
}

// Keeps the jump within the marks, or within the item where a mark is missing. With A at 10000, B
// at 20000 and playback at 18000, +5000 gives 23000 and is cut to 20000, which seekTo treats as
// reaching B; -10000 gives 8000 and is raised to 10000.
QFuture<void> PlayerController::seekRelative(qint64 deltaMs) {
    if (_disposed) return done();
    const AbRange& range = state_.abRange();
    const qint64 lower = range.a().value_or(0);
    std::optional<qint64> upper = range.b();
    // A duration of 0 means that the length is not known yet, and then there is no upper limit.
    if (!upper && state_.duration() >= 1) upper = state_.duration();
    qint64 target = state_.position() + deltaMs;
    if (target < lower) target = lower;
    if (upper && target > *upper) target = *upper;
    return seekTo(target);
}

QFuture<void> PlayerController::seekToStart() {
    if (_disposed) return done();
    return _pSeek(state_.abRange().a().value_or(0));
}

QFuture<void> PlayerController::setSpeed(double speed) {
    if (_disposed) return done();
    const double clamped = std::clamp(speed, minSpeed, maxSpeed);
    QFuture<void> applied = done();
    if (isYoutube()) {
        // The state takes the rate after snapping, so the page shows the speed the view was really
        // given.
        const double rate = snapToYoutubeRate(clamped);
        setState({.speed = rate});
        if (_youtubeBridge) applied = _youtubeBridge->setRate(rate);
    } else {
        setState({.speed = clamped});
        _player->setSpeed(clamped);
    }
    // The speed is stored once the view has taken it; for a local item the future has already
    // finished.
    return applied.then(this, [this] { return _persistVideoState(); }).unwrap();
}

QFuture<void> PlayerController::setVolume(double volume) {
    if (_disposed) return done();
    const double clamped = std::clamp(volume, 0.0, 100.0);
    setState({.volume = clamped});
    QFuture<void> applied = done();
    if (isYoutube()) {
        if (_youtubeBridge) applied = _youtubeBridge->setVolume(clamped);
    } else {
        _player->setVolume(clamped);
    }
    // The volume is one setting for all items, unlike the speed, which belongs to the video's own
    // row.
    return applied.then(this, [this, clamped] { return writeSetting(keys::volume, db::shortestDouble(clamped)); }).unwrap();
}

// Does what setVolume does except for storing: the value lasts for this session unless setVolume
// is called as well.
QFuture<void> PlayerController::setVolumeUnsaved(double volume) {
    if (_disposed) return done();
    const double clamped = std::clamp(volume, 0.0, 100.0);
    setState({.volume = clamped});
    if (isYoutube()) return _youtubeBridge ? _youtubeBridge->setVolume(clamped) : done();
    _player->setVolume(clamped);
    return done();
}

// --- picture, loop, rest, favourite ------------------------------------------------------

QFuture<void> PlayerController::toggleMirror() {
    if (_disposed) return done();
    const bool mirrored = !state_.mirrored();
    setState({.mirrored = mirrored});
    // The push follows the local write. watchWrite turns a failed write into a finished one, so
    // the push is made in that case too.
    return _persistVideoState().then(this, [this, mirrored] {
        if (state_.video() && services_.syncPush) services_.syncPush->pushVideoState(state_.video()->id, {.mirrored = mirrored});
    });
}

QFuture<void> PlayerController::rotateQuarter() {
    if (_disposed) return done();
    // Quarter turns from 0 to 3, so 3 goes on to 0. Adding 4 brings a negative stored value into
    // range: -2 gives -1, then 3.
    const int rotation = ((state_.rotation() + 1) % 4 + 4) % 4;
    setState({.rotation = rotation});
    return _persistVideoState().then(this, [this, rotation] {
        if (state_.video() && services_.syncPush) services_.syncPush->pushVideoState(state_.video()->id, {.rotation = rotation});
    });
}

QFuture<void> PlayerController::setLoopMode(LoopMode mode) {
    if (_disposed) return done();
    setState({.loopMode = mode});
    logFailure(writeSetting(keys::loopMode, loopModeName(mode)), this, QStringLiteral("storing the loop mode"));
    // An active range outranks the loop mode at the end of an item, so the queue could not move on
    // while the marks were kept.
    if (mode == LoopMode::all) {
        // The marks cleared here stay on this device: nothing goes to the cloud.
        clearMarks(false);
    }
    return done();
}

QFuture<void> PlayerController::setRestSeconds(int seconds) {
    if (_disposed) return done();
    setState({.restSeconds = seconds});
    return watchWrite(settings_.setRestSeconds(seconds), QStringLiteral("storing the rest"));
}

QFuture<void> PlayerController::toggleFavorite() {
    if (_disposed || !state_.video()) return done();
    // A copy, because another item may be shown by the time the write has finished.
    const Video shown = *state_.video();
    const bool favorite = !shown.isFavorite;
    // Here the row is written first and the state follows, so a failed write leaves the mark on
    // the page as it was.
    return watchWrite(services_.database
                          ->run([id = shown.id, favorite](SqlConnection& c) {
                              db::VideosCompanion change;
                              change.isFavorite = favorite;
                              change.updatedAt = QDateTime::currentDateTime();
                              c.update(change, QStringLiteral("id = ?"), {id});
                          })
                          .then(this,
                                [this, shown, favorite] {
                                    if (_disposed) return;
                                    const Video copy = shown.copyWith(favorite);
                                    QList<Video> queue = state_.queue();
                                    for (Video& entry : queue)
                                        if (entry.id == copy.id) entry = copy;
                                    PlayerState::Changes changes{.queue = queue};
                                    // Another item may have started meanwhile: only the shown one is replaced.
                                    if (state_.video() && state_.video()->id == copy.id) changes.video = copy;
                                    setState(changes);
                                    if (services_.syncPush) services_.syncPush->pushVideoFavorite(copy, favorite);
                                }),
                      QStringLiteral("storing the favourite"));
}

// --- persistence and hand-offs ---------------------------------------------------------

QFuture<void> PlayerController::writeSetting(const QString& key, const QString& value) {
    return watchWrite(services_.database->setSetting(key, value), QStringLiteral("storing %1").arg(key));
}

// Reports a failed write to the log and to the user, and returns a future that finishes normally
// either way. Steps chained to it therefore also run after a failure.
QFuture<void> PlayerController::watchWrite(QFuture<void> write, const QString& what) {
    auto failed = [this, what](const QString& error) {
        qWarning().noquote() << QStringLiteral("[Player] %1 failed: %2").arg(what, error);
        // One message stands for a whole run of failures; the next write that succeeds allows a
        // new one. After disposal only the log is written.
        if (_disposed || saveFailureShown_) return;
        saveFailureShown_ = true;
        emit saveFailed(QStringLiteral("保存できませんでした"));
    };
    return write.then(this, [this] { saveFailureShown_ = false; })
        .onFailed(this, [failed](const std::exception& e) { failed(QString::fromLocal8Bit(e.what())); })
        .onFailed(this, [failed] { failed(QStringLiteral("unknown error")); });
}

QFuture<void> PlayerController::_persistVideoState() {
    // The values are copied into the row now, so a change made while the write waits does not
    // alter it. The metronome's columns are not set here; _persistMetronome writes those.
    if (!state_.video()) return done();
    db::VideoStatesCompanion row;
    row.videoId = state_.video()->id;
    row.mirrored = state_.mirrored();
    row.rotation = qint64(state_.rotation());
    row.lastSpeed = state_.speed();
    row.lastPositionMs = state_.position();
    row.abStartMs = state_.abRange().a();
    row.abEndMs = state_.abRange().b();
    return watchWrite(services_.database->run([row](SqlConnection& c) { writeStateOfExistingVideo(c, row); }),
                      QStringLiteral("storing the video state"));
}

// Apart from _persistVideoState, so that a tempo change does not also store the position and the
// marks of that moment.
QFuture<void> PlayerController::_persistMetronome() {
    if (!state_.video()) return done();
    db::VideoStatesCompanion row;
    row.videoId = state_.video()->id;
    row.metronomeEnabled = state_.metronomeEnabled();
    row.metronomeBpm = qint64(state_.metronomeBpm());
    row.metronomeOffsetMs = state_.metronomeOffsetMs();
    return watchWrite(services_.database->run([row](SqlConnection& c) { writeStateOfExistingVideo(c, row); }),
                      QStringLiteral("storing the metronome"));
}

void PlayerController::_pushAb() {
    if (!state_.video() || !services_.syncPush) return;
    // Both marks go out together as they stand, so an unset one is handed on as unset.
    services_.syncPush->pushAbRange(state_.video()->id, state_.abRange().a(), state_.abRange().b());
}

void PlayerController::_pushMetronome() {
    if (!state_.video() || !services_.syncPush) return;
    services_.syncPush->pushVideoState(state_.video()->id, {.metronomeEnabled = state_.metronomeEnabled(),
                                                            .metronomeBpm = state_.metronomeBpm(),
                                                            .metronomeOffsetMs = state_.metronomeOffsetMs()});
}

// --- end of an item and rests -------------------------------------------------------------

void PlayerController::_onCompleted() {
    // With an active range the A-B repeat decides what plays: an item that
    // ends inside it (B past its end) goes on at A.
    if (state_.abRange().isActive()) {
        // The end may be reported after B has already begun a restart, and one restart is enough.
        if (!_abRestartPending) _startAbCountdown(*state_.abRange().a());
        return;
    }
    const std::optional<int> next = _calcNextIndex();
    if (!next) {
        // Nothing follows in loop mode none after the last item, or with an empty queue.
        _pPause();
        return;
    }
    if (state_.restSeconds() < 1) {
        logFailure(_playAt(*next), this, QStringLiteral("starting the next item"));
        return;
    }
    _startRest(*next);
}

// With three items at index 2, loop mode all gives 0, one gives 2 and none gives nothing. In a
// queue of one, all gives the same item again.
std::optional<int> PlayerController::_calcNextIndex() const {
    const int count = int(state_.queue().size());
    if (count == 0) return std::nullopt;
    const int current = state_.currentIndex();
    switch (state_.loopMode()) {
    case LoopMode::all:
        return (current + 1) % count;
    case LoopMode::one:
        return current;
    case LoopMode::none:
        if (current + 1 < count) return current + 1;
        return std::nullopt;
    }
    return std::nullopt;
}

void PlayerController::_startRest(int index) {
    // Kept apart from the current index, which goes on naming the item that has ended until the
    // next one starts. togglePlay uses that to play the ended item again.
    _pendingNextIndex = index;
    restTarget_ = index;
    restCount_ = state_.restSeconds();
    setState({.isResting = true, .restRemaining = restCount_});
    _restTimer.start(); // (re)starts: at most one rest runs
}

void PlayerController::onRestTick() {
    // A rest of 3 shows 3 at once, then 2 and 1, and the third tick starts the next item without
    // showing 0.
    --restCount_;
    if (restCount_ > 0) {
        if (!_disposed) setState({.restRemaining = restCount_});
        return;
    }
    _restTimer.stop();
    if (_disposed) return;
    const int index = _pendingNextIndex.value_or(restTarget_);
    _pendingNextIndex.reset();
    // The queue may have been reloaded shorter during the rest: its last item
    // follows, and with nothing left the rest ends and the player stays paused.
    const int count = int(state_.queue().size());
    if (count == 0) {
        setState({.isResting = false, .restRemaining = 0});
        _pPause();
        return;
    }
    // isResting stays true until startItem replaces it together with the item, so no idle moment
    // shows while the item's row is read.
    logFailure(_playAt(std::min(index, count - 1)), this, QStringLiteral("starting the next item"));
}

// Only ends the rest; whoever calls it decides what plays next, if anything.
void PlayerController::_cancelRest() {
    _restTimer.stop();
    _pendingNextIndex.reset();
    setState({.isResting = false, .restRemaining = 0});
}

// --- A-B repeat ----------------------------------------------------------------------------

QFuture<void> PlayerController::markAbStart() {
    if (_disposed) return done();
    // A may land at or after B. Both marks are then kept, but the range is not active, and
    // applyEngineLoop takes the loop away.
    setState({.abRange = state_.abRange().copyWith(state_.position())});
    applyEngineLoop();
    return _persistVideoState().then(this, [this] { _pushAb(); });
}

QFuture<void> PlayerController::markAbEnd() {
    return markB(true);
}

QFuture<void> PlayerController::markAbEndForSettling() {
    // For a caller that makes its own pause first: B is set, yet the seek back to A is left to
    // that caller. Until a position below B has been reported, no restart begins.
    return markB(false);
}

QFuture<void> PlayerController::markB(bool repeatNow) {
    if (_disposed) return done();
    AbRange range = state_.abRange().copyWith(std::nullopt, state_.position());
    if (range.a() && range.b()) {
        // Marks set in the wrong order are exchanged: with A at 8000 and B marked at 5000, the
        // range becomes 5000 to 8000.
        if (*range.b() < *range.a()) range = AbRange(range.b(), range.a());
        // Returns before the state is touched, so the earlier marks stay in force.
        if (*range.b() - *range.a() < shortestAbRangeMs) return done(); // too short: nothing changes
    }
    setState({.abRange = range});
    if (range.isActive() && state_.position() >= *range.b()) {
        // B lies where playback stands or was a moment ago, and the engine
        // would wrap at once: a paused one too, as soon as it decodes the
        // frame after B. The engine gets B only once playback is before B
        // again: after the seek to A made here, after the one the caller
        // makes when its pause is over, or after the user's own seek.
        engineLoopHeld_ = true;
        // With the hold set this removes the engine's loop. It comes back when playbackRestarted
        // reports a position before B.
        applyEngineLoop();
        if (state_.isPlaying()) {
            // Reports already on their way lie past B.
            abWaitsForA_ = true;
            if (repeatNow) issueAbRestart(*range.a());
        }
    } else {
        // Marks swapped (playback stands at the new A): nothing is past B.
        engineLoopHeld_ = false;
        applyEngineLoop();
    }
    return _persistVideoState().then(this, [this] { _pushAb(); });
}

QFuture<void> PlayerController::clearAb() {
    if (_disposed) return done();
    clearMarks(true);
    return done();
}

void PlayerController::clearMarks(bool handOn) {
    // Ends a countdown too; a player it paused stays paused.
    haltAbCountdown();
    abWaitsForA_ = false;
    engineLoopHeld_ = false;
    // The marks are replaced by an empty range, because copyWith cannot remove one. The state has
    // to change before applyEngineLoop, which reads it.
    setState({.abRange = AbRange(), .abCountdown = std::optional<int>{}});
    applyEngineLoop();
    logFailure(_persistVideoState(), this, QStringLiteral("storing the video state"));
    if (handOn) _pushAb();
}

// True when the engine itself jumps from B to A. Where it is false, for YouTube items or an engine
// without that ability, the position reports drive the repeat.
bool PlayerController::enginesLoop() const {
    return _player && _player->handlesAbLoop() && state_.video() && !isYoutube();
}

void PlayerController::applyEngineLoop() {
    if (!_player || !_player->handlesAbLoop()) return;
    const AbRange& range = state_.abRange();
    // The engine's loop is derived afresh from the state, the shown item and the hold. A change to
    // any of these has to be followed by a call here, or the engine goes on with the old range.
    if (enginesLoop() && range.isActive() && !engineLoopHeld_) {
        _player->setAbLoop(range.a(), range.b());
    } else {
        _player->setAbLoop(std::nullopt, std::nullopt);
    }
}

void PlayerController::_onPositionTick(qint64 positionMs) {
    const AbRange& range = state_.abRange();
    if (!range.isActive()) return;
    if (positionMs < *range.b()) {
        // A position before B shows that the seek back has landed, so the next arrival at B counts
        // again.
        abWaitsForA_ = false;
        return;
    }
    // The engine's loop wraps at B itself, unless B is held back from it:
    // playback started at a B marked while paused reaches B here.
    if (enginesLoop() && !engineLoopHeld_) return;
    if (!_abRestartPending && !abWaitsForA_) _startAbCountdown(*range.a());
}

// Starts the way back to A: with a countdown when a rest is set, otherwise at once. `wrapped`
// means that the engine has already jumped to A by itself. _abRestartPending keeps reports that
// arrive meanwhile from starting a second one.
void PlayerController::_startAbCountdown(qint64 aMs, bool wrapped) {
    _abRestartPending = true;
    // The queued restart below carries this number and gives up if it has changed by the time it
    // runs.
    const quint64 serial = ++abRestartSerial_;
    const int seconds = state_.restSeconds();
    if (seconds > 0) {
        // Paused at A with A already sought (the engine's loop is there, yet
        // an exact seek while paused lets the unpause start the picture at
        // once): the countdown only unpauses, a frame period before its end.
        _pPause();
        // Stopped here at once, as the engine's own report of the pause comes later.
        pauseClicks();
        // Reports from before the seek still lie at or past B and have to be ignored.
        abWaitsForA_ = true;
        _pSeek(aMs);
        abCount_ = seconds;
        abTarget_ = aMs;
        setState({.metronomeBeat = false, .abCountdown = std::optional<int>(seconds)});
        _abCountdownTimer.start(); // (re)starts: at most one countdown runs
        abStartedAhead_ = false;
        // The early start is measured back from the end: 3 ticks of 1000 ms and a lead of 30 ms
        // start it after 2970 ms.
        const qint64 toEndMs = qint64(seconds) * qint64(_abCountdownTimer.interval());
        const qint64 aheadMs = abStartAheadMs();
        if (aheadMs > 0)
            abStartAheadTimer_.start(int(toEndMs - aheadMs));
        else
            abStartAheadTimer_.stop();
        return;
    }
    cancelBeatTimer();
    setState({.abCountdown = std::optional<int>{}});
    if (wrapped) {
        // Playback goes on at A inside the engine: the beat starts again with it.
        _abRestartPending = false;
        if (state_.metronomeEnabled()) _startMetronome(state_.metronomeBpm());
        return;
    }
    // Keeps playback from running on past B until the queued restart seeks back.
    if (!enginesLoop()) _pPause();
    // No countdown: restart in a later turn. Reports still at or past B that
    // arrive before the seek to A has landed do not start a second one.
    QTimer::singleShot(0, this, [this, aMs, serial] {
        // Another item, cleared marks or a newer restart has changed the number, and this one is
        // then void.
        if (_disposed || serial != abRestartSerial_) return;
        _abRestartPending = false;
        abWaitsForA_ = true;
        issueAbRestart(aMs);
    });
}

void PlayerController::onAbCountdownTick() {
    --abCount_;
    if (_disposed) {
        stopAbCountdownTimers();
        return;
    }
    if (abCount_ > 0) {
        setState({.abCountdown = std::optional<int>(abCount_)});
        return;
    }
    // Read before the timers are stopped, because stopping them resets the flag.
    const bool playing = abStartedAhead_;
    stopAbCountdownTimers();
    // Cleared before playback resumes, so that the next arrival at B can start a new round.
    _abRestartPending = false;
    setState({.abCountdown = std::optional<int>{}});
    // A was sought when the countdown began; playback may already run from
    // it (unpaused a frame ahead).
    QFuture<void> restarted = (playing ? done() : _pPlay()).then(this, [this] {
        if (!_disposed && state_.metronomeEnabled()) _startMetronome(state_.metronomeBpm());
    });
    logFailure(restarted, this, QStringLiteral("playing on at A"));
}

void PlayerController::issueAbRestart(qint64 aMs) {
    // Seek, play and clicks follow one another, each waiting for the one before, so that the beat
    // starts with the playback from A. Callers set abWaitsForA_ first, so late reports past B
    // start nothing.
    QFuture<void> restarted =
        _pSeek(aMs).then(this, [this] { return _disposed ? done() : _pPlay(); }).unwrap().then(this, [this] {
            if (!_disposed && state_.metronomeEnabled()) _startMetronome(state_.metronomeBpm());
        });
    logFailure(restarted, this, QStringLiteral("restarting at A"));
}

void PlayerController::endAbCountdown() {
    haltAbCountdown();
    // The empty value is given explicitly to remove the countdown from the state; a field left out
    // of the change keeps its old value.
    setState({.abCountdown = std::optional<int>{}});
}

void PlayerController::haltAbCountdown() {
    // The player stays paused, also when it was unpaused ahead of the end;
    // a restart still pending is dropped.
    if (abStartedAhead_) _pPause();
    stopAbCountdownTimers();
    _abRestartPending = false;
    // Invalidates a restart that is already queued: clearing _abRestartPending alone would not
    // stop it.
    ++abRestartSerial_;
}

// Stops both timers together: the early start left running without its countdown would have
// nothing to precede.
void PlayerController::stopAbCountdownTimers() {
    _abCountdownTimer.stop();
    abStartAheadTimer_.stop();
    abStartedAhead_ = false;
}

qint64 PlayerController::abStartAheadMs() const {
    // After an unpause the frame on screen (A) stays one frame period at the
    // speed; the next one is the picture moving. A few ms less, so that it
    // never comes before the end. Only where the frame rate is known (not for
    // the YouTube view), and at most half the last tick.
    constexpr double marginMs = 3.0;
    if (routesToBridge() || !_player) return 0;
    const double fps = _player->frameRate();
    // The engine's own speed comes first, as it decides how long the frame really stays; the
    // state's value stands in when the engine gives none.
    const double speed = _player->speed() > 0 ? _player->speed() : state_.speed();
    if (fps <= 0 || speed <= 0) return 0;
    // At 25 frames per second and speed 0.5 a frame lasts 1000 / 25 / 0.5 = 80 ms, which gives 77.
    // At 400 frames and speed 1 it lasts 2.5 ms, the result is negative, and the clamp makes it 0:
    // no early start.
    const double aheadMs = 1000.0 / fps / speed - marginMs;
    const double limitMs = double(_abCountdownTimer.interval()) / 2.0;
    return qint64(std::floor(std::clamp(aheadMs, 0.0, limitMs)));
}

// --- metronome ------------------------------------------------------------------------------

qint64 PlayerController::beatIntervalUs(int bpm) {
    // 0 stands for no beat, and it also keeps a tempo of 0 out of the division. 120 gives 500000
    // microseconds, and 90 gives 666667 after rounding.
    if (bpm < 1) return 0;
    return std::llround(60000000.0 / double(bpm));
}

qint64 PlayerController::nowUs() const {
    return clock_.nsecsElapsed() / 1000;
}

// Starts the sound and the visual beat together, both from the first beat. The sound needs the
// service, but the visual beat runs without it.
void PlayerController::_startMetronome(int bpm) {
    if (services_.metronome) {
        const MetronomeSound sound = services_.uiSettings ? services_.uiSettings->metronomeSound() : MetronomeSound::mechanical;
        const double clickVolume = std::clamp(state_.volume() / 100.0, 0.0, 1.0) * clickVolumeScale;
        services_.metronome->startMetronome(bpm, sound, clickVolume);
    }
    _startVisualBeatTimer(bpm);
}

// Stops the sound whatever the state says. setMetronomeEnabled has already set the state to off
// when it calls this, so the test in pauseClicks would skip the stop.
void PlayerController::_stopMetronome() {
    cancelBeatTimer();
    if (services_.metronome) services_.metronome->stopMetronome();
}

// For a pause in playback: the metronome stays enabled in the state, and so the clicks come back
// with the next report of playing.
void PlayerController::pauseClicks() {
    cancelBeatTimer();
    if (state_.metronomeEnabled() && services_.metronome) services_.metronome->stopMetronome();
}

void PlayerController::cancelBeatTimer() {
    _beatTimer.stop();
}

void PlayerController::_startVisualBeatTimer(int bpm) {
    cancelBeatTimer();
    // All later beats are measured from this moment. Beat 0 shows at once, which is why scheduling
    // begins with index 1.
    _beatStartedAt = nowUs();
    _beatIndex = 0;
    _emitMetronomeBeatVisual();
    _beatIndex = 1;
    _scheduleNextVisualBeat(bpm);
}

void PlayerController::_scheduleNextVisualBeat(int bpm) {
    if (!_beatStartedAt) return;
    const qint64 interval = beatIntervalUs(bpm);
    if (interval <= 0) return; // a stored tempo below 1 has no beat to show
    // Beat k falls at start + k * interval: a late timer does not shift the
    // ones after it. Its visual flips early by the time a frame takes to
    // reach the screen (at most half a beat, and never more than 50 ms).
    const qint64 lead =
        services_.visualBeatLeadUs ? std::clamp<qint64>(services_.visualBeatLeadUs(), 0, std::min<qint64>(interval / 2, 50'000)) : 0;
    // At 120 beats a minute, beat 3 with a lead of 16000 and 1010000 elapsed waits 1500000 - 16000
    // - 1010000 = 474000 microseconds, so 474 ms.
    qint64 waitUs = qint64(_beatIndex) * interval - lead - (nowUs() - *_beatStartedAt);
    // A beat that is overdue comes at once, and the series catches up with its own times.
    if (waitUs < 1) waitUs = 0;
    beatBpm_ = bpm;
    // Rounded up to whole milliseconds, so that the timer does not fire before the moment worked
    // out above.
    _beatTimer.start(std::chrono::milliseconds((waitUs + 999) / 1000));
}

void PlayerController::_emitMetronomeBeatVisual() {
    if (_disposed || state_.abCountdown()) return;
    // The value flips with each beat, so it is the change that marks a beat and not true or false.
    setState({.metronomeBeat = !state_.metronomeBeat()});
}

QFuture<void> PlayerController::setMetronomeEnabled(bool enabled) {
    if (_disposed) return done();
    setState({.metronomeEnabled = enabled});
    // Switched on during a countdown, the metronome is only noted in the state; the end of the
    // countdown starts it.
    if (enabled && !state_.abCountdown()) {
        _startMetronome(state_.metronomeBpm());
    } else {
        _stopMetronome();
    }
    logFailure(_persistMetronome(), this, QStringLiteral("storing the metronome"));
    _pushMetronome();
    return done();
}

QFuture<void> PlayerController::setMetronomeBpm(int bpm) {
    if (_disposed) return done();
    const int clamped = std::clamp(bpm, minBpm, maxBpm);
    setState({.metronomeBpm = clamped});
    if (state_.metronomeEnabled() && !state_.abCountdown()) {
        // The sound is told only the new tempo, without being started again.
        if (services_.metronome) services_.metronome->setMetronomeBpm(clamped);
        _startVisualBeatTimer(clamped); // the visual series starts again from now
    }
    logFailure(_persistMetronome(), this, QStringLiteral("storing the metronome"));
    _pushMetronome();
    return done();
}

QFuture<void> PlayerController::setMetronomeOffsetMs(qint64 offsetMs) {
    if (_disposed) return done();
    setState({.metronomeOffsetMs = std::clamp(offsetMs, qint64(0), maxMetronomeOffsetMs)});
    // Stored but not pushed by itself: the offset goes out with the next push of the metronome's
    // values.
    return _persistMetronome();
}

QFuture<void> PlayerController::beginTapSync() {
    if (_disposed) return done();
    // Taps of an earlier attempt would spoil the mean, so a new one starts with an empty list and
    // at the beginning of the item.
    _tapTimes.clear();
    return _pSeek(0).then(this, [this] { return _disposed ? done() : _pPlay(); }).unwrap();
}

int PlayerController::recordTapSync() {
    // Taps are kept as positions in the item and not as clock time, so the tempo found is that of
    // the item at normal speed, whatever speed it plays at. The position is the last one reported.
    _tapTimes.append(state_.position());
    return int(_tapTimes.size());
}

QVariant PlayerController::finalizeTapSync() {
    // Equal first and last taps would give a mean interval of 0, by which the tempo is divided
    // below.
    if (_tapTimes.size() < 2 || _tapTimes.first() == _tapTimes.last()) {
        // No tempo can be derived (one tap, or taps that did not move apart).
        _tapTimes.clear();
        return {};
    }
    const qint64 first = _tapTimes.first();
    // Taps at 1000, 1500, 2010 and 2500 give (2500 - 1000) / 3 = 500 ms, hence 60000 / 500 = 120
    // beats. The taps between count only by their number, so one uneven tap in the middle does not
    // matter.
    const double meanInterval = double(_tapTimes.last() - first) / double(_tapTimes.size() - 1);
    const int bpm = int(std::clamp<long long>(std::llround(60000.0 / meanInterval), minBpm, maxBpm));
    _tapTimes.clear();
    // The tempo start first: the tempo's hand-off then carries both.
    setMetronomeOffsetMs(first);
    setMetronomeBpm(bpm);
    return QVariant::fromValue(TapSyncResult{bpm, first});
}

void PlayerController::cancelTapSync() {
    _tapTimes.clear();
}

QVariantList PlayerController::tapSyncRecord() const {
    QVariantList out;
    for (qint64 t : _tapTimes)
        out.append(t);
    return out;
}

// --- YouTube view ---------------------------------------------------------------------------

QFuture<void> PlayerController::onYoutubeReady(YoutubeBridge* bridge, qint64 durationMs) {
    // The view may report in after the user has moved on to a local item, and its bridge must not
    // be taken over then.
    if (_disposed || !isYoutube()) return done();
    _youtubeBridge = bridge;
    if (durationMs > 0) {
        setState({.duration = durationMs});
        const Video& shown = *state_.video();
        // Fills in a missing length only; one already stored is not replaced.
        if (!shown.durationMs || *shown.durationMs == 0) {
            // The row learns the length; the record in the state keeps its old value.
            logFailure(services_.database->run([id = shown.id, durationMs](SqlConnection& c) {
                db::VideosCompanion change;
                change.durationMs = std::optional<qint64>(durationMs);
                c.update(change, QStringLiteral("id = ?"), {id});
            }),
                       this, QStringLiteral("storing the YouTube length"));
        }
    }
    if (!bridge) return done();
    // The view can be closed between two steps, so the steps below ask the guarded pointer again
    // before they use the bridge.
    QPointer<YoutubeBridge> guarded = bridge;
    auto alive = [this, guarded] { return guarded && !_disposed; };
    // Rate, volume and position are set before play, so that playback begins as the state
    // describes it. The position is A when the item has one, since startItem put it there.
    return bridge->setRate(snapToYoutubeRate(state_.speed()))
        .then(this, [this, guarded, alive] { return alive() ? guarded->setVolume(state_.volume()) : done(); })
        .unwrap()
        .then(this,
              [this, guarded, alive] { return alive() && state_.position() > 0 ? guarded->seek(state_.position()) : done(); })
        .unwrap()
        .then(this, [guarded, alive] { return alive() ? guarded->play() : done(); })
        .unwrap();
}

void PlayerController::onYoutubeTick(qint64 positionMs, bool playing, bool contentActive) {
    if (_disposed || !isYoutube()) return;
    // Worked out before setState below overwrites the values it compares with. Clicks follow the
    // content only: they stop when an advertisement begins, though the view still reports playing.
    const bool wasEffectivelyPlaying = state_.isPlaying() && state_.ytContentActive();
    const bool effectivelyPlaying = playing && contentActive;
    if (wasEffectivelyPlaying != effectivelyPlaying) {
        if (effectivelyPlaying) {
            if (state_.metronomeEnabled() && !state_.abCountdown() && !_beatTimer.isActive())
                _startMetronome(state_.metronomeBpm());
        } else {
            pauseClicks();
        }
    }
    setState({.isPlaying = playing, .position = positionMs, .ytContentActive = contentActive});
    // An advertisement does not move the A-B repeat.
    if (contentActive) _onPositionTick(positionMs);
}

void PlayerController::onYoutubeEnded() {
    if (_disposed || !isYoutube()) return;
    // From here a YouTube item ends like a local one, with the same repeat, rest and loop mode.
    _onCompleted();
}

void PlayerController::detachYoutubeBridge(YoutubeBridge* bridge) {
    // A view that closes late may no longer be the current one, and the bridge of its successor
    // has to stay.
    if (_youtubeBridge == bridge) _youtubeBridge = nullptr;
}

} // namespace tavlo::player
