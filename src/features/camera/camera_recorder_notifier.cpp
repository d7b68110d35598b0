/*
 * Runs the camera through choosing, opening, countdown, capture and storage, and keeps each take
 * tied to the lesson video it was recorded beside. A start pauses the lesson, counts down, begins
 * capture and plays the lesson again; a stop copies the captured file to the recordings folder,
 * adds a chunk for the video and rewinds the lesson. The methods are coroutines that share one
 * state object and several members, so they check again after a wait whether the page, the
 * controller or the opening is still the one they began with. The flags `starting_` and
 * `stopping_` cover the spans in which the published status does not yet show what is under way.
 * Player signals feed the same stop and cancel paths as the user's own requests. A note beside the
 * running capture lets a later run recover a take that was cut short.
 */
#include "camera_recorder_notifier.h"

#include "core/async/settle_on_thread.h"
#include "capture_folder.h"
#include "recording_chunks.h"

#include "core/db/app_database.h"
#include "features/library/future_task.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/settings/providers/settings_keys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QVideoSink>
#include <QtDebug>

#include <execinfo.h>

namespace tavlo::camera {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

/// The calling thread's stack, one frame a line.
QString stackTrace() {
    void* frames[32];
    const int n = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 0; symbols && i < n; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The array and its strings are one allocation, so a single free releases both. If the call
    // gave null, the loop did not run and free does nothing.
    free(symbols);
    return lines.join(QLatin1Char('\n'));
}

void log(const QString& line) {
    qInfo().noquote() << QStringLiteral("[CamRec] ") + line;
}

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

// Exactly one field is filled: `path` after success, `error` otherwise. Callers test `error` and
// turn it into an exception or a log line.
struct StoredTake {
    QString path;
    QString error;
};

/// Copies the captured file to recordings/rec_<ms>.mp4, taking the next
/// free millisecond when a file of that name exists (a take is never
/// overwritten), then removes the captured file. Runs off the UI thread.
StoredTake storeTake(const QString& captured, const QString& folder, qint64 ms) {
    if (!QDir().mkpath(folder)) return {{}, QObject::tr("録画フォルダを作れません: %1").arg(folder)};
    for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
        // With rec_5000.mp4 and rec_5001.mp4 present, a start at 5000 ends at rec_5002.mp4.
        const QString target = folder + QStringLiteral("/rec_%1.mp4").arg(ms);
        if (QFileInfo::exists(target)) continue;
        QFile source(captured);
        if (!source.copy(target)) {
            if (QFileInfo::exists(target)) continue; // taken meanwhile
            return {{}, QObject::tr("録画を保存できません: %1").arg(source.errorString())};
        }
        // The capture goes only after the copy has succeeded, so the error returns leave it on
        // disk.
        if (QFileInfo(captured).absoluteFilePath() != QFileInfo(target).absoluteFilePath()) QFile::remove(captured);
        return {target, {}};
    }
    return {{}, QObject::tr("録画を保存できません: 名前が決まりません")};
}

} // namespace

// `settings_` is built from `d_.database` because `deps` has been moved from by then.
CameraRecorderNotifier::CameraRecorderNotifier(Deps deps, QObject* parent)
    : QObject(parent), d_(std::move(deps)), settings_(d_.database) {
    if (!d_.wallClockMs) d_.wallClockMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    if (d_.captureDir.isEmpty()) d_.captureDir = captureFolder();
    ownPauseWindow_.setSingleShot(true);
    // Ends the expectation if the player never reports the recorder's own pause; otherwise a much
    // later pause by the learner would be swallowed in its place.
    connect(&ownPauseWindow_, &QTimer::timeout, this, [this] { ownPauseExpected_ = false; });
    if (d_.players)
        providerConnection_ =
            connect(d_.players, &player::PlayerControllerProvider::currentChanged, this, &CameraRecorderNotifier::followPlayer);
    // The signal tells only of later changes, so a player that is already current is picked up
    // here.
    followPlayer();
}

CameraRecorderNotifier::~CameraRecorderNotifier() {
    dispose();
}

bool CameraRecorderNotifier::previewInitialized() const {
    return controller_ && controller_->isInitialized();
}

// Gives an invalid QSize while there is no controller or the controller knows no size yet.
QSize CameraRecorderNotifier::previewSize() const {
    return controller_ ? controller_->previewSize().value_or(QSize()) : QSize();
}

