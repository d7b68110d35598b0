#include "active_overlay_state.h"

#include <QDebug>

namespace tavlo::animated {

ActiveOverlayState::ActiveOverlayState(QObject* parent) : QObject(parent), asset_(new AnimationAsset(this)) {
    connect(asset_, &AnimationAsset::pathChanged, this, &ActiveOverlayState::animationFileChanged);
    connect(asset_, &AnimationAsset::playableChanged, this, &ActiveOverlayState::update);
}

void ActiveOverlayState::setAnimationsEnabled(bool enabled) {
    if (enabled == animationsEnabled_) return;
    animationsEnabled_ = enabled;
    emit animationsEnabledChanged();
    update();
}

void ActiveOverlayState::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    emit activeChanged();
    update();
}

void ActiveOverlayState::animationFailed() {
    // The player reports from inside its own creation, while the scene is
    // still deciding what to show: the change waits for the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!asset_->playable()) return; // already refused, or not loaded at all
            const QString error = asset_->reportPlaybackFailure();
            qWarning().noquote() << QStringLiteral("[Lottie] overlay load failed (%1): %2").arg(asset_->path(), error);
        },
        Qt::QueuedConnection);
}

void ActiveOverlayState::update() {
    const bool next = animationsEnabled_ && active_ && asset_->playable();
    if (next == showAnimation_) return;
    showAnimation_ = next;
    emit showAnimationChanged();
}

} // namespace tavlo::animated
