/*
 * Quiets the player when a wake word is heard and puts it back afterwards. onWakeDetected
 * remembers the volume or the playing state, asks the player to change, and starts the auto-end
 * timer once that has completed. The timer and onCommandResolved both end in restoreNow, which
 * takes the remembered state so that it is used once; dispose takes it the same way but waits for
 * nothing. The remembered values also serve as the mark of being engaged, and disposed_ stops late
 * continuations from acting.
 */
#include "wake_attention.h"

#include <QPromise>
#include <QtDebug>

#include <algorithm>
#include <exception>

namespace tavlo::voice {

namespace {

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

/// Calls `step` and hands any error to `onError` as a ready failed future.
QFuture<void> guarded(const std::function<QFuture<void>()>& step) {
    try {
        // An empty callback counts as a step that succeeded at once.
        return step ? step() : done();
    } catch (...) {
        QPromise<void> p;
        p.start();
        p.setException(std::current_exception());
        p.finish();
        return p.future();
    }
}

/// Waits for `f` on `context`'s thread and calls `next` with the error it
/// ended with (null when it succeeded).
template <class F> void whenDone(QFuture<void> f, QObject* context, F next) {
    // The continuation takes the future itself, not its result, so it also runs after a failure.
    // With a context it is dropped if that object is destroyed first.
    f.then(context, [next = std::move(next)](QFuture<void> finished) mutable {
        std::exception_ptr error;
        try {
            finished.waitForFinished();
        } catch (...) {
            error = std::current_exception();
        }
        next(error);
    });
}

} // namespace

WakeAttention::WakeAttention(WakeAttentionActions actions, WakeAttentionMode mode, int duckPercent, int autoEndSeconds,
                             TimerSource* timers, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), mode_(mode), duckPercent_(duckPercent), autoEndSeconds_(autoEndSeconds),
      timers_(timers) {}

WakeAttention::~WakeAttention() {
    if (!disposed_) dispose();
}

QFuture<void> WakeAttention::onWakeDetected() {
    if (disposed_ || busy_) return done();
    busy_ = true;
    try {
        const qint64 now = timers_->nowMs();
        const bool repeat = lastWakeMs_ && now - *lastWakeMs_ < repeatWindowMs;
        // Repeats move the window too: wake words at 0, 150 and 300 ms leave the third a repeat,
        // being 150 ms after the second. A wake word dropped by busy_ does not count.
        lastWakeMs_ = now;
        if (isEngaged()) {
            scheduleAutoEnd();
            busy_ = false;
            return done();
        }
        if (repeat) {
            busy_ = false;
            return done();
        }
        QFuture<void> engaged;
        if (mode_ == WakeAttentionMode::pause) {
            const bool playing = actions_.isPlaying();
            // Stored even when false: a player that was already paused still counts as engaged,
            // and the restore then leaves it paused.
            wasPlaying_ = playing;
            engaged = playing ? guarded(actions_.pause) : done();
        } else {
            const double volume = actions_.getVolume();
            savedVolume_ = volume;
            // Volume 80 with 30 percent gives 24. The clamp keeps a percentage below 0 or above
            // 100 from leaving the player's range.
            const double ducked = std::clamp(volume * duckPercent_ / 100.0, 0.0, 100.0);
            engaged = guarded([&] { return actions_.setVolume(ducked, VolumeChange::duck); });
        }
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> result = promise->future();
        engaging_ = result;
        whenDone(engaged, this, [this, promise](std::exception_ptr error) {
            busy_ = false;
            // Must come before the promise finishes: a waiting onCommandResolved calls itself
            // again then, and would wait once more if engaging_ were still set.
            engaging_.reset();
            if (error) {
                promise->setException(error);
            } else if (!disposed_) {
                // The time counts from the completed pause or duck, not from the wake word.
                scheduleAutoEnd();
            }
            promise->finish();
        });
        return result;
    } catch (...) {
        // Without this, an error thrown by isPlaying or getVolume would leave later wake words
        // dropped.
        busy_ = false;
        throw;
    }
}

QFuture<void> WakeAttention::onCommandResolved() {
    if (disposed_) return done();
    if (engaging_) {
        // The wake word's pause (or duck) is still on its way: restore once
        // it has arrived, so the command finds the player as it was.
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> result = promise->future();
        whenDone(*engaging_, this, [this, promise](std::exception_ptr) {
            if (disposed_) {
                promise->finish();
                return;
            }
            whenDone(onCommandResolved(), this, [promise](std::exception_ptr) { promise->finish(); });
        });
        return result;
    }
    autoEnd_.reset();
    return restoreNow();
}

void WakeAttention::scheduleAutoEnd() {
    // Replaces a running timer: with 10 seconds, wake words at 0 and 6 s end the attention at 16
    // s.
    autoEnd_.reset();
    // 0 or less ends the attention at the next turn of the event loop.
    autoEnd_ = timers_->startOneShot(std::max(0, autoEndSeconds_) * 1000, [this] {
        // Forget the timer after this call has returned.
        auto fired = std::move(autoEnd_);
        restoreNow();
        Q_UNUSED(fired);
    });
}

QFuture<void> WakeAttention::restoreNow() {
    // Emptied before anything asynchronous starts, so a second restore during this one finds
    // nothing to put back.
    const std::optional<double> volume = std::exchange(savedVolume_, std::nullopt);
    const std::optional<bool> wasPlaying = std::exchange(wasPlaying_, std::nullopt);
    QFuture<void> volumeBack = volume ? guarded([&] { return actions_.setVolume(*volume, VolumeChange::restore); }) : done();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> result = promise->future();
    whenDone(volumeBack, this, [this, promise, wasPlaying](std::exception_ptr error) {
        if (error) qWarning().noquote() << "[WakeAttention] restoring the volume failed";
        bool resume = false;
        if (wasPlaying.value_or(false) && !disposed_) {
            try {
                // Asked only after the volume step, so a player started meanwhile is not told to
                // play again. If the question throws, playback is not resumed.
                resume = !actions_.isPlaying();
            } catch (...) {
                resume = false;
            }
        }
        if (!resume) {
            promise->finish();
            return;
        }
        whenDone(guarded(actions_.play), this, [promise](std::exception_ptr playError) {
            if (playError) qWarning().noquote() << "[WakeAttention] resuming playback failed";
            promise->finish();
        });
    });
    return result;
}

void WakeAttention::dispose() {
    if (disposed_) return;
    // Set before the player is called, so continuations still pending start no timer and resume
    // nothing.
    disposed_ = true;
    autoEnd_.reset();
    const std::optional<double> volume = std::exchange(savedVolume_, std::nullopt);
    const std::optional<bool> wasPlaying = std::exchange(wasPlaying_, std::nullopt);
    if (volume) guarded([&] { return actions_.setVolume(*volume, VolumeChange::restore); });
    if (wasPlaying.value_or(false)) guarded(actions_.play);
}

} // namespace tavlo::voice