// State changes go through here: a change that alters nothing emits no signal, and after dispose()
// changes are dropped, so a coroutine that resumes late publishes nothing.
void CameraRecorderNotifier::setState(const CameraRecorderState::Changes& changes) {
    if (disposed_) return;
    CameraRecorderState next = state_.copyWith(changes);
    if (next == state_) return;
    state_ = std::move(next);
    emit stateChanged();
}

// A stored name that matches no camera gives index 0, not the front camera; the front camera is
// looked for only when no name is stored. The result is a valid index only for a non-empty list,
// which listCameras() makes sure of before calling.
int CameraRecorderNotifier::chooseCamera(const QList<CameraDescription>& cameras, const std::optional<QString>& storedName) {
    if (storedName && !storedName->isEmpty()) {
        for (int i = 0; i < cameras.size(); ++i)
            if (cameras.at(i).name == *storedName) return i;
        return 0;
    }
    for (int i = 0; i < cameras.size(); ++i)
        if (cameras.at(i).lensDirection == LensDirection::front) return i;
    return 0;
}

// --- choosing and opening ----------------------------------------------------------

QFuture<void> CameraRecorderNotifier::initialize() {
    const CameraStatus s = state_.status();
    if (s == CameraStatus::ready || s == CameraStatus::recording || s == CameraStatus::initializing ||
        state_.isCountdownRunning()) {
        log(QStringLiteral("initialize skipped (status=%1)").arg(cameraStatusText(s)));
        co_return;
    }
    log(QStringLiteral("initialize start"));
    // Set before the first wait, so a second call made meanwhile meets `initializing` and is
    // skipped.
    setState({.status = CameraStatus::initializing});
    try {
        auto listing = listCameras();
        // On false the error state has already been set by listCameras().
        if (!co_await listing) co_return;
        auto opening = initController(state_.cameras().at(state_.selectedCameraIndex()));
        co_await opening;
    } catch (const std::exception& e) {
        setState({.status = CameraStatus::error, .errorMessage = errorText(e)});
    }
}

// Reads the cameras and the stored choice, and publishes both in one change so that list and index
// fit together. An empty list becomes an error state and false; exceptions pass to the callers,
// which catch them.
QFuture<bool> CameraRecorderNotifier::listCameras() {
    auto listing = d_.capture->availableCameras();
    const QList<CameraDescription> cameras = co_await listing;
    if (cameras.isEmpty()) {
        setState({.status = CameraStatus::error, .errorMessage = tr("カメラが見つかりません")});
        co_return false;
    }
    auto stored = settings_.getSelectedCameraName();
    const std::optional<QString> name = co_await stored;
    // The status stays as it was; after a failure it stays `error`, its
    // text cleared (every change that reports no failure clears it).
    setState({.cameras = cameras, .selectedCameraIndex = chooseCamera(cameras, name)});
    co_return true;
}

// Closes the old camera, then creates and initialises the new one. Each call takes a new
// generation number, and only the newest may create a controller or report a result. If call 1
// still waits for the close when call 2 arrives, call 1 resumes, finds 1 against 2 and leaves.
QFuture<void> CameraRecorderNotifier::initController(CameraDescription camera) {
    const int generation = ++openGeneration_;
    if (controller_) {
        // Taken out of the member before the wait, so that other methods find no controller while
        // the old one closes.
        std::unique_ptr<CaptureController> old = std::move(controller_);
        emit previewChanged();
        auto closing = old->close();
        // Deleted through the event loop rather than at once, since its close may still be
        // running.
        old.release()->deleteLater();
        co_await closing;
    }
    if (disposed_ || generation != openGeneration_) co_return; // another camera is being opened
    setController(d_.capture->createController(camera, ResolutionPreset::high, false));
    auto init = controller_->initialize();
    try {
        co_await init;
        // A newer opening may have replaced the controller during the wait; its status must not be
        // overwritten by this one's outcome, nor by its failure below.
        if (generation == openGeneration_) setState({.status = CameraStatus::ready});
    } catch (const std::exception& e) {
        if (generation == openGeneration_) setState({.status = CameraStatus::error, .errorMessage = errorText(e)});
    }
}

