/*
 * Shows the controls on activity and hides them when a one-shot countdown ends, unless the
 * pointer, a hold or stop() forbids it by then.
 */
#include "auto_hide.h"

#include "player_page_rules.h"

namespace tavlo::player {

AutoHide::AutoHide(TimerSource* timers, QObject* parent) : QObject(parent), timers_(timers) {}

void AutoHide::configure(AutoHideMode mode, int seconds) {
    if (mode == mode_ && seconds == seconds_) return;
    mode_ = mode;
    seconds_ = seconds;
    emit configurationChanged();
}

void AutoHide::userActivity() {
    if (stopped_ || mode_ == AutoHideMode::off) return;
    setVisible(true);
    timer_.reset();
    timer_ = timers_->startOneShot(autoHideDelayMs(seconds_), [this] {
        // Taking the timer out makes isCounting() false and keeps the timer object alive until
        // this callback returns. If hiding is forbidden now, no new countdown starts here;
        // pointerLeftControls() or setHeld(false) starts the next one.
        auto fired = std::move(timer_);
        if (!stopped_ && !pointerOnControls_ && !held_) setVisible(false);
    });
}

void AutoHide::pointerEnteredControls() {
    timer_.reset();
    if (pointerOnControls_) return;
    pointerOnControls_ = true;
    emit pointerOnControlsChanged();
}

void AutoHide::pointerLeftControls() {
    if (pointerOnControls_) {
        pointerOnControls_ = false;
        emit pointerOnControlsChanged();
    }
    userActivity();
}

void AutoHide::setHeld(bool held) {
    if (held == held_) return;
    held_ = held;
    if (held) {
        timer_.reset();
        setVisible(true);
    } else {
        userActivity(); // a fresh countdown once the menu has gone
    }
}

void AutoHide::stop() {
    stopped_ = true;
    timer_.reset();
}

void AutoHide::setVisible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    emit controlsVisibleChanged();
}

} // namespace tavlo::player
