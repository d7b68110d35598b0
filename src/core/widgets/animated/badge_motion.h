// The drawn motions of AnimatedBadge, used when its animation file cannot be
// played: the icon's transform for the swing clock's value t (0 to 1 and back)
// and the rings of the ripple motion for the ripple clock's value r (0 to 1,
// then again from 0).
#pragma once

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::animated {

enum class BadgeMotion { pulse, spin, bounce, ripple };

// QML carries a motion as its number; a number outside the enumeration reads
// as pulse.
BadgeMotion badgeMotionFromInt(int value);

struct IconPose {
    qreal scale = 1;
    qreal rotationDegrees = 0; // clockwise, about the icon's centre
    qreal lift = 0;            // pixels upwards
};

struct RippleRing {
    qreal diameter = 0;
    qreal opacity = 0;
};

inline constexpr int kRippleRingCount = 3;

// pulse: scale 1 + 0.12 t. spin: a turn of t x 6.2832 rad. bounce: with
// e = 2 OutCubic(t) - 1, a turn of 0.1 e rad and a lift of 8 (1 - |e|) px.
// ripple: the icon stays as it is.
IconPose iconPose(BadgeMotion motion, qreal t);

// Ring k (0, 1, 2): phase p = (r + 0.33 k) mod 1, diameter (p + 0.6) x size,
// opacity 0.6 (1 - p).
RippleRing rippleRing(int k, qreal r, qreal size);

// The square the drawn motion needs: 1.6 x size for ripple, else size.
qreal drawnBoxSize(BadgeMotion motion, qreal size);

// BadgeMotion.pulse, BadgeMotion.spin, BadgeMotion.bounce and
// BadgeMotion.ripple in QML.
class BadgeMotionValues : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BadgeMotion)
    QML_SINGLETON
    Q_PROPERTY(int pulse READ pulse CONSTANT FINAL)
    Q_PROPERTY(int spin READ spin CONSTANT FINAL)
    Q_PROPERTY(int bounce READ bounce CONSTANT FINAL)
    Q_PROPERTY(int ripple READ ripple CONSTANT FINAL)

public:
    explicit BadgeMotionValues(QObject* parent = nullptr) : QObject(parent) {}

    static int pulse() { return static_cast<int>(BadgeMotion::pulse); }
    static int spin() { return static_cast<int>(BadgeMotion::spin); }
    static int bounce() { return static_cast<int>(BadgeMotion::bounce); }
    static int ripple() { return static_cast<int>(BadgeMotion::ripple); }
};

} // namespace tavlo::animated
