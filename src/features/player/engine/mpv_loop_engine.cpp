#include "mpv_loop_engine.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavlo::player {

namespace {
// How far from A the waiting player may stand and still count as on A: less
// than a frame of the slowest clips.
constexpr qint64 onAToleranceMs = 20;
} // namespace

MpvLoopEngine::MpvLoopEngine(QObject* parent) : MpvLoopEngine(MpvEngine::Options{}, parent) {}

MpvLoopEngine::MpvLoopEngine(const MpvEngine::Options& options, QObject* parent) : PlaybackEngine(parent), options_(options) {
    wallClock_.start();
    handoverTimer_.setSingleShot(true);
    handoverTimer_.setTimerType(Qt::PreciseTimer);
    connect(&handoverTimer_, &QTimer::timeout, this, [this] {
        // Only while nothing has changed since it was set.
        if (handoverPossible()) switchToStandby();
    });
    connect(this, &MpvLoopEngine::standbyReadyChanged, this, &MpvLoopEngine::armHandover);
    standbyPictureTimer_.setSingleShot(true);
    standbyPictureTimer_.setInterval(150);
    connect(&standbyPictureTimer_, &QTimer::timeout, this, &MpvLoopEngine::standbyPictureReady);
    wrapHandoverTimer_.setSingleShot(true);
    wrapHandoverTimer_.setTimerType(Qt::PreciseTimer);
    connect(&wrapHandoverTimer_, &QTimer::timeout, this, [this] {
        // Its wrap may have landed meanwhile: it is the one to hand over from
        // still.
        if (standbyReady() && active_ == wrapHandoverFrom_) switchToStandby();
    });
    pendingStartTimer_.setSingleShot(true);
    pendingStartTimer_.setTimerType(Qt::PreciseTimer);
    // Should the pause's answer never come (mpv always answers; a loaded
    // machine may take a while, and waiting is better than two heard at once).
    pendingStartTimer_.setInterval(1000);
    connect(&pendingStartTimer_, &QTimer::timeout, this, &MpvLoopEngine::startPending);
    active_ = makePlayer();
    takeReportsOf(active_);
    if (!active_->lastError().isEmpty()) reportError(active_->lastError());
}

MpvLoopEngine::~MpvLoopEngine() {
    // The players are children; the video item lets go of their handles.
    for (MpvEngine* e : {active_, standby_})
        if (e) disconnect(e, nullptr, this, nullptr);
}

MpvEngine* MpvLoopEngine::makePlayer(bool second) {
    MpvEngine::Options options = options_;
    // Each decoding thread holds frames of its own: the second player,
    // which plays the file as well once it takes over, decodes with at most
    // four, which keep 1080p going and hold fewer frames than one a core.
    if (second) options.extraOptions.append(qMakePair(QByteArray("vd-lavc-threads"), QByteArray("4")));
    auto* e = new MpvEngine(options, this);
    attach(e);
    return e;
}

