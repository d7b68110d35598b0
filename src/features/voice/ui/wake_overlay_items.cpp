/*
 * Draws a speech bubble with QPainter and animates a burst of stars around the centre of an item.
 * The bubble repaints when its colour changes. For the burst, each new progress value or size
 * makes StarBurst compute every star afresh with the static star() and hand it to a sprite, which
 * moves itself and repaints. No star depends on its previous frame, so progress may jump or run
 * backwards.
 */
#include "wake_overlay_items.h"

#include "wake_overlay_controller.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavlo::voice {

namespace {

const QColor ink(0x33, 0x33, 0x33);

} // namespace

// Ten points, 36 degrees apart, alternate between the two radii. Subtracting 90 degrees puts point
// 0 at the top, because y grows downwards; point 1 then lies at -54 degrees on the inner radius.
QPainterPath fivePointedStar(QPointF centre, double outerRadius, double innerRadius) {
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const double angle = (i * 36.0 - 90.0) * std::numbers::pi / 180.0;
        const double r = i % 2 == 0 ? outerRadius : innerRadius;
        const QPointF p(centre.x() + r * std::cos(angle), centre.y() + r * std::sin(angle));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

QPainterPath wakeBubbleOutline(double w, double h) {
    QPainterPath body;
    body.addRoundedRect(QRectF(QPointF(4, 4), QPointF(w - 4, h - 26)), 36, 36);
    QPainterPath tail;
    // The tail starts at h - 28, two pixels above the body's lower edge at h - 26. That overlap
    // lets united() merge both into one outline, so the stroke draws no line across the joint.
    // With w = 200 and h = 120 the body ends at y = 94 and the tail's tip is at (82, 118).
    tail.moveTo(w / 2 - 16, h - 28);
    tail.lineTo(w / 2 - 18, h - 2);
    tail.lineTo(w / 2 + 8, h - 28);
    tail.closeSubpath();
    return body.united(tail);
}

WakeBubbleShape::WakeBubbleShape(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void WakeBubbleShape::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit colorChanged();
    update();
}

void WakeBubbleShape::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = wakeBubbleOutline(w, h);

    // The shadow of an elevation of 8: the outline, lowered, in soft layers
    // that add up to black at 35 %.
    constexpr int layers = 4;
    // The pens are 8, 6, 4 and 2 wide and so reach 4, 3, 2 and 1 pixels beyond the outline. The
    // outermost ring gets one layer and stays faintest, which softens the edge.
    for (int i = layers; i >= 1; --i) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.35 / layers);
        painter->setPen(QPen(shade, i * 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(shade);
        painter->drawPath(outline.translated(0, 4));
    }

    QColor from = color_;
    from.setAlphaF(0.95);
    // Moves each channel 35 % of the way to white, opaque. The default 0xFFD93D ends near red 255,
    // green 230, blue 129.
    const QColor to = QColor::fromRgbF(color_.redF() + (1 - color_.redF()) * 0.35, color_.greenF() + (1 - color_.greenF()) * 0.35,
                                       color_.blueF() + (1 - color_.blueF()) * 0.35);
    QLinearGradient fill(QPointF(0, 0), QPointF(w, h));
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    painter->setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(fill);
    painter->drawPath(outline);

    painter->setPen(QPen(ink, 1));
    painter->setBrush(Qt::white);
    // Positions are fractions of the item's size, but the radii are fixed in pixels, so the stars
    // do not grow with the bubble.
    for (const QPointF f : {QPointF(0.12, 0.18), QPointF(0.88, 0.14), QPointF(0.10, 0.55), QPointF(0.92, 0.58)})
        painter->drawPath(fivePointedStar(QPointF(f.x() * w, f.y() * h), 5, 2.25));
}

// One star of the burst, painted inside its own small item at a whole-pixel
// place, so the scene graph draws its texture unscaled.
class StarSprite : public QQuickPaintedItem {
public:
    explicit StarSprite(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

    void setStar(const StarBurst::Star& s) {
        // Room for the star and half of its outline on every side.
        const double reach = s.outerRadius + starPen;
        // Rounding down gives the whole-pixel corner, and the fraction stays in the star's local
        // centre. With centre x 100.3 and reach 15.5 the box starts at 84, the local centre is
        // 16.3 and the width is 33; the extra 2 covers what rounding down shifted.
        const QRectF box(std::floor(s.centre.x() - reach), std::floor(s.centre.y() - reach), 0, 0);
        setPosition(box.topLeft());
        setSize(QSizeF(std::ceil(2 * reach) + 2, std::ceil(2 * reach) + 2));
        star_ = s;
        star_.centre -= box.topLeft();
        update();
    }
    void paint(QPainter* painter) override {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ink, starPen));
        painter->setBrush(star_.color);
        painter->drawPath(fivePointedStar(star_.centre, star_.outerRadius, star_.innerRadius));
    }

    static constexpr double starPen = 1.5;

private:
    StarBurst::Star star_;
};

StarBurst::StarBurst(QQuickItem* parent) : QQuickItem(parent) {
    // The burst is the parent of each sprite and so deletes it.
    for (int i = 0; i < starCount; ++i)
        sprites_ << new StarSprite(this);
    place();
}

StarBurst::Star StarBurst::star(int index, double p, double w, double h) {
    const double angle = index * 30.0 * std::numbers::pi / 180.0; // 0 = right, turning towards the bottom
    // The width sets the distance in both directions, so the stars form a circle even on a canvas
    // that is not square. At p = 0.5 and w = 200 the easing gives 0.875 and the distance is 73.5.
    const double distance = 0.42 * w * WakeOverlayController::easeOutCubic(p);
    Star s;
    s.centre = QPointF(w / 2 + distance * std::cos(angle), h / 2 + distance * std::sin(angle));
    // Clamped because QColor rejects an alpha outside 0 to 1, which an overshooting progress would
    // produce.
    s.color = QColor::fromHslF((index * 30 % 360) / 360.0, 0.85, 0.65, std::clamp(1 - p, 0.0, 1.0));
    s.outerRadius = 14 - 6 * p;
    s.innerRadius = 0.45 * s.outerRadius;
    return s;
}

void StarBurst::setProgress(double progress) {
    if (progress == progress_) return;
    progress_ = progress;
    emit progressChanged();
    place();
}

void StarBurst::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Star places depend on width and height alone; when the burst merely moves, its child items
    // move with it.
    if (newGeometry.size() != oldGeometry.size()) place();
}

void StarBurst::place() {
    for (int i = 0; i < sprites_.size(); ++i)
        sprites_[i]->setStar(star(i, progress_, width(), height()));
}

} // namespace tavlo::voice
