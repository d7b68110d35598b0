#pragma once

// Small painted parts of the controls bar: the volume slider's wedge track
// and the speed slider's turtle and rabbit. Each repaints only when one of
// its own properties changes.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

/// The volume track: 3 px high at the left end, the item's height at the
/// right end; active (left of the thumb) and inactive parts.
class WedgeTrack : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    /// The thumb centre in the item's x.
    Q_PROPERTY(double thumbX READ thumbX WRITE setThumbX NOTIFY thumbXChanged FINAL)
    Q_PROPERTY(QColor activeColor READ activeColor WRITE setActiveColor NOTIFY activeColorChanged FINAL)
    Q_PROPERTY(QColor inactiveColor READ inactiveColor WRITE setInactiveColor NOTIFY inactiveColorChanged FINAL)
public:
    explicit WedgeTrack(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    double thumbX() const { return thumbX_; }
    void setThumbX(double x);
    QColor activeColor() const { return active_; }
    void setActiveColor(const QColor& c);
    QColor inactiveColor() const { return inactive_; }
    void setInactiveColor(const QColor& c);

signals:
    void thumbXChanged();
    void activeColorChanged();
    void inactiveColorChanged();

private:
    double thumbX_ = 0;
    QColor active_{Qt::white};
    QColor inactive_{255, 255, 255, 61};
};

/// The turtle (slow) or the rabbit (fast) of the speed slider.
class SpeedAnimalIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool rabbit READ rabbit WRITE setRabbit NOTIFY rabbitChanged FINAL)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged FINAL)
public:
    explicit SpeedAnimalIcon(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    bool rabbit() const { return rabbit_; }
    void setRabbit(bool on);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

signals:
    void rabbitChanged();
    void colorChanged();

private:
    bool rabbit_ = false;
    QColor color_{0xFF, 0x98, 0x00};
};

} // namespace tavlo::player
