#include "wake_overlay_controller.h"

#include "features/voice/voice_types.h"
#include "voice_ui_tables.h"

#include <algorithm>
#include <cmath>

namespace tavlo::voice {

namespace {

double clamp01(double t) {
    return std::clamp(t, 0.0, 1.0);
}

double easeOut(double t) { // the plain ease-out (quadratic)
    return 1 - (1 - t) * (1 - t);
}

double easeInCubic(double t) {
    return t * t * t;
}

double easeInOut(double t) { // the plain ease-in-out (quadratic)
    return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}

/// A value over two tween segments: `from -> mid` over [0, split), shaped by
/// `first`, then `mid -> to` over [split, 1], shaped by `second`; each curve
/// shapes its segment's own progress.
template <class F, class G> double twoSegments(double t, double split, double from, double mid, double to, F first, G second) {
    t = clamp01(t);
    if (t < split) return from + (mid - from) * first(t / split);
    return mid + (to - mid) * second((t - split) / (1 - split));
}

} // namespace

WakeOverlayController::WakeOverlayController(QObject* parent) : QObject(parent) {}

WakeOverlayController::~WakeOverlayController() = default;

void WakeOverlayController::setTimerSource(TimerSource* timers) {
    timers_ = timers;
}

TimerSource& WakeOverlayController::timers() {
    if (timers_) return *timers_;
    if (!ownTimers_) ownTimers_ = std::make_unique<SystemTimerSource>();
    return *ownTimers_;
}

int WakeOverlayController::commandId() const {
    return command_ ? voiceCommandId(*command_) : -1;
}

QString WakeOverlayController::label() const {
    return command_ ? wakeBubbleLook(*command_).label : listeningBubbleLook().label;
}

QString WakeOverlayController::symbol() const {
    return command_ ? wakeBubbleLook(*command_).symbol : listeningBubbleLook().symbol;
}

QColor WakeOverlayController::bubbleColor() const {
    return QColor::fromRgba(command_ ? wakeBubbleLook(*command_).color : listeningBubbleLook().color);
}

void WakeOverlayController::setPhase(Phase phase, std::optional<VoiceCommand> command) {
    if (phase == phase_ && command == command_) return;
    phase_ = phase;
    command_ = command;
    emit phaseChanged();
}

void WakeOverlayController::wake() {
    setPhase(Phase::Listening, std::nullopt);
    emit closeReset();
    emit appearStarted();
    timeout_ = timers().startOneShot(listeningTimeoutMs, [this] {
        timeout_.reset();
        if (phase_ != Phase::Idle && phase_ != Phase::Resolved) startClosing();
    });
}

void WakeOverlayController::resolve(int id) {
    if (phase_ == Phase::Idle) return; // a command with no wake word before it opens nothing
    const auto command = voiceCommandFromId(id);
    if (!command) return;
    timeout_.reset();
    setPhase(Phase::Resolved, command);
    emit burstStarted();
    // Each command's close stands: a later wake word or command does not
    // withdraw it. Destroying the controller cancels it.
    const quint64 key = nextCloseKey_++;
    delayedCloses_[key] = timers().startOneShot(resolvedCloseDelayMs, [this, key] {
        delayedCloses_.erase(key);
        // An earlier close has already taken the bubble down (or is doing
        // so): starting again would bring a bubble back only to shrink it.
        if (phase_ != Phase::Idle && phase_ != Phase::Closing) startClosing();
    });
}

void WakeOverlayController::startClosing() {
    setPhase(Phase::Closing, command_);
    emit closeStarted();
}

void WakeOverlayController::closeAnimationFinished() {
    if (phase_ != Phase::Closing) return; // a wake word reset it meanwhile
    setPhase(Phase::Idle, std::nullopt);
}

double WakeOverlayController::easeOutCubic(double t) {
    t = clamp01(t);
    const double u = 1 - t;
    return 1 - u * u * u;
}

double WakeOverlayController::appearScale(double t) {
    return twoSegments(
        t, 0.6, 0.0, 1.12, 1.0, [](double x) { return easeOutCubic(x); }, easeInOut);
}

double WakeOverlayController::closeScale(double t) {
    return twoSegments(t, 0.35, 1.0, 1.1, 0.0, easeOut, easeInCubic);
}

double WakeOverlayController::backdropOpacity(Phase phase, double appearT, double closeT) {
    if (phase == Phase::Idle) return 0;
    const double t = phase == Phase::Closing ? 1 - closeT : appearT;
    return 0.32 * clamp01(t);
}

double WakeOverlayController::bubbleScale(Phase phase, double appearT, double closeT) {
    return phase == Phase::Closing ? closeScale(closeT) : appearScale(appearT);
}

} // namespace tavlo::voice
