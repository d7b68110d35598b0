/*
 * Derives each new player state from an existing one plus a sparse set of changes, and converts
 * its structured and optional fields into QVariants for QML.
 */
#include "player_state.h"

namespace tavlo::player {

namespace {
// Tests presence, not value, so a change to 0 or false is applied like any other.
template <class T> void take(T& field, const std::optional<T>& change) {
    if (change) field = *change;
}
} // namespace

// Works on a copy, so the state it is called on stays as it was for comparison.
PlayerState PlayerState::copyWith(const Changes& c) const {
    PlayerState s = *this;
    // The field is itself optional and an empty change means keep, so this path can replace the
    // video but never clear it; width and height below behave alike.
    if (c.video) s.video_ = c.video;
    take(s.queue_, c.queue);
    take(s.currentIndex_, c.currentIndex);
    take(s.isPlaying_, c.isPlaying);
    take(s.position_, c.position);
    take(s.duration_, c.duration);
    take(s.speed_, c.speed);
    take(s.mirrored_, c.mirrored);
    take(s.rotation_, c.rotation);
    take(s.loopMode_, c.loopMode);
    take(s.abRange_, c.abRange);
    take(s.restSeconds_, c.restSeconds);
    take(s.isResting_, c.isResting);
    take(s.restRemaining_, c.restRemaining);
    take(s.volume_, c.volume);
    take(s.metronomeEnabled_, c.metronomeEnabled);
    take(s.metronomeBpm_, c.metronomeBpm);
    take(s.metronomeBeat_, c.metronomeBeat);
    take(s.metronomeOffsetMs_, c.metronomeOffsetMs);
    // Unwraps one level, so a present change holding an empty value ends the countdown, while an
    // absent one keeps it.
    if (c.abCountdown) s.abCountdown_ = *c.abCountdown;
    take(s.recordingViewOffsetX_, c.recordingViewOffsetX);
    if (c.videoWidth) s.videoWidth_ = c.videoWidth;
    if (c.videoHeight) s.videoHeight_ = c.videoHeight;
    take(s.isAudioOnly_, c.isAudioOnly);
    take(s.ytContentActive_, c.ytContentActive);
    return s;
}

// The map's keys are those of toJson, so renaming one there changes what QML reads.
QVariantMap PlayerState::videoToVariant(const db::Video& video) {
    return video.toJson().toVariantMap();
}

QVariant PlayerState::videoValue() const {
    return video_ ? QVariant(videoToVariant(*video_)) : QVariant();
}

// Keeps the queue's order, so currentIndex fits both lists.
QVariantList PlayerState::queueValue() const {
    QVariantList out;
    out.reserve(queue_.size());
    for (const db::Video& v : queue_)
        out.append(videoToVariant(v));
    return out;
}

// An invalid QVariant reaches QML as undefined, which keeps no countdown distinct from one at 0.
QVariant PlayerState::abCountdownValue() const {
    return abCountdown_ ? QVariant(*abCountdown_) : QVariant();
}
QVariant PlayerState::videoWidthValue() const {
    return videoWidth_ ? QVariant(*videoWidth_) : QVariant();
}
QVariant PlayerState::videoHeightValue() const {
    return videoHeight_ ? QVariant(*videoHeight_) : QVariant();
}

} // namespace tavlo::player
