/*
 * Computes and paints a metronome whose arm leans with a swing value. The setters store a changed
 * colour or swing and ask Qt for a repaint. paint() then works out the whole geometry again from
 * the item's current size, so no cached shape can go stale after a resize.
 */
#include "metronome_icon.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace tavlo::player {

MetronomeIconGeometry MetronomeIconGeometry::compute(double w, double h, double swing) {
    MetronomeIconGeometry g;
    g.stroke = 0.08 * w;
    g.body = QPolygonF({{0.32 * w, 0.15 * h}, {0.68 * w, 0.15 * h}, {0.88 * w, 0.92 * h}, {0.12 * w, 0.92 * h}});
    g.base = QLineF(0.06 * w, 0.92 * h, 0.94 * w, 0.92 * h);
    g.pivot = QPointF(0.5 * w, 0.78 * h);
    g.pivotRadius = 0.048 * w;
    // Screen y grows downwards, so a positive angle turns clockwise.
    QTransform turn;
    // The calls apply to a point in reverse order: pivot to the origin, turn, then back. In a 100
    // x 100 item the upright tip is (50, 5) and the pivot (50, 78), so swing 0.5 turns it 10
    // degrees to about (62.7, 6.1).
    turn.translate(g.pivot.x(), g.pivot.y());
    turn.rotate(std::clamp(swing, -1.0, 1.0) * 20.0);
    turn.translate(-g.pivot.x(), -g.pivot.y());
    g.arm = QLineF(g.pivot, turn.map(QPointF(0.5 * w, 0.05 * h)));
    const QRectF weight(0.5 * w - 0.1 * w, 0.2 * h - 0.05 * h, 0.2 * w, 0.1 * h);
    g.weight = turn.map(QPolygonF(weight));
    return g;
}

MetronomeIconItem::MetronomeIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void MetronomeIconItem::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    emit colorChanged();
    update();
}

void MetronomeIconItem::setSwing(double swing) {
    // qFuzzyCompare is a relative test that does not work against zero, so both sides are shifted:
    // -1 .. 1 becomes 1 .. 3.
    if (qFuzzyCompare(swing_ + 2.0, swing + 2.0)) return;
    swing_ = swing;
    emit swingChanged();
    update();
}

void MetronomeIconItem::paint(QPainter* painter) {
    ++paints_;
    const auto g = MetronomeIconGeometry::compute(width(), height(), swing_);
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, g.stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPolygon(g.body);
    painter->drawLine(g.base);
    painter->drawLine(g.arm);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color_);
    painter->drawPolygon(g.weight);
    painter->drawEllipse(g.pivot, g.pivotRadius, g.pivotRadius);
}

} // namespace tavlo::player
