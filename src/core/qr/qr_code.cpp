/*
 * Converts between text and QR pictures through UTF-8 in both directions. Drawing scales the
 * encoder's module grid to a fixed image size; reading flattens the picture onto white, reduces it
 * to grey and searches it for QR codes only.
 */
#include "qr_code.h"

// Has to stand before the ZXing header, so that text() returns the UTF-8 std::string that
// fromStdString() expects.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

#include <QPainter>

#include <memory>

namespace tavlo::qr {

QImage renderQrCode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L),
        &QRcode_free);
    if (!code) return {};
    QImage image(qrImageSize, qrImageSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const int modules = code->width;
    const double step = double(qrImageSize - 2 * qrQuietZone) / modules;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit tells dark from light; the other bits describe the module's
            // role.
            if (!(code->data[y * modules + x] & 1)) continue;
            // Whole-pixel edges so that neighbouring modules leave no seams.
            const int left = qrQuietZone + int(x * step + 0.5);
            const int top = qrQuietZone + int(y * step + 0.5);
            // Same formula as the next module's left edge, so the two meet exactly. With 21
            // modules the step is about 10.48: the first spans 10 to 20, the second 20 to 31, and
            // the last ends at 230.
            const int right = qrQuietZone + int((x + 1) * step + 0.5);
            const int bottom = qrQuietZone + int((y + 1) * step + 0.5);
            painter.fillRect(left, top, right - left, bottom - top, Qt::black);
        }
    }
    return image;
}

std::optional<QString> decodeQrCode(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QImage gray = image;
    // Without the white ground, black modules on transparent black would turn into one even black
    // area.
    if (image.hasAlphaChannel()) {
        gray = QImage(image.size(), QImage::Format_RGB32);
        gray.fill(Qt::white);
        QPainter painter(&gray);
        painter.drawImage(0, 0, image);
    }
    gray = gray.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into gray, which must outlive the read. Rows can be padded, so the
    // stride is passed along with the width.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum, int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    return QString::fromStdString(result.text());
}

} // namespace tavlo::qr
