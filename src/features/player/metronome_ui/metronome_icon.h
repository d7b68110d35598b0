#pragma once

// The drawn metronome: a trapezoid body on a base line, an arm from the
// pivot upwards with a weight on it, turned by swing x 20 degrees (clockwise
// for a positive swing). It paints again only when its colour or swing
// differs from the last painting.

#include <QColor>
#include <QLineF>
#include <QPolygonF>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

/// Where each part of the icon stands in a w x h square.
struct MetronomeIconGeometry {
    QPolygonF body; // closed trapezoid
    QLineF base;
    QLineF arm;       // from the pivot to the turned tip
    QPolygonF weight; // the turned rectangle on the arm
    QPointF pivot;
    double pivotRadius = 0;
    double stroke = 0;

    static MetronomeIconGeometry compute(double w, double h, double swing);
};

class MetronomeIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(MetronomeIcon)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
    /// -1 .. 1; the arm leans by swing x 20 degrees.
    Q_PROPERTY(double swing READ swing WRITE setSwing NOTIFY swingChanged FINAL)
public:
    explicit MetronomeIconItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    double swing() const { return swing_; }
    void setSwing(double swing);
    /// How often it has painted (tests).
    int paintCount() const { return paints_; }

signals:
    void colorChanged();
    void swingChanged();

private:
    QColor color_{Qt::white};
    double swing_ = 0;
    int paints_ = 0;
};

} // namespace tavlo::player
