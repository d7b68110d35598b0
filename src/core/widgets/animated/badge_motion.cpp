/*
 * Turns clock values into icon poses, rings and box sizes and keeps no state between calls, so the
 * caller must ask again whenever an input changes.
 */
#include "badge_motion.h"

#include <QEasingCurve>

#include <cmath>

namespace tavlo::animated {

namespace {
constexpr qreal kFullTurnRadians = 6.2832;
constexpr qreal kDegreesPerRadian = 180.0 / M_PI;
} // namespace

BadgeMotion badgeMotionFromInt(int value) {
    switch (value) {
    case static_cast<int>(BadgeMotion::spin):
        return BadgeMotion::spin;
    case static_cast<int>(BadgeMotion::bounce):
        return BadgeMotion::bounce;
    case static_cast<int>(BadgeMotion::ripple):
        return BadgeMotion::ripple;
    default:
        return BadgeMotion::pulse;
    }
}

IconPose iconPose(BadgeMotion motion, qreal t) {
    IconPose pose;
    switch (motion) {
    case BadgeMotion::pulse:
        pose.scale = 1 + 0.12 * t;
        break;
    case BadgeMotion::spin:
        pose.rotationDegrees = t * kFullTurnRadians * kDegreesPerRadian;
        break;
    // At t = 0.5 the curve gives 0.875, so e is 0.75: a turn of about 4.3 degrees and a lift of 2.
    case BadgeMotion::bounce: {
        static const QEasingCurve easeOutCubic(QEasingCurve::OutCubic);
        const qreal e = 2 * easeOutCubic.valueForProgress(t) - 1;
        pose.rotationDegrees = 0.1 * e * kDegreesPerRadian;
        pose.lift = 8 * (1 - std::abs(e));
        break;
    }
    case BadgeMotion::ripple:
        break;
    }
    return pose;
}

RippleRing rippleRing(int k, qreal r, qreal size) {
    qreal p = std::fmod(r + 0.33 * k, 1.0);
    // fmod keeps the sign of a negative r; this brings the phase back into range.
    if (p < 0) p += 1;
    return {(p + 0.6) * size, 0.6 * (1 - p)};
}

// A ring grows towards 1.6 x size as its phase nears 1, hence the larger box.
qreal drawnBoxSize(BadgeMotion motion, qreal size) {
    return motion == BadgeMotion::ripple ? 1.6 * size : size;
}

} // namespace tavlo::animated
