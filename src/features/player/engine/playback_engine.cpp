/*
 * Turns a backend's reports into cached values and change signals. Except for errors, a report
 * equal to the cached value ends at once, so a backend may repeat itself without waking listeners.
 * The value is stored before the signal goes out, so a slot that causes the same report again
 * stops at the comparison instead of recursing.
 */
#include "playback_engine.h"

namespace tavlo::player {

void PlaybackEngine::reportPosition(qint64 ms) {
    if (position_ == ms) return;
    position_ = ms;
    emit positionChanged(ms);
}

void PlaybackEngine::reportDuration(qint64 ms) {
    if (duration_ == ms) return;
    duration_ = ms;
    emit durationChanged(ms);
}

void PlaybackEngine::reportPlaying(bool playing) {
    if (playing_ == playing) return;
    playing_ = playing;
    emit playingChanged(playing);
}

void PlaybackEngine::reportCompleted(bool completed) {
    if (completed_ == completed) return;
    completed_ = completed;
    emit completedChanged(completed);
}

void PlaybackEngine::reportSeeking(bool seeking) {
    if (seeking_ == seeking) return;
    seeking_ = seeking;
    emit seekingChanged(seeking);
}

void PlaybackEngine::reportVideoSize(int width, int height) {
    // One missing side counts as no picture: 1920 x 0 is cached as 0 x 0.
    if (width <= 0 || height <= 0) width = height = 0;
    if (videoWidth_ == width && videoHeight_ == height) return;
    videoWidth_ = width;
    videoHeight_ = height;
    emit videoSizeChanged(width, height);
}

void PlaybackEngine::reportSpeed(double speed) {
    if (speed_ == speed) return;
    speed_ = speed;
    emit speedChanged(speed);
}

void PlaybackEngine::reportVolume(double volume) {
    if (volume_ == volume) return;
    volume_ = volume;
    emit volumeChanged(volume);
}

void PlaybackEngine::reportSource(const QString& source) {
    if (source_ == source) return;
    source_ = source;
    emit sourceChanged(source);
}

void PlaybackEngine::reportError(const QString& message) {
    // Not compared with the last message, so the same failure twice in a row is signalled twice.
    lastError_ = message;
    emit errorOccurred(message);
}

void PlaybackEngine::reportAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs) {
    if (abLoopA_ == aMs && abLoopB_ == bMs) return;
    abLoopA_ = aMs;
    abLoopB_ = bMs;
    emit abLoopChanged();
}

} // namespace tavlo::player