void MpvLoopEngine::attach(MpvEngine* e) {
    // Every report is taken from the playing player only.
    const auto fromActive = [this, e](auto fn) {
        return [this, e, fn](auto... args) {
            if (e == active_) fn(args...);
        };
    };
    connect(e, &PlaybackEngine::positionChanged, this, fromActive([this](qint64 ms) {
                clockPositionMs_ = ms;
                clockAtMs_ = wallClock_.elapsed();
                if (unpairedReadyAtMs_ >= 0 && double(clockAtMs_) - unpairedReadyAtMs_ <= frameMs() / 2)
                    pairPictureWithReport(double(clockAtMs_), unpairedReadyAtMs_);
                else
                    unpairedReportAtMs_ = double(clockAtMs_);
                reportPosition(ms);
                armHandover();
            }));
    connect(e, &PlaybackEngine::durationChanged, this, fromActive([this](qint64 ms) { reportDuration(ms); }));
    connect(e, &PlaybackEngine::playingChanged, this, fromActive([this, e](bool on) {
                reportPlaying(on || e == pendingStart_);
                armHandover();
            }));
    connect(e, &PlaybackEngine::completedChanged, this, fromActive([this](bool on) { reportCompleted(on); }));
    connect(e, &PlaybackEngine::seekingChanged, this, fromActive([this](bool on) {
                reportSeeking(on);
                armHandover();
            }));
    connect(e, &PlaybackEngine::videoSizeChanged, this, fromActive([this](int w, int h) { reportVideoSize(w, h); }));
    connect(e, &PlaybackEngine::speedChanged, this, fromActive([this](double v) {
                reportSpeed(v);
                armHandover();
            }));
    connect(e, &PlaybackEngine::volumeChanged, this, fromActive([this](double v) { reportVolume(v); }));
    connect(e, &PlaybackEngine::sourceChanged, this, fromActive([this](const QString& s) { reportSource(s); }));
    connect(e, &PlaybackEngine::fileLoaded, this, fromActive([this] { emit fileLoaded(); }));
    connect(e, &PlaybackEngine::abLoopWrapped, this, fromActive([this] { emit abLoopWrapped(); }));
    connect(e, &PlaybackEngine::abLoopChanged, this, fromActive([this, e] { reportAbLoop(e->abLoopA(), e->abLoopB()); }));
    connect(e, &PlaybackEngine::errorOccurred, this, [this, e](const QString& message) {
        if (e == active_) {
            reportError(message);
        } else if (e == standby_) {
            qWarning().noquote() << "[Mpv] the player waiting at A failed; the loop seeks instead:" << message;
            dropStandby();
        }
    });
    connect(e, &PlaybackEngine::playbackRestarted, this, [this, e](qint64 ms) {
        if (e == active_) {
            if (!activeStarted_) {
                // The file shows its first frame: the second player may now
                // take its share of the machine.
                activeStarted_ = true;
                makeStandby();
            }
            emit playbackRestarted(ms);
        } else if (e == standby_) {
            if (parkAfterWrap_) {
                // Its own loop has brought it back to A, playing: it waits
                // there paused, exactly on A.
                primeStandby();
                return;
            }
            // Its frame here is the one to be in the picture; one that came
            // before was drawn before the seek (the picture is told of it
            // after this report). Should none come, the frame is taken as there.
            forgetStandbyPicture();
            if (pictureAttached_) standbyPictureTimer_.start();
            judgeStandby(ms);
        }
    });
    // The waiting player's pause may be reported after its seek to A has
    // landed: it is ready once both have.
    connect(e, &PlaybackEngine::playingChanged, this, [this, e] {
        if (e == standby_) judgeStandby(e->position());
    });
    connect(e, &PlaybackEngine::seekingChanged, this, [this, e] {
        if (e == standby_) judgeStandby(e->position());
    });
    connect(e, &MpvEngine::loopWrapBegan, this, [this, e] { onWrapBegan(e); });
}

void MpvLoopEngine::takeReportsOf(MpvEngine* e) {
    reportSource(e->source());
    reportDuration(e->duration());
    reportPosition(e->position());
    reportCompleted(e->isCompleted());
    reportSeeking(e->isSeeking());
    reportVideoSize(e->videoWidth(), e->videoHeight());
    reportSpeed(e->speed());
    reportVolume(e->volume());
    reportAbLoop(e->abLoopA(), e->abLoopB());
    reportPlaying(e->isPlaying() || e == pendingStart_);
}

// --- commands ------------------------------------------------------------------

void MpvLoopEngine::open(const QString& pathOrUrl, qint64 startMs, bool play) {
    cancelPendingStart();
    dropStandby();
    // The second player opens once this file shows its first frame: opened
    // side by side, the two would share the decoding of the first frame and
    // the picture would come later.
    activeStarted_ = false;
    active_->open(pathOrUrl, startMs, play);
}

void MpvLoopEngine::play() {
    clearPendingStart();
    active_->play();
}

void MpvLoopEngine::pause() {
    cancelPendingStart();
    active_->pause();
}

void MpvLoopEngine::seek(qint64 ms) {
    active_->seek(ms);
}

void MpvLoopEngine::setSpeed(double speed) {
    speed_ = speed;
    active_->setSpeed(speed);
    if (standby_) standby_->setSpeed(speed);
}

void MpvLoopEngine::setVolume(double volume) {
    volume_ = volume;
    active_->setVolume(volume);
    if (standby_) standby_->setVolume(volume);
}

void MpvLoopEngine::stop() {
    cancelPendingStart();
    dropStandby();
    activeStarted_ = false;
    active_->stop();
}

void MpvLoopEngine::setNamedProperty(const QString& name, const QString& value) {
    namedProperties_.removeIf([&](const QPair<QString, QString>& p) { return p.first == name; });
    namedProperties_.append({name, value});
    active_->setNamedProperty(name, value);
    if (standby_) standby_->setNamedProperty(name, value);
}

