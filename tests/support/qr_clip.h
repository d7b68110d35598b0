#pragma once

// Generated clips for the QR scanner: camera-sized frames of a moving,
// noisy scene, the later ones with a QR code in them, handed to a frame
// source's listeners at a steady rate from a thread of their own, as a
// camera would.

#include "core/qr/qr_code.h"
#include "core/qr/qr_scanner.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <functional>

namespace tavlo::testmedia {

struct QrClipOptions {
    QSize size{1280, 720};
    int fps = 30;
    /// Frames without a code before the first with one.
    int blankFrames = 15;
    /// Frames with the code.
    int codeFrames = 45;
    /// The code's side in pixels, as a phone held up to the camera shows it.
    int codeSide = 300;
};

/// The clip's frames: a busy scene (gradient, noise and shapes that move)
/// with `text` as a QR code from frame `o.blankFrames` on, drifting a little
/// from frame to frame.
inline QList<QImage> makeQrClip(const QString& text, const QrClipOptions& o = {}) {
    const QImage code = qr::renderQrCode(text);
    QList<QImage> frames;
    QRandomGenerator random(7);
    for (int i = 0; i < o.blankFrames + o.codeFrames; ++i) {
        QImage frame(o.size, QImage::Format_RGB32);
        QPainter p(&frame);
        QLinearGradient ground(0, 0, o.size.width(), o.size.height());
        ground.setColorAt(0, QColor(90 + i % 40, 110, 140));
        ground.setColorAt(1, QColor(200, 180 - i % 50, 150));
        p.fillRect(frame.rect(), ground);
        for (int s = 0; s < 40; ++s) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromHsv(int(random.bounded(360)), 120, int(random.bounded(80, 255))));
            p.drawEllipse(QPoint(int(random.bounded(o.size.width())), int(random.bounded(o.size.height()))), 20 + s, 10 + s / 2);
        }
        if (i >= o.blankFrames) {
            const int drift = (i - o.blankFrames) % 12;
            const QRect where((o.size.width() - o.codeSide) / 2 + drift * 3, (o.size.height() - o.codeSide) / 2 + drift * 2,
                              o.codeSide, o.codeSide);
            p.fillRect(where.adjusted(-12, -12, 12, 12), Qt::white); // the screen around the code
            p.drawImage(where, code);
        }
        p.end();
        frames << frame;
    }
    return frames;
}

/// Plays `frames` into the listeners of a frame source at `fps`, on a
/// thread of its own; `shown(index, ns)` (on that thread) tells when each
/// frame was handed on, on `clock`.
class ClipFrameSource : public qr::FrameSource {
public:
    ClipFrameSource(QList<QImage> frames, int fps, const QElapsedTimer* clock, QObject* parent = nullptr)
        : FrameSource(parent), frames_(std::move(frames)), fps_(fps), clock_(clock) {}
    ~ClipFrameSource() override { stop(); }

    std::function<void(int index, qint64 ns)> shown;

    void start() override {
        if (thread_) return;
        stopping_ = false;
        thread_ = QThread::create([this] { play(); });
        thread_->start();
    }
    void stop() override {
        if (!thread_) return;
        stopping_ = true;
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
    }
    bool finished() const { return done_; }

private:
    void play() {
        const qint64 periodNs = 1'000'000'000LL / fps_;
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < frames_.size() && !stopping_; ++i) {
            while (pace.nsecsElapsed() < i * periodNs && !stopping_)
                QThread::usleep(500);
            if (shown) shown(i, clock_->nsecsElapsed());
            emit frameReady(frames_.at(i));
        }
        done_ = true;
    }

    QList<QImage> frames_;
    int fps_;
    const QElapsedTimer* clock_;
    QThread* thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> done_{false};
};

} // namespace tavlo::testmedia