// Puts a controller in place before its initialize() is called, so that its signals are already
// connected when it reports. The remembered sinks are attached to each new controller, which keeps
// the preview running across a camera change; sinks destroyed since are dropped first.
void CameraRecorderNotifier::setController(std::unique_ptr<CaptureController> controller) {
    controller_ = std::move(controller);
    if (controller_) {
        connect(controller_.get(), &CaptureController::recordingFailed, this, &CameraRecorderNotifier::onRecordingFailed);
        previewSinks_.removeIf([](const QPointer<QVideoSink>& s) { return !s; });
        for (const auto& sink : std::as_const(previewSinks_))
            controller_->attachPreview(sink);
        connect(controller_.get(), &CaptureController::initializedChanged, this, &CameraRecorderNotifier::previewChanged);
        connect(controller_.get(), &CaptureController::previewSizeChanged, this, &CameraRecorderNotifier::previewChanged);
    }
    emit previewChanged();
}

// Refreshes the list and the selected index without opening a camera. It does nothing during a
// countdown or a take, because a failed listing would replace that status with `error`.
QFuture<void> CameraRecorderNotifier::loadCameraList() {
    if (isRecording() || state_.isCountdownRunning()) co_return;
    try {
        auto listing = listCameras();
        co_await listing;
    } catch (const std::exception& e) {
        setState({.status = CameraStatus::error, .errorMessage = errorText(e)});
    }
}

// Stores the choice first and changes the selection only once the write has succeeded; an unknown
// name changes nothing. The camera is reopened only if one was ready. Otherwise the new index is
// enough, as a later initialize() finds the name in the settings.
QFuture<void> CameraRecorderNotifier::selectCameraByName(QString name) {
    const QList<CameraDescription> cameras = state_.cameras();
    int index = -1;
    for (int i = 0; i < cameras.size() && index < 0; ++i)
        if (cameras.at(i).name == name) index = i;
    if (index < 0) co_return;
    auto write = d_.database->setSetting(settings::keys::selectedCameraName, name);
    co_await write;
    const bool wasReady = controller_ && state_.status() == CameraStatus::ready;
    setState({.selectedCameraIndex = index});
    if (wasReady) {
        setState({.status = CameraStatus::initializing});
        auto opening = initController(cameras.at(index));
        co_await opening;
    }
}

QFuture<void> CameraRecorderNotifier::switchCamera() {
    // Re-opening the camera now would lose the take or the countdown.
    if (isRecording() || state_.isCountdownRunning() || starting_ || stopping_) co_return;
    const QList<CameraDescription> cameras = state_.cameras();
    if (cameras.size() <= 1) co_return;
    // Wraps round: with three cameras, index 2 leads to 0.
    const int next = (state_.selectedCameraIndex() + 1) % int(cameras.size());
    setState({.status = CameraStatus::initializing, .selectedCameraIndex = next});
    const CameraDescription camera = cameras.at(next);
    // Not waited for: a failed write is logged, and the switch goes on for this run.
    d_.database->setSetting(settings::keys::selectedCameraName, camera.name).onFailed(this, [](const std::exception& e) {
        qWarning().noquote() << "[CamRec] storing the camera choice failed: " + errorText(e);
    });
    auto opening = initController(camera);
    co_await opening;
}

// --- takes ------------------------------------------------------------------------------

QFuture<void> CameraRecorderNotifier::startRecording() {
    if (!controller_ || state_.status() != CameraStatus::ready || state_.isCountdownRunning() || starting_) co_return;
    // Keeps a second start, and a camera switch, out while the status still says `ready`.
    starting_ = true;
    // The page the take is asked on; a take never begins on another one.
    QPointer<player::PlayerController> page = player();
    // The counter catches a page that was left while its player stayed the current one, which
    // comparing pointers alone would miss.
    const int pagesLeft = pagesLeft_;
    // Stays 5 when the setting cannot be read; the take is not given up for that.
    int seconds = 5;
    try {
        auto reading = settings_.getRecordingCountdownSeconds();
        seconds = co_await reading;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[CamRec] reading the countdown failed: " + errorText(e);
    }
    if (auto* p = player(); p && p->state().isPlaying()) {
        // This pause must not count as the learner's: its report may come
        // now, during the countdown or (YouTube) after the take has begun.
        ownPauseExpected_ = true;
        ownPauseWindow_.start(d_.timings.ownPauseWindowMs);
        auto pausing = p->pause();
        try {
            co_await pausing;
        } catch (const std::exception& e) {
            qWarning().noquote() << "[CamRec] pausing the lesson failed: " + errorText(e);
        }
        // The wait is bounded, so a player that never reports its pause delays the start but
        // cannot block it.
        auto stopped = playerStopped(d_.timings.pauseReportWaitMs);
        co_await stopped;
    }
    // Cleared ahead of the checks, so that the early exits below leave the recorder open to
    // another start.
    starting_ = false;
    if (disposed_ || !controller_ || state_.status() != CameraStatus::ready) co_return;
    if (page != player() || pagesLeft != pagesLeft_) {
        log(QStringLiteral("startRecording aborted: the player page was left"));
        co_return;
    }
    if (seconds > 0) {
        delete countdown_;
        countdown_ = new QTimer(this);
        countdown_->setInterval(d_.timings.countdownTickMs);
        connect(countdown_, &QTimer::timeout, this, &CameraRecorderNotifier::onCountdownTick);
        setState({.countdownRemaining = std::optional<int>(seconds)});
        countdown_->start();
        co_return;
    }
    auto beginning = startRecordingActual();
    co_await beginning;
}

