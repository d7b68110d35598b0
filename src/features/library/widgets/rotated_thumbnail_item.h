#pragma once

// RotatedThumbnailItem: a thumbnail picture from a file, turned by a number
// of quarter turns clockwise, scaled to cover its box and clipped to it with
// rounded corners. `ready` tells whether a picture is shown: false for no
// source, a missing file or one that cannot be decoded, so that the caller
// shows its placeholder instead.

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavlo::library {

class RotatedThumbnailItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    /// A local file; empty for none.
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    /// Quarter turns clockwise; only the low two bits count.
    Q_PROPERTY(int quarterTurns READ quarterTurns WRITE setQuarterTurns NOTIFY quarterTurnsChanged FINAL)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged FINAL)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged FINAL)

public:
    explicit RotatedThumbnailItem(QQuickItem* parent = nullptr);

    QUrl source() const { return source_; }
    void setSource(const QUrl& source);
    int quarterTurns() const { return quarterTurns_; }
    void setQuarterTurns(int turns);
    qreal radius() const { return radius_; }
    void setRadius(qreal radius);
    bool ready() const { return !image_.isNull(); }

    void paint(QPainter* painter) override;

    /// The picture turned by the quarter turns (only the low two bits count).
    static QImage turned(const QImage& image, int quarterTurns);

signals:
    void sourceChanged();
    void quarterTurnsChanged();
    void radiusChanged();
    void readyChanged();

private:
    void load();

    QUrl source_;
    int quarterTurns_ = 0;
    qreal radius_ = 0;
    QImage image_; // already turned
    QImage original_;
};

} // namespace tavlo::library
