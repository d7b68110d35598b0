#pragma once

// Generated clips and a look at the picture on screen, for the tests and
// benchmarks that play real video in a real window.

#include <QImage>
#include <QProcess>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>

namespace tavlo::testmedia {

/// A colourful moving pattern with a 440 Hz tone, H.264 and AAC.
struct ClipOptions {
    QSize size{320, 240};
    int fps = 25;
    int seconds = 3;
    /// libx264's veryfast preset instead of its default.
    bool fastPreset = false;
    int timeoutMs = 60000;
};

/// Makes the clip at `path` with ffmpeg; on failure `error`, if given, says why.
inline bool makeClip(const QString& path, const ClipOptions& clip, QString* error = nullptr) {
    const QString duration = QString::number(clip.seconds);
    QStringList args{QStringLiteral("-v"),
                     QStringLiteral("error"),
                     QStringLiteral("-y"),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4")
                         .arg(clip.size.width())
                         .arg(clip.size.height())
                         .arg(clip.fps)
                         .arg(duration),
                     QStringLiteral("-f"),
                     QStringLiteral("lavfi"),
                     QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=%1").arg(duration),
                     QStringLiteral("-c:v"),
                     QStringLiteral("libx264")};
    if (clip.fastPreset) args << QStringLiteral("-preset") << QStringLiteral("veryfast");
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:a") << QStringLiteral("aac")
         << QStringLiteral("-shortest") << path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    if (ffmpeg.waitForFinished(clip.timeoutMs) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0)
        return true;
    if (error) *error = ffmpeg.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return false;
}

/// The 9 x 9 points, row by row, at which the picture in `rect` is sampled.
inline std::array<QPointF, 81> samplePoints(const QRectF& rect) {
    std::array<QPointF, 81> points;
    for (int iy = 0; iy < 9; ++iy)
        for (int ix = 0; ix < 9; ++ix)
            points[iy * 9 + ix] = QPointF(rect.x() + rect.width() * (ix + 1) / 10.0, rect.y() + rect.height() * (iy + 1) / 10.0);
    return points;
}

/// Whether a sampled pixel shows picture rather than black.
inline bool isLit(int red, int green, int blue) {
    return red + green + blue > 90;
}

/// Share of the sampled pixels of `rect` (scene coordinates) in a grabbed
/// window that are not black.
inline double nonBlackShare(const QImage& image, const QRectF& rect, qreal dpr) {
    int lit = 0;
    const auto points = samplePoints(rect);
    for (const QPointF& p : points) {
        const QRgb c = image.pixel(int(p.x() * dpr), int(p.y() * dpr));
        if (isLit(qRed(c), qGreen(c), qBlue(c))) ++lit;
    }
    return double(lit) / double(points.size());
}

} // namespace tavlo::testmedia
