#pragma once

// Scripted cameras for local checks and window tests, on a machine without a
// camera. Chosen by the environment:
//
//   TAVLO_TEST_CAMERA=<name>[:front|back|external][;<name>...]
//       the cameras listed, in that order (lens external when not given);
//   TAVLO_TEST_CAMERA_CLIP=<video file>
//       the clip whose frames are the live picture; without it a generated
//       test pattern.
//
// Opening a camera decodes the clip's first seconds with ffmpeg into frames
// of 320 x 180 at 15 frames a second, held in memory and shown in a loop as
// the live picture. A recording feeds those same frames, paced by the wall
// clock (frames repeat when the loop falls behind), into ffmpeg, which
// encodes H.264 in MP4: the file holds as many frames as the recording's
// wall-clock length asks, whatever the machine's load. The encoder of the
// next take is started ahead, so that a take begins at once.

#include "camera_capture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

namespace tavlo::camera {

class TestCameraCapture : public CameraCapture {
public:
    /// Cameras in the format of TAVLO_TEST_CAMERA.
    TestCameraCapture(const QString& cameras, QString clip);
    /// The test cameras when TAVLO_TEST_CAMERA is set, else none.
    static std::unique_ptr<TestCameraCapture> fromEnvironment();

    QFuture<QList<CameraDescription>> availableCameras() override;
    std::unique_ptr<CaptureController> createController(const CameraDescription& camera, ResolutionPreset preset,
                                                        bool enableAudio) override;

private:
    QList<CameraDescription> cameras_;
    QString clip_;
};

class TestCaptureController : public CaptureController {
    Q_OBJECT
public:
    static constexpr int width = 320;
    static constexpr int height = 180;
    static constexpr int fps = 15;
    static constexpr int loopSeconds = 2;

    TestCaptureController(CameraDescription camera, QString clip, QObject* parent = nullptr);
    ~TestCaptureController() override;

    QFuture<void> initialize() override;
    bool isInitialized() const override { return initialized_; }
    QFuture<void> startVideoRecording() override;
    QFuture<QString> stopVideoRecording() override;
    QFuture<void> close() override;
    QString recordingFile() const override { return encoder_ ? outputPath_ : QString(); }

private:
    QFuture<void> decodeFrames();
    void onTick();
    /// Writes the frames the wall clock asks for so far.
    void feedRecording();
    void dropRecording();
    void launchStandby();
    void dropStandby();

    CameraDescription camera_;
    QString clip_;
    bool initialized_ = false;
    bool closed_ = false;
    std::optional<QFuture<void>> opening_;
    QList<QByteArray> raw_;
    QList<QVideoFrame> frames_;
    QTimer tick_;
    int shown_ = 0;

    QProcess* encoder_ = nullptr;
    /// The encoder of the next take, started ahead and waiting for frames.
    QProcess* standby_ = nullptr;
    QString standbyPath_;
    QString outputPath_;
    QElapsedTimer recordClock_;
    qint64 framesWritten_ = 0;
    bool stopping_ = false;
};

} // namespace tavlo::camera
