/*
 * Paints two small control graphics with QPainter: a two-coloured wedge split at the thumb, and an
 * icon that switches between two animal shapes. Each setter ignores an unchanged value, and
 * otherwise stores it, signals and asks for a repaint. Painting then works from the stored values
 * and the item's current size.
 */
#include "painted_items.h"

#include "controls_logic.h"

#include <QPainter>
#include <QPainterPath>

namespace tavlo::player {

WedgeTrack::WedgeTrack(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // The wedge is computed from the item's size, so a resize needs a repaint.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void WedgeTrack::setThumbX(double x) {
    // The comparison is relative: 0 matches only 0, so even a tiny move off the left end counts.
    if (qFuzzyCompare(thumbX_, x)) return;
    thumbX_ = x;
    emit thumbXChanged();
    update();
}

void WedgeTrack::setActiveColor(const QColor& c) {
    if (active_ == c) return;
    active_ = c;
    emit activeColorChanged();
    update();
}

void WedgeTrack::setInactiveColor(const QColor& c) {
    if (inactive_ == c) return;
    inactive_ = c;
    emit inactiveColorChanged();
    update();
}

void WedgeTrack::paint(QPainter* painter) {
    const WedgeGeometry g = controls::wedgeGeometry(QRectF(0, 0, width(), height()), thumbX_);
    painter->setRenderHint(QPainter::Antialiasing);
    // No outline, which would widen the shapes beyond the computed edges.
    painter->setPen(Qt::NoPen);
    if (g.drawActive) {
        painter->setBrush(active_);
        painter->drawPolygon(g.active.data(), int(g.active.size()));
    }
    if (g.drawInactive) {
        painter->setBrush(inactive_);
        painter->drawPolygon(g.inactive.data(), int(g.inactive.size()));
    }
}

SpeedAnimalIcon::SpeedAnimalIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void SpeedAnimalIcon::setRabbit(bool on) {
    if (rabbit_ == on) return;
    rabbit_ = on;
    emit rabbitChanged();
    update();
}

void SpeedAnimalIcon::setColor(const QColor& c) {
    if (color_ == c) return;
    color_ = c;
    emit colorChanged();
    update();
}

void SpeedAnimalIcon::paint(QPainter* painter) {
    const double w = width();
    const double h = height();
    // Corners are given as fractions of the item, so the icon scales with it.
    const auto box = [w, h](double x1, double y1, double x2, double y2) {
        return QRectF(QPointF(x1 * w, y1 * h), QPointF(x2 * w, y2 * h));
    };
    QPainterPath path;
    // Overlapping parts join into one silhouette; the default odd-even rule would leave holes
    // where two overlap.
    path.setFillRule(Qt::WindingFill);
    if (!rabbit_) {
        QPainterPath shell;
        const QRectF oval = box(0.1, 0.2, 0.8, 0.75);
        shell.moveTo(oval.left(), oval.center().y());
        // Starts at the left and sweeps clockwise over the top; closing it gives a flat-based
        // dome.
        shell.arcTo(oval, 180, -180);
        shell.closeSubpath();
        path.addPath(shell);
        path.addRect(box(0.1, 0.46, 0.8, 0.56));
        // Both radii use the width, which keeps the circle round in an item that is not square.
        path.addEllipse(QPointF(0.85 * w, 0.5 * h), 0.1 * w, 0.1 * w);
        for (double left : {0.14, 0.32, 0.5, 0.66})
            path.addRect(box(left, 0.62, left + 0.12, 0.8));
    } else {
        path.addEllipse(box(0.3, 0.05, 0.44, 0.5));
        path.addEllipse(box(0.5, 0.05, 0.64, 0.5));
        path.addEllipse(QPointF(0.45 * w, 0.55 * h), 0.18 * w, 0.18 * w);
        path.addEllipse(box(0.55, 0.5, 0.95, 0.9));
        path.addRect(box(0.3, 0.76, 0.42, 0.94));
        path.addRect(box(0.66, 0.76, 0.78, 0.94));
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(path, color_);
}

} // namespace tavlo::player
