#pragma once

// The capture layer over Qt Multimedia, for the machine's real cameras: a
// QCamera in a QMediaCaptureSession without audio, its frames fanned out to
// the attached preview sinks, and a QMediaRecorder writing H.264 in MP4 to a
// file in the private capture folder (capture_folder.h).

#include "camera_capture.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaRecorder>
#include <QPromise>
#include <QVideoSink>

namespace tavlo::camera {

class QtCameraCapture : public CameraCapture {
public:
    QFuture<QList<CameraDescription>> availableCameras() override;
    std::unique_ptr<CaptureController> createController(const CameraDescription& camera, ResolutionPreset preset,
                                                        bool enableAudio) override;
};

class QtCaptureController : public CaptureController {
    Q_OBJECT
public:
    QtCaptureController(const CameraDescription& camera, ResolutionPreset preset, bool enableAudio, QObject* parent = nullptr);
    ~QtCaptureController() override;

    QFuture<void> initialize() override;
    bool isInitialized() const override { return initialized_; }
    QFuture<void> startVideoRecording() override;
    QFuture<QString> stopVideoRecording() override;
    QFuture<void> close() override;
    QString recordingFile() const override;

private:
    void failPending(const QString& message);

    CameraDescription description_;
    ResolutionPreset preset_;
    QCamera* camera_ = nullptr;
    QMediaCaptureSession session_;
    QMediaRecorder recorder_;
    QVideoSink sink_;
    bool initialized_ = false;
    bool recording_ = false;
    bool closing_ = false;
    std::shared_ptr<QPromise<void>> opening_;
    std::shared_ptr<QPromise<void>> starting_;
    std::shared_ptr<QPromise<QString>> stopping_;
};

} // namespace tavlo::camera
