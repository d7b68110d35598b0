#pragma once

// AutoHide: the player page's controls flag. Visible until the first user
// activity has started the countdown and it has run out while the pointer
// was off the controls bar; any activity makes it visible again and starts a
// fresh countdown. With the mode off nothing ever changes.

#include "features/settings/providers/settings_enums.h"
#include "features/voice/attention/timer_source.h"

#include <QObject>

#include <memory>

namespace tavlo::player {

class AutoHide : public QObject {
    Q_OBJECT
public:
    /// `timers` must outlive this object.
    explicit AutoHide(TimerSource* timers, QObject* parent = nullptr);

    AutoHideMode mode() const { return mode_; }
    int seconds() const { return seconds_; }
    bool controlsVisible() const { return visible_; }
    bool pointerOnControls() const { return pointerOnControls_; }
    bool isCounting() const { return timer_ != nullptr; }

    /// The mode and the stored delay (0 or less counts as the default).
    void configure(AutoHideMode mode, int seconds);
    /// Replaces the timer source (before the first activity).
    void setTimers(TimerSource* timers) { timers_ = timers; }
    void userActivity();
    /// The pointer entered the controls bar: the countdown stops.
    void pointerEnteredControls();
    /// The pointer left the controls bar: counts as activity.
    void pointerLeftControls();
    /// A menu, dialog or drag of the controls is open: nothing hides until
    /// it has gone, and then the countdown starts afresh.
    void setHeld(bool held);
    bool isHeld() const { return held_; }
    /// Cancels the countdown for good (the page is left).
    void stop();

signals:
    void controlsVisibleChanged();
    void pointerOnControlsChanged();
    void configurationChanged();

private:
    void setVisible(bool visible);

    TimerSource* timers_;
    AutoHideMode mode_ = AutoHideMode::minimize;
    int seconds_ = 3;
    bool visible_ = true;
    bool pointerOnControls_ = false;
    bool stopped_ = false;
    bool held_ = false;
    std::unique_ptr<OneShotTimer> timer_;
};

} // namespace tavlo::player
