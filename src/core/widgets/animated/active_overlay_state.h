// ActiveOverlayState: whether AnimatedActiveOverlay lays its animation over
// the child. It does while animations are on, the overlay is active and the
// animation file has loaded and has not been refused by the player. A refusal
// is logged once, as "[Lottie] overlay load failed (<path>): <error>", and
// leaves the child alone until the file changes.
#pragma once

#include "animation_asset.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::animated {

class ActiveOverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY animationsEnabledChanged FINAL)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged FINAL)
    Q_PROPERTY(QString animationFile READ animationFile WRITE setAnimationFile NOTIFY animationFileChanged FINAL)
    Q_PROPERTY(tavlo::animated::AnimationAsset* asset READ asset CONSTANT FINAL)
    Q_PROPERTY(bool showAnimation READ showAnimation NOTIFY showAnimationChanged FINAL)

public:
    explicit ActiveOverlayState(QObject* parent = nullptr);

    bool animationsEnabled() const { return animationsEnabled_; }
    void setAnimationsEnabled(bool enabled);
    bool active() const { return active_; }
    void setActive(bool active);
    QString animationFile() const { return asset_->path(); }
    void setAnimationFile(const QString& path) { asset_->setPath(path); }
    AnimationAsset* asset() const { return asset_; }
    bool showAnimation() const { return showAnimation_; }

    // The player could not show the file. Takes effect from the
    // event loop, after the call returns.
    Q_INVOKABLE void animationFailed();

signals:
    void animationsEnabledChanged();
    void activeChanged();
    void animationFileChanged();
    void showAnimationChanged();

private:
    void update();

    AnimationAsset* asset_;
    bool animationsEnabled_ = true;
    bool active_ = false;
    bool showAnimation_ = false;
};

} // namespace tavlo::animated
