#pragma once

// The wake overlay's painted parts: the comic speech bubble (its outline
// with a tail, shadow, gradient fill, dark stroke and four small white
// stars) and the burst of twelve coloured stars that flies out of it.

#include <QColor>
#include <QPainterPath>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace tavlo::voice {

/// A closed five-pointed star about `centre`, its first point straight up.
QPainterPath fivePointedStar(QPointF centre, double outerRadius, double innerRadius);
/// The bubble's outline for a bubble of `width` x `height`: a rounded body
/// above a tail at the bottom.
QPainterPath wakeBubbleOutline(double width, double height);

class WakeBubbleShape : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
public:
    explicit WakeBubbleShape(QQuickItem* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor color_{0xFF, 0xD9, 0x3D};
};

class StarSprite;

/// The twelve stars, each a small painted item of its own that the burst
/// moves: a frame of the burst paints twelve stars of a few hundred pixels
/// and moves them, rather than the whole burst's area.
class StarBurst : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    /// 0 ... 1.
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged FINAL)
public:
    static constexpr int starCount = 12;
    struct Star {
        QPointF centre;
        QColor color;
        double outerRadius = 0;
        double innerRadius = 0;
    };
    /// Star `index` at progress `p` on a canvas of `width` x `height`.
    static Star star(int index, double p, double width, double height);

    explicit StarBurst(QQuickItem* parent = nullptr);
    double progress() const { return progress_; }
    void setProgress(double progress);

signals:
    void progressChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void place();

    double progress_ = 0;
    QList<StarSprite*> sprites_;
};

} // namespace tavlo::voice