void MpvLoopEngine::setAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs) {
    const bool set = aMs && bMs;
    const std::optional<qint64> oldA = loopA_;
    loopA_ = set ? aMs : std::nullopt;
    loopB_ = set ? bMs : std::nullopt;
    active_->setAbLoop(loopA_, loopB_);
    if (!set) {
        dropStandby();
        return;
    }
    if (!standby_) {
        makeStandby();
        return;
    }
    standby_->setAbLoop(loopA_, loopB_);
    if (oldA != loopA_) primeStandby();
}

// --- the player waiting at A -----------------------------------------------------

void MpvLoopEngine::makeStandby() {
    if (standby_ || !activeStarted_ || !active_->isValid() || source().isEmpty() || !loopA_ || !loopB_) return;
    standby_ = makePlayer(true);
    if (!standby_->isValid()) {
        dropStandby();
        return;
    }
    for (const auto& [name, value] : std::as_const(namedProperties_))
        standby_->setNamedProperty(name, value);
    if (speed_) standby_->setSpeed(*speed_);
    if (volume_) standby_->setVolume(*volume_);
    standby_->setAbLoop(loopA_, loopB_);
    forgetStandbyPicture();
    standby_->open(source(), *loopA_, false);
    emit coresChanged();
}

void MpvLoopEngine::dropStandby() {
    if (!standby_) return;
    if (pendingStart_) startPending(); // the one it waited for goes
    MpvEngine* gone = standby_;
    standby_ = nullptr;
    parkAfterWrap_ = false;
    forgetStandbyPicture();
    setStandbyReady(false);
    disconnect(gone, nullptr, this, nullptr);
    // Its handle goes once the video item has freed the render context on it.
    emit coresChanged();
    gone->deleteLater();
}

void MpvLoopEngine::primeStandby() {
    setStandbyReady(false);
    forgetStandbyPicture();
    standby_->pause();
    if (parkAfterWrap_) {
        // Muted on its own loop's way back to A: heard again once paused.
        parkAfterWrap_ = false;
        standby_->setNamedProperty(QStringLiteral("mute"), QStringLiteral("no"));
    }
    standby_->seek(*loopA_);
}

void MpvLoopEngine::judgeStandby(qint64 atMs) {
    setStandbyReady(standby_ && loopA_ && !standby_->isSeeking() && !standby_->isPlaying() &&
                    std::llabs(atMs - *loopA_) <= onAToleranceMs && (!pictureAttached_ || standbyPictured_));
}

void MpvLoopEngine::setStandbyReady(bool ready) {
    if (standbyReady_ == ready) return;
    standbyReady_ = ready;
    emit standbyReadyChanged();
}

void MpvLoopEngine::onWrapBegan(MpvEngine* e) {
    // Told from inside the wrapping player's event handling: only commands
    // (which return at once) are given to it here.
    if (e != active_ || !standbyReady()) return; // it goes back to A by itself
    if (wrapHandoverTimer_.isActive()) return;
    if (pictureDelayMs_ >= 1) {
        // Its last frame reached the picture that much after its report.
        wrapHandoverFrom_ = e;
        wrapHandoverTimer_.start(int(std::lround(pictureDelayMs_)));
    } else {
        switchToStandby();
    }
}

void MpvLoopEngine::standbyPictureReady() {
    pictureAttached_ = true;
    if (standbyPictured_ || !standby_) return;
    standbyPictureTimer_.stop();
    standbyPictured_ = true;
    judgeStandby(standby_->position());
}

double MpvLoopEngine::frameMs() const {
    const double fps = active_->frameRate();
    return fps > 0 ? 1000.0 / fps : 1000.0 / 30;
}

void MpvLoopEngine::forgetStandbyPicture() {
    standbyPictured_ = false;
    standbyPictureTimer_.stop();
}

void MpvLoopEngine::pictureDetached() {
    pictureAttached_ = false;
    if (standby_) judgeStandby(standby_->position());
}

void MpvLoopEngine::pictureFrameReady(double ageMs) {
    pictureAttached_ = true;
    const double readyAtMs = double(wallClock_.elapsed()) - std::max(0.0, ageMs);
    if (unpairedReportAtMs_ >= 0 && readyAtMs - unpairedReportAtMs_ <= frameMs() / 2) {
        pairPictureWithReport(unpairedReportAtMs_, readyAtMs);
    } else {
        unpairedReadyAtMs_ = readyAtMs;
    }
}