// Counts down by one a tick. From 3 the state shows 3, 2 and 1, and the third tick clears it and
// starts the take.
void CameraRecorderNotifier::onCountdownTick() {
    if (disposed_) return;
    const int next = state_.countdownRemaining().value_or(0) - 1;
    if (next <= 0) {
        // Deleted later because this slot runs inside the timer's own signal.
        if (countdown_) countdown_->deleteLater();
        countdown_ = nullptr;
        setState({.countdownRemaining = std::optional<int>()});
        startRecordingActual();
        return;
    }
    setState({.countdownRemaining = std::optional<int>(next)});
}

void CameraRecorderNotifier::cancelCountdown() {
    if (countdown_) {
        countdown_->stop();
        countdown_->deleteLater();
        countdown_ = nullptr;
    }
    if (state_.countdownRemaining() && *state_.countdownRemaining() > 0) setState({.countdownRemaining = std::optional<int>()});
}

// Begins capture and then plays the lesson beside it. The take's video, start position and clock
// are fixed before the camera is asked, since stopRecording() and storeFailedTake() build the
// chunk from them. A failure forgets these values and leaves the status at `error`.
QFuture<void> CameraRecorderNotifier::startRecordingActual() {
    if (!controller_) {
        log(QStringLiteral("startRecording aborted: controller is null"));
        co_return;
    }
    QPointer<player::PlayerController> p = player();
    const int pagesLeft = pagesLeft_;
    // Asked anew after each wait: the player may be destroyed, replaced, or still current on a
    // page that was left.
    const auto onItsPage = [&] { return p && p == player() && pagesLeft == pagesLeft_; };
    if (!p || !p->state().video()) {
        log(QStringLiteral("startRecording aborted: no video"));
        co_return;
    }
    takeVideoId_ = p->state().video()->id;
    takeStartMs_ = p->state().position();
    try {
        takeClock_.emplace();
        takeClock_->start();
        log(QStringLiteral("startVideoRecording call (videoId=%1 startMs=%2)").arg(*takeVideoId_).arg(*takeStartMs_));
        takePlayer_ = p;
        auto starting = controller_->startVideoRecording();
        co_await starting;
        log(QStringLiteral("startVideoRecording OK"));
        // Noted beside the capture, so that a run that ends during the take
        // (a crash, a kill) leaves it to be stored at the next start.
        if (controller_) {
            takeFile_ = controller_->recordingFile();
            // The note's last value is the moment the take began: with the wall clock at 10000 and
            // 400 ms elapsed it is 9600. A note that cannot be written costs only the recovery, so
            // the take goes on.
            if (!takeFile_.isEmpty() &&
                !writeTakeNote(takeFile_, {*takeVideoId_, *takeStartMs_, d_.wallClockMs() - takeClock_->elapsed()}))
                qWarning().noquote() << "[CamRec] noting the running take failed: " + takeFile_;
        }
        // The lesson plays only once capture has begun, so its first moments are not missed by the
        // camera.
        if (onItsPage()) {
            auto playing = p->play();
            co_await playing;
        }
        setState({.status = CameraStatus::recording});
        // The page went while capture started: the take ends at once.
        if (!onItsPage()) stopRecording();
    } catch (const std::exception& e) {
        forgetTake();
        log(QStringLiteral("startVideoRecording FAILED: %1\n%2").arg(errorText(e), stackTrace()));
        setState({.status = CameraStatus::error, .errorMessage = errorText(e)});
    }
}

