#pragma once

// The level-meter bars of the audio placeholder: 11 rounded bars, each
// moving with the clock `t` (0 to 1) and scaled by `amplitude` (0.18 while
// paused, 1.0 while playing). It repaints exactly when `t` or `amplitude`
// changes.

#include <QColor>
#include <QList>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace tavlo::player {

struct WaveBar {
    QRectF rect;
    double radius = 0;
    QColor color;
};

/// The bars in a box w x h.
QList<WaveBar> waveBars(double w, double h, double t, double amplitude);

class WaveBarsPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double t READ t WRITE setT NOTIFY tChanged FINAL)
    Q_PROPERTY(double amplitude READ amplitude WRITE setAmplitude NOTIFY amplitudeChanged FINAL)
public:
    static constexpr int barCount = 11;

    explicit WaveBarsPainter(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

    double t() const { return t_; }
    void setT(double t);
    double amplitude() const { return amplitude_; }
    void setAmplitude(double amplitude);
    /// How often it has painted (tests and the benchmark).
    Q_INVOKABLE int paintCount() const { return paints_; }

signals:
    void tChanged();
    void amplitudeChanged();

private:
    double t_ = 0;
    double amplitude_ = 1.0;
    int paints_ = 0;
};

} // namespace tavlo::player
