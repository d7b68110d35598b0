#include "camera_pip_controller.h"

#include "camera_recorder_notifier.h"

#include "features/player/controller/player_controller.h"
#include "features/player/engine/mpv_engine.h"
#include "features/player/engine/mpv_loop_engine.h"
#include "features/settings/providers/ui_settings.h"

#include <QDebug>

#include <algorithm>
#include <cstdlib>

namespace tavlo::camera {

namespace {

/// Beyond this difference from the lesson the take player is re-seeked.
constexpr qint64 syncToleranceMs = 300;

/// How long opening a take's file and a seek are taken to last (wall-clock
/// ms) until the first of each has been seen, and the most either is taken
/// to last.
constexpr qint64 initialOpenLeadMs = 250;
constexpr qint64 initialSeekLeadMs = 120;
constexpr qint64 maxLeadMs = 2000;

/// A take that lands further than this from the lesson is put right once.
constexpr qint64 landingToleranceMs = 100;

/// How long ahead (wall-clock ms, scaled by the lesson's speed) a take the
/// lesson is coming to is opened, paused at its start, so that entering it
/// only starts it: more than an opening takes on a loaded machine.
constexpr qint64 comingTakeAheadMs = 2500;

/// A take parked this near its start counts as there.
constexpr qint64 parkedToleranceMs = 40;

/// How far past the lesson's B the take player's own loop goes before it
/// wraps by itself: the take may run that much ahead of the lesson (it plays
/// at normal speed), and the lesson's own wrap brings it back to A first.
constexpr qint64 takeLoopBeyondBMs = 1000;

/// A loop shorter than this is not kept by the take player.
constexpr qint64 minTakeLoopMs = 400;

std::optional<qint64> idOf(const std::optional<RecordingChunk>& take) {
    return take ? std::optional<qint64>(take->id) : std::nullopt;
}

} // namespace

// --- services --------------------------------------------------------------------------------

CameraPipServices::CameraPipServices(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {}

player::PlaybackEngine* CameraPipServices::makeTakePlayer() const {
    if (parts_.takePlayerFactory) return parts_.takePlayerFactory();
    player::MpvEngine::Options options;
    options.videoOutput = true;
    options.audioOutput = false; // takes carry no sound
    options.extraOptions = {{"hwdec", "auto-safe"}, {"mute", "yes"}};
    // With the lesson's A-B repeat over a take, a second player waits on the
    // take's A, so that the repeat does not wait for a seek.
    return new player::MpvLoopEngine(options);
}

// --- controller ------------------------------------------------------------------------------

CameraPipController::CameraPipController(QObject* parent)
    : QObject(parent), openLeadMs_(initialOpenLeadMs), seekLeadMs_(initialSeekLeadMs) {
    updateLook();
}

CameraPipController::~CameraPipController() {
    for (const auto& c : std::as_const(connections_))
        disconnect(c);
    disconnect(takesConnection_);
    if (liveSinkFedBy_) liveSinkFedBy_->detachPreview(liveSink_);
    // The take player goes with the box; the camera stays open.
    dropTakePlayer();
}

void CameraPipController::setLiveSink(QObject* sink) {
    if (sink == liveSink_) return;
    if (liveSinkFedBy_) liveSinkFedBy_->detachPreview(liveSink_);
    liveSinkFedBy_ = nullptr;
    liveSink_ = sink;
    feedLiveSink();
    emit liveSinkChanged();
}

void CameraPipController::feedLiveSink() {
    CameraRecorderNotifier* recorder = liveSink_ && liveShown() && services_ ? services_->recorder() : nullptr;
    if (recorder == liveSinkFedBy_) return;
    if (liveSinkFedBy_) liveSinkFedBy_->detachPreview(liveSink_);
    liveSinkFedBy_ = recorder;
    if (recorder) recorder->attachPreview(liveSink_);
}

void CameraPipController::setServices(CameraPipServices* services) {
    if (services == services_) return;
    services_ = services;
    follow();
    emit servicesChanged();
    emit takeMirroredChanged();
}

void CameraPipController::setPlayer(player::PlayerController* player) {
    if (player == player_) return;
    player_ = player;
    follow();
    emit playerChanged();
}

void CameraPipController::follow() {
    for (const auto& c : std::as_const(connections_))
        disconnect(c);
    connections_.clear();
    if (services_ && services_->recorder())
        connections_ << connect(services_->recorder(), &CameraRecorderNotifier::stateChanged, this, [this] {
            updateLook();
            syncNow();
            emit changed(); // the countdown's number, the error text
        });
    if (services_ && services_->recorder())
        connections_ << connect(services_->recorder(), &CameraRecorderNotifier::previewChanged, this,
                                &CameraPipController::updateLook);
    if (services_ && services_->parts().uiSettings)
        connections_ << connect(services_->parts().uiSettings, &settings::UiSettings::pipPlaybackMirrorChanged, this,
                                &CameraPipController::takeMirroredChanged);
    if (player_) {
        connections_ << connect(player_, &player::PlayerController::stateChanged, this, [this] {
            if (!player_) return;
            followTakes(player_->state().video() ? std::optional<qint64>(player_->state().video()->id) : std::nullopt);
            syncToVideo(player_->state());
        });
        connections_ << connect(player_, &QObject::destroyed, this, [this] { followTakes(std::nullopt); });
    }
    followTakes(player_ && player_->state().video() ? std::optional<qint64>(player_->state().video()->id) : std::nullopt);
    updateLook();
    syncNow();
}

void CameraPipController::followTakes(std::optional<qint64> videoId) {
    if (videoId == followedVideoId_ && (takesConnection_ || !videoId)) return;
    disconnect(takesConnection_);
    takesConnection_ = {};
    followedVideoId_ = videoId;
    if (RecordingChunksNotifier* takes = videoId ? takesOf(*videoId) : nullptr)
        takesConnection_ = connect(takes, &RecordingChunksNotifier::chunksChanged, this, [this] {
            if (RecordingChunksNotifier* list = followedVideoId_ ? takesOf(*followedVideoId_) : nullptr) {
                // A deleted take is no longer held back once it has left the list.
                QSet<qint64> still;
                for (const RecordingChunk& c : list->chunks())
                    if (deleting_.contains(c.id)) still.insert(c.id);
                deleting_ = still;
            }
            syncNow();
        });
}

RecordingChunksNotifier* CameraPipController::takesOf(qint64 videoId) const {
    return services_ && services_->chunks() ? services_->chunks()->forVideo(videoId) : nullptr;
}

void CameraPipController::syncNow() {
    if (player_) syncToVideo(player_->state());
}

void CameraPipController::syncToVideo(const player::PlayerState& state) {
    if (!state.video()) return;
    const qint64 videoId = state.video()->id;
    RecordingChunksNotifier* takes = takesOf(videoId);
    const qint64 p = state.position();
    const bool recording = services_ && services_->recorder() && services_->recorder()->isRecording();

    std::optional<RecordingChunk> target;
    if (!recording && takes) {
        QList<RecordingChunk> shown = takes->chunks();
        shown.removeIf([this](const RecordingChunk& c) { return deleting_.contains(c.id); });
        target = findChunkAt(shown, p);
    }

    bool rebuild = false;
    if (currentVideoId_ != videoId) {
        currentVideoId_ = videoId;
        rebuild = true;
    }
    if (idOf(target) != idOf(currentTake_)) {
        currentTake_ = target;
        rebuild = true;
    } else if (target) {
        currentTake_ = target; // the same take, perhaps cut shorter
    }

    if (!target) {
        heldUntilLessonLeaves_.reset();
        if (takePlayer_ && takePlayer_->isPlaying()) takePlayer_->pause();
        // A take player made here is handed to the box's picture, which
        // gives it what it needs to open its file.
        if (!recording && takes && parkComing(state, takes->chunks())) rebuild = true;
    } else {
        const qint64 expected = p - target->videoStartMs;
        const bool playing = state.isPlaying();
        if (target->filePath != loadedPath_) {
            if (ensureTakePlayer()) {
                // Opened playing when the lesson plays: it moves from the start.
                loadTake(*target, state);
                position(expected, playing, state.speed(), target->filePath);
            }
            rebuild = true;
        } else if (takePlayer_) {
            followLoop(*target, state);
            // (While a positioning is under way, the position is its target.)
            const bool off = std::llabs(takePlayer_->position() - expected) > syncToleranceMs;
            // Back at the loop's A (the lesson's A-B repeat): the player
            // waiting there takes over at once, also from a seek under way
            // (which then lands on the other player, out of sight).
            // It waits there, paused, until the lesson moves on from where
            // it stands now: the lesson's own player may start a while after
            // it came back to A (once the one it took over from is silent),
            // and a take started at once would run that far ahead.
            bool jumped = false;
            if (off && takeLoop_ && std::llabs(expected - takeLoop_->first) <= syncToleranceMs &&
                takePlayer_->jumpToLoopStart(false)) {
                jumped = true;
                positioning_ = false;
                correcting_ = false;
                if (playing) heldUntilLessonLeaves_ = p;
            }
            if (!jumped && off && !positioning_) position(expected, playing, state.speed());
            if (heldUntilLessonLeaves_ && (!playing || p != *heldUntilLessonLeaves_)) heldUntilLessonLeaves_.reset();
            if (playing && !heldUntilLessonLeaves_ && !takePlayer_->isPlaying())
                takePlayer_->play();
            else if (!playing && takePlayer_->isPlaying())
                takePlayer_->pause();
        }
    }
    const PipLook before = look_;
    updateLook();
    if (rebuild && look_ == before) emit changed();
}

bool CameraPipController::ensureTakePlayer() {
    if (!takePlayer_ && services_) {
        takePlayer_.reset(services_->makeTakePlayer());
        connect(takePlayer_.get(), &player::PlaybackEngine::playbackRestarted, this, &CameraPipController::onTakeRestarted);
    }
    return takePlayer_ != nullptr;
}

void CameraPipController::loadTake(const RecordingChunk& take, const player::PlayerState& state) {
    // The loop points are the loaded file's: none until it is open.
    if (takeLoop_) takePlayer_->setAbLoop(std::nullopt, std::nullopt);
    takeLoop_.reset();
    loadedPath_ = take.filePath;
    followLoop(take, state);
}

void CameraPipController::followLoop(const RecordingChunk& take, const player::PlayerState& state) {
    // The lesson's A-B repeat in the take's time: from A (or the take's
    // start) to a little past B (or the take's end).
    std::optional<std::pair<qint64, qint64>> loop;
    const player::AbRange& range = state.abRange();
    if (range.isActive() && *range.b() > take.videoStartMs && *range.a() < take.endMs()) {
        const qint64 a = std::max<qint64>(0, *range.a() - take.videoStartMs);
        const qint64 b = std::min(take.durationMs, *range.b() - take.videoStartMs + takeLoopBeyondBMs);
        if (b - a >= minTakeLoopMs) loop = std::make_pair(a, b);
    }
    if (loop == takeLoop_) return;
    takeLoop_ = loop;
    if (loop)
        takePlayer_->setAbLoop(loop->first, loop->second);
    else
        takePlayer_->setAbLoop(std::nullopt, std::nullopt);
}

bool CameraPipController::parkComing(const player::PlayerState& state, const QList<RecordingChunk>& takes) {
    if (state.abCountdown() || state.isResting()) return false;
    if (services_ && services_->recorder() && services_->recorder()->state().isCountdownRunning()) return false;
    // The next take after the lesson's position, when the lesson is that near it.
    const qint64 p = state.position();
    const qint64 ahead = qint64(double(comingTakeAheadMs) * std::clamp(state.speed(), 0.1, 4.0));
    const RecordingChunk* coming = nullptr;
    for (const RecordingChunk& c : takes) {
        if (deleting_.contains(c.id) || c.videoStartMs <= p) continue;
        if (c.videoStartMs - p < ahead) coming = &c;
        break;
    }
    if (!coming) return false;
    const bool made = !takePlayer_;
    if (!ensureTakePlayer()) return false;
    if (coming->filePath != loadedPath_) {
        loadTake(*coming, state);
        position(0, false, state.speed(), coming->filePath);
        return made;
    }
    followLoop(*coming, state);
    if (!positioning_ && std::llabs(takePlayer_->position()) > parkedToleranceMs) position(0, false, state.speed());
    return made;
}

void CameraPipController::position(qint64 takeMs, bool playing, double speed, const QString& path) {
    const bool opening = !path.isEmpty();
    correcting_ = false;
    heldUntilLessonLeaves_.reset();
    // Ahead by what the lesson moves while the take player gets there.
    const qint64 lead = playing ? qint64(double(opening ? openLeadMs_ : seekLeadMs_) * std::max(0.0, speed)) : 0;
    takeMs = std::max<qint64>(0, takeMs + lead);
    positioning_ = true;
    byOpening_ = opening;
    positioningFrom_ = player_ ? std::optional<qint64>(player_->position()) : std::nullopt;
    positioningSpeed_ = speed;
    positioningPlaying_ = playing;
    if (opening) {
        takePlayer_->open(path, takeMs, playing);
        return;
    }
    takePlayer_->seek(takeMs);
    if (playing && !takePlayer_->isPlaying()) takePlayer_->play();
}

void CameraPipController::onTakeRestarted(qint64 takeMs) {
    if (!positioning_) return;
    positioning_ = false;
    const bool wasCorrection = std::exchange(correcting_, false);
    if (!positioningPlaying_ || !player_ || !player_->isPlaying() || positioningSpeed_ <= 0.05) return syncNow();
    // How long that took, from how far the lesson moved meanwhile.
    if (positioningFrom_) {
        const qint64 moved = player_->position() - *positioningFrom_;
        if (moved >= 0 && moved <= qint64(double(maxLeadMs) * positioningSpeed_)) {
            qint64& lead = byOpening_ ? openLeadMs_ : seekLeadMs_;
            lead = std::clamp<qint64>(qint64(double(moved) / positioningSpeed_), 0, maxLeadMs);
        }
    }
    // Landed further from the lesson than a glance can take: put right
    // once, with the time just learnt (a seek's); then the 300 ms rule.
    if (!wasCorrection && currentTake_ && takePlayer_) {
        const qint64 expected = player_->position() - currentTake_->videoStartMs;
        if (std::llabs(takeMs - expected) > landingToleranceMs) {
            position(expected, true, player_->state().speed());
            correcting_ = true;
            return;
        }
    }
    syncNow();
}

void CameraPipController::dropTakePlayer() {
    heldUntilLessonLeaves_.reset();
    positioning_ = false;
    correcting_ = false;
    takeLoop_.reset();
    takePlayer_.reset();
}

void CameraPipController::updateLook() {
    PipInputs in;
    if (services_ && services_->recorder()) {
        const CameraRecorderNotifier* r = services_->recorder();
        in.status = r->status();
        in.countdownRunning = r->state().isCountdownRunning();
        in.cameraOpen = r->previewInitialized();
        in.cameraCount = int(r->state().cameras().size());
    }
    in.hasTake = currentTake_.has_value();
    in.lessonPlaying = player_ && player_->isPlaying();
    const PipLook next = pipLook(in);
    const bool same = next == look_;
    look_ = next;
    feedLiveSink(); // also when only the services changed
    if (same) return;
    emit changed();
}

int CameraPipController::countdownValue() const {
    if (!services_ || !services_->recorder()) return 0;
    return services_->recorder()->state().countdownRemaining().value_or(0);
}

QString CameraPipController::errorText() const {
    const CameraRecorderNotifier* r = services_ ? services_->recorder() : nullptr;
    const std::optional<QString> message = r ? r->state().errorMessage() : std::nullopt;
    return message && !message->isEmpty() ? *message : QStringLiteral("カメラエラー");
}

bool CameraPipController::takeMirrored() const {
    return services_ && services_->parts().uiSettings ? services_->parts().uiSettings->pipPlaybackMirror() : true;
}

QVariant CameraPipController::currentTakeValue() const {
    return currentTake_ ? QVariant::fromValue(*currentTake_) : QVariant();
}

QString CameraPipController::deleteMessage() const {
    return currentTake_ ? deleteTakeMessage(currentTake_->durationMs) : QString();
}

void CameraPipController::record() {
    CameraRecorderNotifier* r = services_ ? services_->recorder() : nullptr;
    if (!r) return;
    if (r->isRecording() || r->state().isCountdownRunning())
        r->stopRecording();
    else if (r->status() == CameraStatus::ready)
        r->startRecording();
}

void CameraPipController::switchCamera() {
    if (services_ && services_->recorder() && look_.showSwitch) services_->recorder()->switchCamera();
}

void CameraPipController::retry() {
    if (services_ && services_->recorder()) services_->recorder()->initialize();
}

void CameraPipController::firstFrameShown() {
    if (services_ && services_->recorder()) services_->recorder()->initialize();
}

void CameraPipController::deleteTake(qint64 id) {
    if (!currentVideoId_) return;
    const qint64 videoId = *currentVideoId_;
    // The take player lets go of the file before the file goes.
    dropTakePlayer();
    loadedPath_.clear();
    currentTake_.reset();
    deleting_.insert(id);
    emit changed();
    if (RecordingChunksNotifier* takes = takesOf(videoId))
        takes->deleteChunk(id).onFailed(this, [this, id](const std::exception& e) {
            qWarning().noquote() << "[CamPip] deleting take" << id << "failed:" << e.what();
            deleting_.remove(id);
            syncNow();
        });
}

} // namespace tavlo::camera
