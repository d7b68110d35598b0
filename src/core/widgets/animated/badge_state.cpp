/*
 * Keeps the badge's derived values in step with its inputs. A setter stores a changed input, emits
 * its signal, then reruns just the update methods that depend on it, and these emit only when
 * their result differs. The asset joins in through playableChanged, which leads to updateDisplay
 * and from there to the box size. While an input's own signal is being handled, the values derived
 * from it are still the old ones.
 */
#include "badge_state.h"

namespace tavlo::animated {

BadgeState::BadgeState(QObject* parent) : QObject(parent), asset_(new AnimationAsset(this)) {
    connect(asset_, &AnimationAsset::pathChanged, this, &BadgeState::animationFileChanged);
    connect(asset_, &AnimationAsset::playableChanged, this, &BadgeState::updateDisplay);
    updateDisplay();
    updatePose();
    // The ring lists start empty, so without this call they would stay so until the size or ripple
    // clock changed.
    updateRings();
}

void BadgeState::setAnimationsEnabled(bool enabled) {
    if (enabled == animationsEnabled_) return;
    animationsEnabled_ = enabled;
    emit animationsEnabledChanged();
    updateDisplay();
}

void BadgeState::setMotion(int motion) {
    const BadgeMotion value = badgeMotionFromInt(motion);
    if (value == motion_) return;
    motion_ = value;
    emit motionChanged();
    // The rings depend on size and the ripple clock alone, so a new motion leaves them as they
    // are.
    updateBoxSize();
    updatePose();
}

void BadgeState::setSize(qreal size) {
    if (qFuzzyCompare(size, size_)) return;
    size_ = size;
    emit sizeChanged();
    updateBoxSize();
    updateRings();
}

void BadgeState::setSwing(qreal t) {
    if (qFuzzyCompare(t, swing_)) return;
    swing_ = t;
    emit swingChanged();
    updatePose();
}

void BadgeState::setRipple(qreal r) {
    if (qFuzzyCompare(r, ripple_)) return;
    ripple_ = r;
    emit rippleChanged();
    updateRings();
}

void BadgeState::animationFailed() {
    // The player reports from inside its own creation, while the scene is
    // still deciding what to show: the change waits for the event loop.
    QMetaObject::invokeMethod(
        this, [this] { asset_->reportPlaybackFailure(); }, Qt::QueuedConnection);
}

void BadgeState::updateDisplay() {
    Display next = Display::Drawn;
    if (!animationsEnabled_)
        next = Display::Still;
    else if (asset_->playable())
        next = Display::File;
    if (next != display_) {
        display_ = next;
        emit displayChanged();
    }
    updateBoxSize();
}

void BadgeState::updateBoxSize() {
    // At size 96 the ripple motion takes 153.6 while drawn, but 96 once the file or the still icon
    // shows.
    const qreal next = display_ == Display::Drawn ? drawnBoxSize(motion_, size_) : size_;
    if (qFuzzyCompare(next, boxSize_)) return;
    boxSize_ = next;
    emit boxSizeChanged();
}

void BadgeState::updatePose() {
    const IconPose next = iconPose(motion_, swing_);
    // Turn and lift can be 0, where qFuzzyCompare's relative tolerance shrinks to nothing; adding
    // 1 to both sides keeps it usable.
    if (qFuzzyCompare(next.scale, pose_.scale) && qFuzzyCompare(next.rotationDegrees + 1, pose_.rotationDegrees + 1) &&
        qFuzzyCompare(next.lift + 1, pose_.lift + 1))
        return;
    pose_ = next;
    emit poseChanged();
}

void BadgeState::updateRings() {
    QList<qreal> diameters;
    QList<qreal> opacities;
    for (int k = 0; k < kRippleRingCount; ++k) {
        const RippleRing ring = rippleRing(k, ripple_, size_);
        diameters.append(ring.diameter);
        opacities.append(ring.opacity);
    }
    if (diameters == ringDiameters_ && opacities == ringOpacities_) return;
    ringDiameters_ = diameters;
    ringOpacities_ = opacities;
    emit ringsChanged();
}

} // namespace tavlo::animated
