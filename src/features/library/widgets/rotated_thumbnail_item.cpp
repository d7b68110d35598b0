#include "rotated_thumbnail_item.h"

#include <QCache>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace tavlo::library {

namespace {

// Decoded pictures by file, so that a page shown again, or a row scrolled
// back into view, does not decode its thumbnail again. A file written anew
// (another time stamp or size) is decoded afresh; pictures that cannot be
// decoded are not kept. Bounded by size, the least recently used going
// first. Used from the GUI thread only.
constexpr int kDecodedCacheKiB = 48 * 1024;

QCache<QString, QImage>& decodedPictures() {
    static QCache<QString, QImage> cache(kDecodedCacheKiB);
    return cache;
}

QImage decodeThumbnail(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return {};
    const QString key = info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch()) +
                        QLatin1Char('\n') + QString::number(info.size());
    auto& cache = decodedPictures();
    if (const QImage* kept = cache.object(key)) return *kept;
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage image = reader.read(); // null when not decodable
    if (!image.isNull()) cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    return image;
}

} // namespace

RotatedThumbnailItem::RotatedThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RotatedThumbnailItem::setSource(const QUrl& source) {
    if (source_ == source) return;
    source_ = source;
    emit sourceChanged();
    load();
}

void RotatedThumbnailItem::setQuarterTurns(int turns) {
    turns &= 3;
    if (quarterTurns_ == turns) return;
    quarterTurns_ = turns;
    emit quarterTurnsChanged();
    const bool wasReady = ready();
    image_ = turned(original_, quarterTurns_);
    if (wasReady != ready()) emit readyChanged();
    update();
}

void RotatedThumbnailItem::setRadius(qreal radius) {
    if (qFuzzyCompare(radius_, radius)) return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

QImage RotatedThumbnailItem::turned(const QImage& image, int quarterTurns) {
    if (image.isNull() || (quarterTurns & 3) == 0) return image;
    return image.transformed(QTransform().rotate(90.0 * (quarterTurns & 3)));
}

void RotatedThumbnailItem::load() {
    const bool wasReady = ready();
    original_ = QImage();
    if (source_.isLocalFile()) original_ = decodeThumbnail(source_.toLocalFile()); // null when missing or not decodable
    image_ = turned(original_, quarterTurns_);
    if (wasReady != ready()) emit readyChanged();
    update();
}

void RotatedThumbnailItem::paint(QPainter* painter) {
    if (image_.isNull() || width() <= 0 || height() <= 0) return;
    const QRectF box(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (radius_ > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, radius_, radius_);
        painter->setClipPath(clip);
    }
    // Cover: scale so the picture fills the box, centred, the rest cut off.
    const qreal scale = std::max(box.width() / image_.width(), box.height() / image_.height());
    const QSizeF drawn(image_.width() * scale, image_.height() * scale);
    const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(), drawn.height());
    painter->drawImage(target, image_);
}

} // namespace tavlo::library
