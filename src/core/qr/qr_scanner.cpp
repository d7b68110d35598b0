/*
 * Passes frames from a source to a worker on its own thread, which decodes them and sends each
 * text back to the scanner's thread by a queued call. The submitting thread and the worker share
 * one waiting frame, guarded by the mutex. Decoding runs outside the lock, so a slow decode does
 * not block the submitter.
 */
#include "qr_scanner.h"

#include "qr_code.h"

#include <QMutexLocker>

namespace tavlo::qr {

class QrScanner::Worker : public QObject {
public:
    explicit Worker(QrScanner* owner) : owner_(owner) {}

    void offer(const QImage& frame) {
        {
            QMutexLocker lock(&mutex_);
            // A null waiting_ means no run is queued, which is why submit keeps null frames out.
            // If B and C arrive while A decodes, B queues a run and C only replaces B.
            const bool idle = waiting_.isNull();
            waiting_ = frame;
            if (!idle) return; // the queued run takes the newest frame
        }
        QMetaObject::invokeMethod(
            this, [this] { decodeWaiting(); }, Qt::QueuedConnection);
    }

private:
    void decodeWaiting() {
        QImage frame;
        {
            QMutexLocker lock(&mutex_);
            frame = waiting_;
            waiting_ = QImage();
        }
        const std::optional<QString> text = decodeQrCode(frame);
        if (text && !text->isEmpty())
            QMetaObject::invokeMethod(
                owner_, [owner = owner_, t = *text] { emit owner->detected(t); }, Qt::QueuedConnection);
    }

    QrScanner* owner_;
    QMutex mutex_;
    QImage waiting_;
};

QrScanner::QrScanner(QObject* parent) : QObject(parent), worker_(new Worker(this)) {
    thread_.setObjectName(QStringLiteral("qr-scanner"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

QrScanner::~QrScanner() {
    thread_.quit();
    thread_.wait();
}

void QrScanner::setSource(FrameSource* source) {
    disconnect(sourceConnection_);
    if (source) sourceConnection_ = connect(source, &FrameSource::frameReady, this, &QrScanner::submit, Qt::DirectConnection);
}

void QrScanner::submit(const QImage& frame) {
    if (!frame.isNull()) worker_->offer(frame);
}

} // namespace tavlo::qr