// Clears what ties a capture to its lesson, and removes the note so that a later recovery does not
// look for this take. The captured file itself is not touched.
void CameraRecorderNotifier::forgetTake() {
    takeVideoId_.reset();
    takeStartMs_.reset();
    takeClock_.reset();
    takePlayer_.clear();
    // The note's path is derived from `takeFile_`, so this must come before the clear.
    if (!takeFile_.isEmpty()) QFile::remove(takeNotePath(takeFile_));
    takeFile_.clear();
}

// Ends a take, or cancels a countdown that still runs. Capture is stopped, the file copied, the
// chunk added, and only then is the take forgotten and the status set to `ready`; a failure on the
// way gives `error`.
QFuture<void> CameraRecorderNotifier::stopRecording() {
    if (state_.isCountdownRunning()) {
        cancelCountdown();
        co_return;
    }
    if (!controller_ || !isRecording() || stopping_) co_return;
    // The status remains `recording` until the file is stored, so without this flag a second stop
    // or a player report would enter again.
    stopping_ = true;
    // The take lasts until capture is asked to stop; saving it adds nothing.
    const std::optional<qint64> durationMs = takeClock_ ? std::optional<qint64>(takeClock_->elapsed()) : std::nullopt;
    try {
        auto stopping = controller_->stopVideoRecording();
        const QString captured = co_await stopping;
        // The copy runs in the pool, as a long take would otherwise hold up the UI thread.
        auto storing = tavlo::async::runInPool(storeTake, captured, d_.recordingsDir, d_.wallClockMs());
        const StoredTake stored = co_await storing;
        if (!stored.error.isEmpty()) throw CameraError(stored.error);
        const QString path = stored.path;
        // Local copies, because forgetTake() clears the members and the rewind below still needs
        // the values.
        const std::optional<qint64> videoId = takeVideoId_;
        const std::optional<qint64> startMs = takeStartMs_;
        if (videoId && startMs && durationMs) {
            auto adding = d_.chunks->forVideo(*videoId)->addChunk(*durationMs, path, *startMs);
            co_await adding;
        }
        // Only the take's own page is driven afterwards, never the next one.
        QPointer<player::PlayerController> p = takePlayer_ && takePlayer_ == player() ? player() : nullptr;
        // Reached only after the chunk was added, so a failure before this point leaves the note
        // on disk.
        forgetTake();
        setState({.status = CameraStatus::ready, .lastRecordingPath = path});
        // Back to where the take began, so the new take plays beside the lesson in step.
        if (p) {
            auto pausing = p->pause();
            co_await pausing;
        }
        // Only while the page still shows the take's video.
        if (p && videoId && startMs && p->state().video() && p->state().video()->id == *videoId) {
            auto seeking = p->seekTo(*startMs);
            co_await seeking;
            // The page may have gone during the seek; the QPointer is then null.
            if (p) {
                auto playing = p->play();
                co_await playing;
            }
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("stopVideoRecording FAILED: %1\n%2").arg(errorText(e), stackTrace()));
        setState({.status = CameraStatus::error, .errorMessage = errorText(e)});
    }
    // Reached after success and failure alike. Until here, the rewind included, switchCamera()
    // refuses.
    stopping_ = false;
}

// --- the lesson video -------------------------------------------------------------------

void CameraRecorderNotifier::followPlayer() {
    player::PlayerController* current = d_.players ? d_.players->current() : nullptr;
    // A null player goes on even if none was followed before, so that a countdown or take without
    // a page is ended below.
    if (current && current == player_) return;
    disconnect(playerConnection_);
    player_ = current;
    // Otherwise the new player's first report would be compared with the old player's last state
    // and could look like a pause.
    previousPlayerState_.reset();
    ownPauseExpected_ = false;
    // The page of the countdown or the take has gone: nothing records
    // without it. The take is stored for the span recorded until now.
    if (state_.isCountdownRunning()) cancelCountdown();
    // A take goes on only if the new current player is the one it was started on.
    if (isRecording() && !stopping_ && (!current || takePlayer_ != current)) stopRecording();
    if (!current) return;
    previousPlayerState_ = current->state();
    playerConnection_ = connect(current, &player::PlayerController::stateChanged, this, &CameraRecorderNotifier::onPlayerState);
}

// For a page that is left while its player may remain current. The raised counter makes a start
// that is still waiting in startRecording() or startRecordingActual() notice that its page has
// gone.
void CameraRecorderNotifier::leavePage() {
    ++pagesLeft_;
    if (state_.isCountdownRunning()) cancelCountdown();
    if (isRecording() && !stopping_) stopRecording();
}

