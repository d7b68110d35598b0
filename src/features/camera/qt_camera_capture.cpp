/*
 * Real cameras are listed, opened and recorded through Qt Multimedia behind the capture interface.
 * Opening, starting and stopping are asynchronous: each keeps a promise (opening_, starting_,
 * stopping_) that the camera's or recorder's signals settle later. Recording needs a finished
 * initialize(), and the path of the file comes out of the recorder's stopped state. The flags
 * recording_ and closing_ let that one state handler tell a requested stop from a failed start, a
 * closing camera and a recording that broke off.
 */
#include "qt_camera_capture.h"

#include "camera_futures.h"

#include <QCameraDevice>
#include <QCameraFormat>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QUrl>

#include <cstdlib>

namespace tavlo::camera {

namespace {

// A camera whose position the system does not specify counts as external.
LensDirection lensOf(const QCameraDevice& device) {
    switch (device.position()) {
    case QCameraDevice::FrontFace:
        return LensDirection::front;
    case QCameraDevice::BackFace:
        return LensDirection::back;
    default:
        return LensDirection::external;
    }
}

QSize targetSize(ResolutionPreset preset) {
    switch (preset) {
    case ResolutionPreset::low:
        return {352, 288};
    case ResolutionPreset::medium:
        return {640, 480};
    // The high preset takes the size after the switch, which also serves a value outside the
    // cases.
    case ResolutionPreset::high:
        break;
    }
    return {1280, 720};
}

/// The device's format nearest to the preset's size, at 15 frames a second or more when it has one.
std::optional<QCameraFormat> formatFor(const QCameraDevice& device, ResolutionPreset preset) {
    const QSize target = targetSize(preset);
    // The lowest score wins: the difference in pixel count, plus 2^40 for formats under 15 frames
    // a second, far more than a real difference in size. For the medium preset (307200 pixels)
    // 1280x720 at 30 scores 614400 and still beats an exact 640x480 at 10.
    const auto score = [&](const QCameraFormat& f) {
        const qint64 area = qint64(f.resolution().width()) * f.resolution().height();
        const qint64 diff = std::llabs(area - qint64(target.width()) * target.height());
        return (f.maxFrameRate() >= 15 ? 0 : (qint64(1) << 40)) + diff;
    };
    std::optional<QCameraFormat> best;
    // On equal scores the earlier format stays. A device that lists no formats gives none, and
    // initialize() then sets no format.
    for (const QCameraFormat& f : device.videoFormats())
        if (!best || score(f) < score(*best)) best = f;
    return best;
}

} // namespace

QFuture<QList<CameraDescription>> QtCameraCapture::availableCameras() {
    QList<CameraDescription> out;
    // The id stored here is what initialize() later uses to find the device again.
    for (const QCameraDevice& d : QMediaDevices::videoInputs())
        out.append({d.description(), lensOf(d), d.id()});
    return QtFuture::makeReadyFuture(out);
}

std::unique_ptr<CaptureController> QtCameraCapture::createController(const CameraDescription& camera, ResolutionPreset preset,
                                                                     bool enableAudio) {
    return std::make_unique<QtCaptureController>(camera, preset, enableAudio);
}

QtCaptureController::QtCaptureController(const CameraDescription& camera, ResolutionPreset preset, bool enableAudio,
                                         QObject* parent)
    : CaptureController(parent), description_(camera), preset_(preset) {
    Q_UNUSED(enableAudio) // the session is given no audio input: takes are silent
    session_.setRecorder(&recorder_);
    session_.setVideoSink(&sink_);
    connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) { deliverFrame(f); });

    recorder_.setQuality(preset == ResolutionPreset::high ? QMediaRecorder::HighQuality : QMediaRecorder::NormalQuality);
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    format.setAudioCodec(QMediaFormat::AudioCodec::Unspecified);
    recorder_.setMediaFormat(format);
    // The start future finishes only when the recorder reports that it is recording, not when
    // record() returns.
    connect(&recorder_, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
        if (state == QMediaRecorder::RecordingState) {
            recording_ = true;
            finish(starting_);
        }
        if (state == QMediaRecorder::StoppedState) {
            // The old value is read and cleared in one step; below, it tells a running recording
            // that broke off from a start that never got going.
            const bool wasRecording = std::exchange(recording_, false);
            // Stopped while a start is still waiting means that the recording never began.
            if (starting_)
                fail(starting_, recorder_.errorString().isEmpty() ? tr("録画を始められません") : recorder_.errorString());
            if (stopping_) {
                // The recorder's actual location is used, since it may differ from the one that
                // was requested.
                finish(stopping_, recorder_.actualLocation().toLocalFile());
            } else if (wasRecording && !closing_) {
                // Stopped by itself: the camera or the encoder failed.
                const QString written = recorder_.actualLocation().toLocalFile();
                // The path is passed on only if a file was really written; otherwise it is empty.
                emit recordingFailed(recorder_.errorString().isEmpty() ? tr("カメラの録画が止まりました") : recorder_.errorString(),
                                     QFileInfo::exists(written) ? written : QString());
            }
        }
    });
    // An error may come while a start or a stop is waiting, so both are failed.
    connect(&recorder_, &QMediaRecorder::errorOccurred, this, [this](QMediaRecorder::Error, const QString& message) {
        fail(starting_, message);
        fail(stopping_, message);
    });
}

