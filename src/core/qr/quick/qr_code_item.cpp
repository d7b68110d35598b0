/*
 * Renders the code image once per text change and reuses it for each paint.
 */
#include "qr_code_item.h"

#include "core/qr/qr_code.h"

#include <QPainter>

namespace tavlo::qr {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(qrImageSize, qrImageSize);
}

void QrCodeItem::setText(const QString& text) {
    if (text_ == text) return;
    text_ = text;
    image_ = text.isEmpty() ? QImage() : renderQrCode(text);
    emit textChanged();
    update();
}

void QrCodeItem::paint(QPainter* painter) {
    if (image_.isNull()) return;
    // Square modules stay square and sharp at any size.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The shorter side sets the size and the rest is split evenly: a 300 by 200 item draws a 200
    // square at x 50, y 0.
    const qreal side = std::min(width(), height());
    painter->drawImage(QRectF((width() - side) / 2, (height() - side) / 2, side, side), image_);
}

} // namespace tavlo::qr