// Reacts only to the change from playing to not playing: a pause by the learner ends the take or
// the countdown. Each report replaces the remembered state, also when nothing else is done.
void CameraRecorderNotifier::onPlayerState() {
    if (disposed_ || !player_) return;
    const player::PlayerState next = player_->state();
    const std::optional<player::PlayerState> previous = std::exchange(previousPlayerState_, next);
    if (!previous || !previous->isPlaying() || next.isPlaying()) return;
    // The lesson has just stopped playing.
    if (ownPauseExpected_) {
        // Swallows a single pause; the next one counts as the learner's again.
        ownPauseExpected_ = false; // the recorder's own pause
        ownPauseWindow_.stop();
        return;
    }
    if (isRecording() && !stopping_) {
        stopRecording();
    } else if (state_.isCountdownRunning()) {
        cancelCountdown();
    }
}

// Gives a future that finishes when the player stops, is destroyed, or `ms` has passed, whichever
// comes first. It is finished already if nothing plays.
QFuture<void> CameraRecorderNotifier::playerStopped(int ms) {
    auto* p = player();
    if (!p || !p->state().isPlaying()) return done();
    // Shared because QPromise cannot be copied, while `end` is copied into several connections.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Context of the connections and the timer: deleting it removes them together.
    auto* guard = new QObject(this);
    auto end = [promise, guard] {
        // The guard is deleted later, so a second trigger can still arrive before that; it must
        // not finish the promise twice.
        if (promise->future().isFinished()) return;
        promise->finish();
        guard->deleteLater();
    };
    connect(p, &player::PlayerController::stateChanged, guard, [p, end] {
        if (!p->state().isPlaying()) end();
    });
    connect(p, &QObject::destroyed, guard, end);
    QTimer::singleShot(ms, guard, end);
    return promise->future();
}

// --- a camera that fails during a take -------------------------------------------------------

void CameraRecorderNotifier::onRecordingFailed(const QString& message, const QString& writtenFile) {
    // A replaced controller lives on until the event loop deletes it, and its late report must not
    // end the new camera's take.
    if (disposed_ || sender() != controller_.get()) return;
    // A stop already under way deals with the outcome itself.
    if (!isRecording() || stopping_) return;
    storeFailedTake(message, writtenFile);
}

// Saves what was written before the camera failed, as a chunk as long as the clock shows. The
// parameters are values because the coroutine outlives the signal that brought them. A storage
// error is only logged, so the state ends at `error` with the camera's own message either way.
QFuture<void> CameraRecorderNotifier::storeFailedTake(QString message, QString writtenFile) {
    stopping_ = true;
    // Read before the copy, so that saving does not lengthen the take.
    const std::optional<qint64> durationMs = takeClock_ ? std::optional<qint64>(takeClock_->elapsed()) : std::nullopt;
    const std::optional<qint64> videoId = takeVideoId_;
    const std::optional<qint64> startMs = takeStartMs_;
    log(QStringLiteral("recording failed during the take: %1").arg(message));
    std::optional<QString> stored;
    try {
        if (!writtenFile.isEmpty() && videoId && startMs && durationMs) {
            auto storing = tavlo::async::runInPool(storeTake, writtenFile, d_.recordingsDir, d_.wallClockMs());
            const StoredTake take = co_await storing;
            if (!take.error.isEmpty()) throw CameraError(take.error);
            auto adding = d_.chunks->forVideo(*videoId)->addChunk(*durationMs, take.path, *startMs);
            co_await adding;
            stored = take.path;
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("storing the failed take FAILED: %1").arg(errorText(e)));
    }
    forgetTake();
    stopping_ = false;
    setState({.status = CameraStatus::error, .errorMessage = message, .lastRecordingPath = stored});
}

// --- takes of an interrupted run ---------------------------------------------------------------