QtCaptureController::~QtCaptureController() {
    // Callers still waiting for an open, start or stop get an error when the controller goes away.
    failPending(QStringLiteral("camera closed"));
}

void QtCaptureController::failPending(const QString& message) {
    fail(opening_, message);
    fail(starting_, message);
    fail(stopping_, message);
}

// Repeated calls are harmless to the session: an open camera answers at once, and a call during
// opening shares the future of the first.
QFuture<void> QtCaptureController::initialize() {
    if (initialized_) return QtFuture::makeReadyFuture();
    if (opening_) return opening_->future();
    QCameraDevice device;
    for (const QCameraDevice& d : QMediaDevices::videoInputs())
        if (d.id() == description_.id) device = d;
    // The camera may have been unplugged since it was listed.
    if (device.isNull()) return failedFuture(tr("カメラが見つかりません"));

    camera_ = new QCamera(device, this);
    if (const auto format = formatFor(device, preset_)) camera_->setCameraFormat(*format);
    session_.setCamera(camera_);
    opening_ = startedPromise<void>();
    // The future is taken before start(), because the handlers below settle opening_.
    auto future = opening_->future();
    connect(camera_, &QCamera::activeChanged, this, [this](bool active) {
        if (!active) return;
        // Set before the promise finishes, so code that waits on the future already sees
        // isInitialized() as true.
        initialized_ = true;
        finish(opening_);
        emit initializedChanged();
    });
    connect(camera_, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString& message) { fail(opening_, message); });
    camera_->start();
    return future;
}

QFuture<void> QtCaptureController::startVideoRecording() {
    if (!initialized_) return failedFuture(tr("カメラが開いていません"));
    // A start that still waits counts as recording too, as the recorder's state may not have
    // changed yet.
    if (starting_ || recorder_.recorderState() != QMediaRecorder::StoppedState) return failedFuture(tr("録画中です"));
    const QString file = newCaptureFilePath();
    if (file.isEmpty()) return failedFuture(tr("録画フォルダを作れません: %1").arg(captureFolder()));
    recorder_.setOutputLocation(QUrl::fromLocalFile(file));
    starting_ = startedPromise<void>();
    auto future = starting_->future();
    recorder_.record();
    return future;
}

QFuture<QString> QtCaptureController::stopVideoRecording() {
    if (recorder_.recorderState() == QMediaRecorder::StoppedState) return failedFuture<QString>(tr("録画していません"));
    // A second stop shares the first one's future, and both receive the same path.
    if (stopping_) return stopping_->future();
    stopping_ = startedPromise<QString>();
    auto future = stopping_->future();
    recorder_.stop();
    return future;
}

QString QtCaptureController::recordingFile() const {
    // The path is known from the moment a start is requested, before the recorder confirms it.
    return recording_ || starting_ ? recorder_.outputLocation().toLocalFile() : QString();
}

QFuture<void> QtCaptureController::close() {
    // Set before the recorder is stopped, so that the stop is not reported through
    // recordingFailed.
    closing_ = true;
    failPending(tr("カメラを閉じました"));
    // The recorder is stopped while the camera is still attached, and only then do the camera and
    // the session let go.
    if (recorder_.recorderState() != QMediaRecorder::StoppedState) recorder_.stop();
    if (camera_) camera_->stop();
    session_.setCamera(nullptr);
    if (initialized_) {
        initialized_ = false;
        emit initializedChanged();
    }
    return QtFuture::makeReadyFuture();
}

} // namespace tavlo::camera
