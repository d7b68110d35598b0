#pragma once

// Clips whose every frame spells its own number in a strip of 16 black and
// white blocks across the top, and a log of the numbers a window swaps to
// the screen: what a learner saw, frame by frame, read from the picture
// itself. For the tests and benchmarks of the A-B repeat.

#include <QElapsedTimer>
#include <QList>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>

#include <algorithm>
#include <mutex>

namespace tavlo::testmedia {

constexpr int codeBlocks = 16;
/// The strip's height as a share of the picture's.
constexpr double codeStripShare = 1.0 / 18.0;

struct CodedClipOptions {
    QSize size{1920, 1080};
    int fps = 30;
    int seconds = 25;
    /// One key frame every this many seconds.
    int keyEverySeconds = 2;
    int timeoutMs = 600000;
    /// The tone steps each second through 600, 1200, 1800 and 2400 Hz
    /// (toneAt), so that the sound tells where in the clip it comes from;
    /// otherwise 440 Hz throughout.
    bool steppedTone = false;
};

/// The stepped tone's frequency in the second that holds `ms`.
inline int toneAt(qint64 ms) {
    return 600 * int(1 + (ms / 1000) % 4);
}

/// The clip at `path` (H.264 with a 440 Hz AAC tone, or the stepped one); on failure `error` says why.
inline bool makeCodedClip(const QString& path, const CodedClipOptions& o, QString* error) {
    const int stripHeight = std::max(2, int(o.size.height() * codeStripShare) / 2 * 2);
    const QString strip = QStringLiteral("color=c=black:size=%1x1:rate=%2:duration=%3,format=gray,"
                                         "geq=lum='255*mod(floor(N/pow(2,X)),2)',scale=%4:%5:flags=neighbor,format=yuv420p[s];")
                              .arg(codeBlocks)
                              .arg(o.fps)
                              .arg(o.seconds)
                              .arg(o.size.width())
                              .arg(stripHeight);
    const QString filter = strip + QStringLiteral("testsrc2=size=%1x%2:rate=%3:duration=%4[b];[b][s]overlay=0:0:shortest=1")
                                       .arg(o.size.width())
                                       .arg(o.size.height())
                                       .arg(o.fps)
                                       .arg(o.seconds);
    const QString gop = QString::number(o.keyEverySeconds * o.fps);
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-filter_complex"),
                                            filter,
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            o.steppedTone
                                                ? QStringLiteral("aevalsrc='0.5*sin(2*PI*600*(1+mod(floor(t),4))*t)':s=48000:d=%1")
                                                      .arg(o.seconds)
                                                : QStringLiteral("sine=frequency=440:duration=%1").arg(o.seconds),
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("libx264"),
                                            QStringLiteral("-preset"),
                                            QStringLiteral("veryfast"),
                                            QStringLiteral("-g"),
                                            gop,
                                            QStringLiteral("-keyint_min"),
                                            gop,
                                            QStringLiteral("-sc_threshold"),
                                            QStringLiteral("0"),
                                            QStringLiteral("-pix_fmt"),
                                            QStringLiteral("yuv420p"),
                                            QStringLiteral("-c:a"),
                                            QStringLiteral("aac"),
                                            QStringLiteral("-shortest"),
                                            path});
    if (ffmpeg.waitForFinished(o.timeoutMs) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0) return true;
    if (error) *error = QString::fromLocal8Bit(ffmpeg.readAllStandardError());
    return false;
}

/// One frame on screen.
struct Shown {
    qint64 us = 0;  // at the swap, on the log's clock
    int frame = -1; // the number read from the picture (-1: none)
};

/// Reads the strip of every frame the window renders and logs it at the
/// swap, timed on `clock` (started). `picture` is the video item (its
/// pictureRect gives where the picture lies; a mirrored picture is read
/// mirrored back).
class SwapLog {
public:
    SwapLog(QQuickWindow& window, QQuickItem& picture, const QElapsedTimer& clock)
        : window_(window), picture_(picture), clock_(clock) {
        connections_ = {QObject::connect(
                            &window, &QQuickWindow::beforeSynchronizing, &window, [this] { takeArea(); }, Qt::DirectConnection),
                        QObject::connect(
                            &window, &QQuickWindow::afterRendering, &window, [this] { sample(); }, Qt::DirectConnection),
                        QObject::connect(
                            &window, &QQuickWindow::frameSwapped, &window, [this] { swapped(); }, Qt::DirectConnection)};
    }
    /// Call with the window hidden (its render thread idle).
    ~SwapLog() {
        for (const QMetaObject::Connection& c : connections_)
            QObject::disconnect(c);
    }
    SwapLog(const SwapLog&) = delete;
    SwapLog& operator=(const SwapLog&) = delete;

    qint64 nowUs() const { return clock_.nsecsElapsed() / 1000; }
    QList<Shown> take() {
        std::lock_guard lock(mutex_);
        QList<Shown> out;
        out.swap(log_);
        return out;
    }
    /// The last frame swapped (-1: none yet).
    int last() {
        std::lock_guard lock(mutex_);
        return lastFrame_;
    }

private:
    void takeArea() {
        // The GUI thread waits while the scene synchronises.
        QRectF r = picture_.property("pictureRect").toRectF();
        if (r.isEmpty()) r = QRectF(0, 0, picture_.width(), picture_.height());
        const QRectF scene = picture_.mapRectToScene(r);
        const qreal dpr = window_.devicePixelRatio();
        const bool mirrored = picture_.property("mirrored").toBool();
        y_ = int(window_.height() * dpr) - 1 - int((scene.y() + scene.height() * codeStripShare / 2.0) * dpr);
        for (int i = 0; i < codeBlocks; ++i) {
            const double share = (i + 0.5) / codeBlocks;
            x_[i] = int((scene.x() + scene.width() * (mirrored ? 1.0 - share : share)) * dpr);
        }
    }
    void sample() {
        // This frame's commands are submitted first, so the read-back sees it.
        window_.beginExternalCommands();
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        int frame = 0;
        for (int i = 0; i < codeBlocks; ++i) {
            uchar rgba[4] = {0, 0, 0, 0};
            gl->glReadPixels(x_[i], y_, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            if (rgba[1] > 128) frame |= 1 << i;
        }
        window_.endExternalCommands();
        pending_ = frame;
    }
    void swapped() {
        const Shown s{nowUs(), pending_};
        std::lock_guard lock(mutex_);
        log_ << s;
        lastFrame_ = s.frame;
    }

    QQuickWindow& window_;
    QQuickItem& picture_;
    const QElapsedTimer& clock_;
    QList<QMetaObject::Connection> connections_;
    int x_[codeBlocks] = {};
    int y_ = 0;
    int pending_ = -1;
    std::mutex mutex_;
    QList<Shown> log_;
    int lastFrame_ = -1;
};

} // namespace tavlo::testmedia
