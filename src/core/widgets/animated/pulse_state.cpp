/*
 * Derives whether the pulse runs from two switches, and the child's scale from that and the
 * progress. Progress comes in through setProgress and counts only while running. Stopping resets
 * it and returns the scale to 1, whatever the two scale limits are.
 */
#include "pulse_state.h"

namespace tavlo::animated {

void PulseState::setAnimationsEnabled(bool enabled) {
    if (enabled == animationsEnabled_) return;
    animationsEnabled_ = enabled;
    emit animationsEnabledChanged();
    updateRunning();
}

void PulseState::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    emit activeChanged();
    updateRunning();
}

void PulseState::setDuration(int ms) {
    if (ms == duration_) return;
    duration_ = ms;
    emit durationChanged();
    // Until componentComplete the clock follows each new duration; afterwards it keeps the last
    // one it took.
    if (!created_ && ms != clockDuration_) {
        clockDuration_ = ms;
        emit clockDurationChanged();
    }
}

void PulseState::setMinimumScale(qreal scale) {
    if (qFuzzyCompare(scale, minimumScale_)) return;
    minimumScale_ = scale;
    emit minimumScaleChanged();
    updateScale();
}

void PulseState::setMaximumScale(qreal scale) {
    if (qFuzzyCompare(scale, maximumScale_)) return;
    maximumScale_ = scale;
    emit maximumScaleChanged();
    updateScale();
}

void PulseState::setProgress(qreal t) {
    if (!running_) t = 0; // a stopped clock stands at 0
    if (qFuzzyCompare(t + 1, progress_ + 1)) return;
    progress_ = t;
    emit progressChanged();
    updateScale();
}

void PulseState::classBegin() {}

void PulseState::componentComplete() {
    created_ = true;
}

void PulseState::updateRunning() {
    const bool next = animationsEnabled_ && active_;
    if (next == running_) return;
    running_ = next;
    // running_ is already false here, so a setProgress call made in answer to progressChanged is
    // forced to 0 and cannot bring the old progress back.
    if (!running_ && progress_ != 0) {
        progress_ = 0;
        emit progressChanged();
    }
    emit runningChanged();
    updateScale();
}

void PulseState::updateScale() {
    // With limits 1 and 1.1, progress 0.5 gives 1.05.
    const qreal next = running_ ? minimumScale_ + (maximumScale_ - minimumScale_) * progress_ : 1.0;
    if (qFuzzyCompare(next, scale_)) return;
    scale_ = next;
    emit scaleChanged();
}

} // namespace tavlo::animated
