#include "camera_frame_source.h"

#include <QCamera>
#include <QMediaDevices>
#include <QVideoFrame>

namespace tavlo::qr {

CameraFrameSource::CameraFrameSource(QObject* parent) : FrameSource(parent) {
    // The sink's signal comes on the thread that delivers the frame; the
    // picture is made there and handed to the scanner's queue.
    connect(
        &sink_, &QVideoSink::videoFrameChanged, this,
        [this](const QVideoFrame& frame) {
            if (preview_) preview_->setVideoFrame(frame);
            if (!frame.isValid()) return;
            const QImage picture = frame.toImage();
            if (!picture.isNull()) emit frameReady(picture);
        },
        Qt::DirectConnection);
}

CameraFrameSource::~CameraFrameSource() {
    stop();
}

void CameraFrameSource::start() {
    if (camera_) return;
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull()) {
        fail(QString::fromUtf8(noCameraMessage));
        return;
    }
    camera_ = std::make_unique<QCamera>(device);
    connect(camera_.get(), &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
        // Not from within the camera's own signal: failing drops the camera.
        if (error != QCamera::NoError)
            QMetaObject::invokeMethod(
                this, [this] { fail(QString::fromUtf8(cameraErrorMessage)); }, Qt::QueuedConnection);
    });
    session_.setCamera(camera_.get());
    session_.setVideoSink(&sink_);
    camera_->start();
}

void CameraFrameSource::stop() {
    if (!camera_) return;
    camera_->stop();
    session_.setCamera(nullptr);
    camera_.reset();
}

void CameraFrameSource::setPreview(QObject* sink) {
    preview_ = qobject_cast<QVideoSink*>(sink);
}

void CameraFrameSource::fail(const QString& message) {
    qWarning().noquote() << QStringLiteral("[QrScanner] camera unavailable: ") + message;
    stop();
    emit failed(message);
}

} // namespace tavlo::qr
