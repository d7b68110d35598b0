// BadgeState: what AnimatedBadge shows and how its drawn motion stands.
//
//   animations off                      Still: the icon, still, at its size
//   animations on, file playable        File: the file's animation, repeating
//   animations on, file not (yet) known,
//   missing, or refused by the player   Drawn: the drawn motion
//
// The drawn motion runs on two clocks that QML drives: the swing clock
// (`swing`, 900 ms forth and back) and the ripple clock (`ripple`, 1600 ms,
// repeating forwards). They run only while the drawn motion is shown.
#pragma once

#include "animation_asset.h"
#include "badge_motion.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::animated {

class BadgeState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY animationsEnabledChanged FINAL)
    Q_PROPERTY(QString animationFile READ animationFile WRITE setAnimationFile NOTIFY animationFileChanged FINAL)
    Q_PROPERTY(int motion READ motion WRITE setMotion NOTIFY motionChanged FINAL)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged FINAL)
    Q_PROPERTY(qreal swing READ swing WRITE setSwing NOTIFY swingChanged FINAL)
    Q_PROPERTY(qreal ripple READ ripple WRITE setRipple NOTIFY rippleChanged FINAL)

    Q_PROPERTY(tavlo::animated::BadgeState::Display display READ display NOTIFY displayChanged FINAL)
    Q_PROPERTY(bool clocksRunning READ clocksRunning NOTIFY displayChanged FINAL)
    Q_PROPERTY(tavlo::animated::AnimationAsset* asset READ asset CONSTANT FINAL)
    Q_PROPERTY(int swingDuration READ swingDuration CONSTANT FINAL)
    Q_PROPERTY(int rippleDuration READ rippleDuration CONSTANT FINAL)
    Q_PROPERTY(qreal boxSize READ boxSize NOTIFY boxSizeChanged FINAL)
    Q_PROPERTY(qreal iconScale READ iconScale NOTIFY poseChanged FINAL)
    Q_PROPERTY(qreal iconRotation READ iconRotation NOTIFY poseChanged FINAL)
    Q_PROPERTY(qreal iconLift READ iconLift NOTIFY poseChanged FINAL)
    Q_PROPERTY(QList<qreal> ringDiameters READ ringDiameters NOTIFY ringsChanged FINAL)
    Q_PROPERTY(QList<qreal> ringOpacities READ ringOpacities NOTIFY ringsChanged FINAL)

public:
    enum class Display { Still, File, Drawn };
    Q_ENUM(Display)

    static constexpr int kSwingDurationMs = 900;
    static constexpr int kRippleDurationMs = 1600;

    explicit BadgeState(QObject* parent = nullptr);

    bool animationsEnabled() const { return animationsEnabled_; }
    void setAnimationsEnabled(bool enabled);
    QString animationFile() const { return asset_->path(); }
    void setAnimationFile(const QString& path) { asset_->setPath(path); }
    int motion() const { return static_cast<int>(motion_); }
    void setMotion(int motion);
    qreal size() const { return size_; }
    void setSize(qreal size);
    qreal swing() const { return swing_; }
    void setSwing(qreal t);
    qreal ripple() const { return ripple_; }
    void setRipple(qreal r);

    Display display() const { return display_; }
    bool clocksRunning() const { return display_ == Display::Drawn; }
    AnimationAsset* asset() const { return asset_; }
    static int swingDuration() { return kSwingDurationMs; }
    static int rippleDuration() { return kRippleDurationMs; }
    qreal boxSize() const { return boxSize_; }
    qreal iconScale() const { return pose_.scale; }
    qreal iconRotation() const { return pose_.rotationDegrees; }
    qreal iconLift() const { return pose_.lift; }
    QList<qreal> ringDiameters() const { return ringDiameters_; }
    QList<qreal> ringOpacities() const { return ringOpacities_; }

    // The player could not show the file: the drawn motion takes its place. Takes effect from the
    // event loop, after the call returns.
    Q_INVOKABLE void animationFailed();

signals:
    void animationsEnabledChanged();
    void animationFileChanged();
    void motionChanged();
    void sizeChanged();
    void swingChanged();
    void rippleChanged();
    void displayChanged();
    void boxSizeChanged();
    void poseChanged();
    void ringsChanged();

private:
    void updateDisplay();
    void updateBoxSize();
    void updatePose();
    void updateRings();

    AnimationAsset* asset_;
    bool animationsEnabled_ = true;
    BadgeMotion motion_ = BadgeMotion::pulse;
    qreal size_ = 96;
    qreal swing_ = 0;
    qreal ripple_ = 0;
    Display display_ = Display::Drawn;
    qreal boxSize_ = 96;
    IconPose pose_;
    QList<qreal> ringDiameters_;
    QList<qreal> ringOpacities_;
};

} // namespace tavlo::animated