namespace {

// A take whose file is already in the recordings folder but which still needs its chunk.
struct Interrupted {
    TakeNote note;
    qint64 durationMs = 0;
    QString path;
};

/// Stores every capture of `folder` noted as a running take and readable,
/// removes the unreadable ones and the captures nobody noted (older than
/// `before`, so a capture this run begins is left alone). Off the UI thread.
QList<Interrupted> collectInterrupted(const QString& folder, const QString& recordings, qint64 nowMs, qint64 before) {
    QList<Interrupted> out;
    QDir dir(folder);
    if (!dir.exists()) return out;
    const QStringList notes = dir.entryList({QStringLiteral("*.take")}, QDir::Files);
    QSet<QString> noted;
    for (const QString& name : notes) {
        const QString notePath = dir.filePath(name);
        // Cuts off the five characters of ".take": "a.mp4.take" belongs to "a.mp4".
        const QString capture = notePath.chopped(5);
        // Entered before any check, so that the sweep below spares a capture whose storing failed.
        noted.insert(QFileInfo(capture).fileName());
        const std::optional<TakeNote> note = readTakeNote(notePath);
        const std::optional<qint64> duration = QFileInfo::exists(capture) ? mp4DurationMs(capture) : std::nullopt;
        if (note && duration && *duration > 0) {
            // The raised number gives each take its own name to start from.
            const StoredTake stored = storeTake(capture, recordings, nowMs++);
            if (stored.error.isEmpty()) {
                out.append({*note, *duration, stored.path});
                // Removed only once the file is stored, so that a failed copy finds its note
                // again.
                QFile::remove(notePath);
                continue;
            }
            qWarning().noquote() << "[CamRec] storing an interrupted take failed: " + stored.error;
            continue; // tried again at the next start
        }
        qInfo().noquote() << "[CamRec] unreadable interrupted take removed: " + capture;
        QFile::remove(capture);
        QFile::remove(notePath);
    }
    for (const QFileInfo& f : dir.entryInfoList(QDir::Files)) {
        // What is left here has no note; a file changed at or after `before` may belong to this
        // run and stays.
        if (f.suffix() == QLatin1String("take") || noted.contains(f.fileName())) continue;
        if (f.lastModified().toMSecsSinceEpoch() < before) QFile::remove(f.absoluteFilePath());
    }
    return out;
}

} // namespace

QFuture<void> CameraRecorderNotifier::recoverInterruptedTakes() {
    // The system clock, not the injected one, because it is compared with the files' modification
    // times.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    auto collecting =
        tavlo::async::runInPool(collectInterrupted, d_.captureDir, d_.recordingsDir, d_.wallClockMs(), before);
    const QList<Interrupted> found = co_await collecting;
    for (const Interrupted& take : found) {
        // The wait before may have outlasted the notifier's use.
        if (disposed_) co_return;
        log(QStringLiteral("interrupted take stored (videoId=%1 startMs=%2 durationMs=%3)")
                .arg(take.note.videoId)
                .arg(take.note.startMs)
                .arg(take.durationMs));
        try {
            auto adding = d_.chunks->forVideo(take.note.videoId)->addChunk(take.durationMs, take.path, take.note.startMs);
            co_await adding;
        } catch (const std::exception& e) {
            // A video that is gone takes no take.
            log(QStringLiteral("adding an interrupted take FAILED: %1").arg(errorText(e)));
            // No chunk was added for the stored file, so it would otherwise stay behind unused.
            QFile::remove(take.path);
        }
    }
}

// --- preview and end --------------------------------------------------------------------

void CameraRecorderNotifier::attachPreview(QObject* videoSink) {
    auto* sink = qobject_cast<QVideoSink*>(videoSink);
    if (!sink || previewSinks_.contains(sink)) return;
    previewSinks_.append(sink);
    if (controller_) controller_->attachPreview(sink);
}

void CameraRecorderNotifier::detachPreview(QObject* videoSink) {
    auto* sink = qobject_cast<QVideoSink*>(videoSink);
    if (!sink) return;
    // Forgotten as well as detached, or the next controller would be attached to it again.
    previewSinks_.removeAll(sink);
    if (controller_) controller_->detachPreview(sink);
}

// Ends the notifier's work once; later calls, such as the destructor's, return at once. A running
// take is not stopped through stopRecording(), so its note stays for recoverInterruptedTakes() in
// a later run.
void CameraRecorderNotifier::dispose() {
    if (disposed_) return;
    log(QStringLiteral("notifier dispose() (status=%1)").arg(cameraStatusText(state_.status())));
    if (countdown_) countdown_->stop();
    disconnect(playerConnection_);
    disconnect(providerConnection_);
    if (controller_) {
        // Nothing waits for the close here; the controller is handed to the event loop for
        // deletion.
        controller_->close();
        controller_.release()->deleteLater();
    }
    disposed_ = true;
}

} // namespace tavlo::camera