void MpvLoopEngine::pairPictureWithReport(double reportAtMs, double readyAtMs) {
    unpairedReportAtMs_ = -1;
    unpairedReadyAtMs_ = -1;
    const double ms = std::clamp(readyAtMs - reportAtMs, -frameMs(), 100.0);
    pictureDelayMs_ = pictureDelayKnown_ ? pictureDelayMs_ * 0.8 + ms * 0.2 : ms;
    pictureDelayKnown_ = true;
}

bool MpvLoopEngine::jumpToLoopStart(bool play) {
    if (!standbyReady()) return false;
    // Nothing of either is ever heard without sound output: no reason to
    // wait for the pause's answer (which a player busy decoding gives late).
    switchToStandby(play, options_.audioOutput);
    return true;
}

void MpvLoopEngine::switchToStandby(bool start, bool waitForSilence) {
    handoverTimer_.stop();
    wrapHandoverTimer_.stop();
    MpvEngine* wrapped = active_;
    active_ = standby_;
    standby_ = wrapped;
    standbyReady_ = false;
    ++switches_;
    clearPendingStart();
    if (wrapped->isWrapping()) {
        // Its own loop's seek to A has begun (its sound before B is gone
        // with it); the other starts once it is muted. A pause now would hold that seek, and the one to A
        // after it, until the next unpause: it is parked once it has
        // landed, silent till then.
        parkAfterWrap_ = true;
        wrapped->setNamedProperty(QStringLiteral("mute"), QStringLiteral("yes"));
        if (start && waitForSilence) startAfterSilence(wrapped);
    } else {
        parkAfterWrap_ = false;
        forgetStandbyPicture();
        wrapped->pause();
        wrapped->seek(*loopA_);
        if (start && waitForSilence) startAfterSilence(wrapped);
    }
    if (start && !waitForSilence) active_->play();
    clockPositionMs_ = active_->position();
    clockAtMs_ = wallClock_.elapsed();
    takeReportsOf(active_);
    emit coresChanged();
    emit standbyReadyChanged();
    emit abLoopWrapped();
}

void MpvLoopEngine::startAfterSilence(MpvEngine* silenced) {
    pendingStart_ = active_;
    silencedConnection_ =
        connect(silenced, &MpvEngine::silenced, this, &MpvLoopEngine::startPending, Qt::SingleShotConnection);
    pendingStartTimer_.start();
}

void MpvLoopEngine::startPending() {
    MpvEngine* e = pendingStart_;
    clearPendingStart();
    if (e && e == active_) e->play(); // reported playing already
}

void MpvLoopEngine::clearPendingStart() {
    pendingStart_ = nullptr;
    pendingStartTimer_.stop();
    if (silencedConnection_) disconnect(silencedConnection_);
}

void MpvLoopEngine::cancelPendingStart() {
    MpvEngine* e = pendingStart_;
    clearPendingStart();
    // It was reported playing while it waited.
    if (e && e == active_) reportPlaying(e->isPlaying());
}

bool MpvLoopEngine::handoverPossible() const {
    // Still playing on towards B, the waiting player on A.
    return standbyReady() && loopB_ && active_->isPlaying() && !active_->isSeeking() && clockPositionMs_ < *loopB_;
}

void MpvLoopEngine::armHandover() {
    const double speed = active_->speed();
    const double fps = active_->frameRate();
    if (!handoverPossible() || speed <= 0 || fps <= 0) {
        handoverTimer_.stop();
        return;
    }
    // libmpv's loop leaves out a frame that would still be on screen at B
    // (the one that ends on B too): the last frame it shows ends before B.
    // It begins a whole number of frames after the reported one (a
    // millisecond's leeway for the reports' rounding), and the report comes
    // as that frame goes to the picture, which the frame at A does as well
    // after the switch. It stays one frame period, or until playback
    // reaches B when that is sooner; the switch is due then.
    const double frameMs = 1000.0 / fps;
    const double toB = double(*loopB_ - clockPositionMs_);
    const double toLastFrame = std::floor(std::max(0.0, toB - 1.0) / frameMs) * frameMs;
    const double lastFrameShown = std::max(0.0, toLastFrame - frameMs) / speed;
    // The frame at A is ready in the picture at once, the playing one's
    // frames only pictureDelayMs_ after mpv has them.
    const double dueMs = std::min(toB / speed, lastFrameShown + frameMs) + pictureDelayMs_;
    const qint64 waitMs = clockAtMs_ + qint64(std::floor(dueMs)) - wallClock_.elapsed();
    handoverTimer_.start(int(std::max<qint64>(0, waitMs)));
}

} // namespace tavlo::player
