#pragma once

// QR codes: drawing one (libqrencode) and reading one from a picture
// (zxing-cpp). Both are plain functions, safe on any thread.

#include <QImage>
#include <QString>

#include <optional>

namespace tavlo::qr {

inline constexpr int qrImageSize = 240;
inline constexpr int qrQuietZone = 10;

/// `text` as a QR code of error-correction level L: a square of
/// `qrImageSize` pixels, black modules on a transparent ground with a quiet
/// zone of `qrQuietZone` pixels. A null image when it cannot be encoded.
QImage renderQrCode(const QString& text);

/// The text of the first QR code found in `image`, or none. A transparent
/// ground counts as white.
std::optional<QString> decodeQrCode(const QImage& image);

} // namespace tavlo::qr
