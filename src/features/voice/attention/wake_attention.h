#pragma once

// WakeAttention: when the wake word is heard on the player page, the video
// falls silent for a while so that the spoken command is heard clearly. In
// the pause mode a playing video is paused; in the duck mode the volume is
// lowered to a share of itself. A recognised command (onCommandResolved),
// the auto-end timer or dispose() put playback and volume back.
//
// It knows nothing of the player: it works through the callbacks the page
// gives it. The set-volume callback is told whether it lowers the volume for
// the attention (duck) or puts the remembered volume back (restore), so the
// page can keep a ducked volume out of the stored volume.
//
// Threading: UI thread only. Every asynchronous step continues on this
// object's thread; nothing runs once the object is disposed or destroyed.

#include "timer_source.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::voice {

enum class WakeAttentionMode { pause, duckVolume };

/// Why the set-volume callback is called.
enum class VolumeChange { duck, restore };

struct WakeAttentionActions {
    /// The player's volume, 0 ... 100.
    std::function<double()> getVolume;
    /// Completes when applied.
    std::function<QFuture<void>(double volume, VolumeChange why)> setVolume;
    std::function<bool()> isPlaying;
    /// Completes when paused.
    std::function<QFuture<void>()> pause;
    /// Completes when playing.
    std::function<QFuture<void>()> play;
};

class WakeAttention : public QObject {
    Q_OBJECT
public:
    /// A wake word less than this after the previous one is a repeat.
    static constexpr qint64 repeatWindowMs = 200;

    /// `timers` must outlive this object.
    WakeAttention(WakeAttentionActions actions, WakeAttentionMode mode, int duckPercent, int autoEndSeconds, TimerSource* timers,
                  QObject* parent = nullptr);
    ~WakeAttention() override;

    WakeAttentionMode mode() const { return mode_; }
    int duckPercent() const { return duckPercent_; }
    int autoEndSeconds() const { return autoEndSeconds_; }
    /// A volume is saved or a pause is remembered.
    bool isEngaged() const { return savedVolume_.has_value() || wasPlaying_.has_value(); }

    /// Engages (pause or duck) and starts the auto-end timer; a call while
    /// another runs, or a repeat wake word, is dropped; while engaged only
    /// the timer restarts. An error of the pause or set-volume call fails the
    /// returned future.
    QFuture<void> onWakeDetected();
    /// Cancels the timer and restores; completes once restored (errors of the
    /// player are swallowed). While a wake word's pause or duck is still on
    /// its way, waits for it first.
    QFuture<void> onCommandResolved();
    /// Cancels the timer, puts the saved volume back and calls play when the
    /// wake word paused a playing player, without waiting. Nothing runs
    /// afterwards.
    void dispose();

private:
    void scheduleAutoEnd();
    QFuture<void> restoreNow();

    WakeAttentionActions actions_;
    WakeAttentionMode mode_;
    int duckPercent_;
    int autoEndSeconds_;
    TimerSource* timers_;
    std::unique_ptr<OneShotTimer> autoEnd_;
    std::optional<double> savedVolume_;
    std::optional<bool> wasPlaying_;
    std::optional<qint64> lastWakeMs_;
    bool busy_ = false;
    /// The engaging of the last wake word while it runs.
    std::optional<QFuture<void>> engaging_;
    bool disposed_ = false;
};

} // namespace tavlo::voice
