#pragma once

// The camera capture layer: what the camera recorder needs of a camera.
//
// CameraCapture lists the cameras and makes a CaptureController for one of
// them; the controller opens the camera (initialize), shows its live picture
// in the video sinks attached to it, records video to a file of its own and
// hands that file's path back when the recording stops. Three
// implementations exist: Qt Multimedia for real cameras (QtCameraCapture),
// scripted cameras that show and record a generated clip for local checks
// and window tests (TestCameraCapture, chosen by TAVLO_TEST_CAMERA), and the
// unit tests' in-memory fake.
//
// Threading: UI thread. Every operation returns at once; its future finishes
// on the UI thread. A failed future carries a CameraError.

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVideoFrame>

#include <memory>
#include <optional>
#include <stdexcept>

class QVideoSink;

namespace tavlo::camera {

enum class LensDirection { front, back, external };

/// One camera as the capture layer lists it.
struct CameraDescription {
    /// The name shown to the user and stored as the choice.
    QString name;
    LensDirection lensDirection = LensDirection::external;
    /// The implementation's own handle for the device.
    QByteArray id;
    bool operator==(const CameraDescription&) const = default;
};

/// The capture layer's quality levels; the recorder asks for `high`.
enum class ResolutionPreset { low, medium, high };

/// A failure of the capture layer; what() is the text shown to the user.
class CameraError : public std::runtime_error {
public:
    explicit CameraError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class CaptureController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CaptureController() override = default;

    /// Opens the camera; the live picture starts.
    virtual QFuture<void> initialize() = 0;
    virtual bool isInitialized() const = 0;
    /// The live picture's size in pixels (of the last frame); none before the first.
    std::optional<QSize> previewSize() const { return previewSize_; }
    /// The live picture goes to `sink` as well (until it is detached or
    /// destroyed); it gets the last frame at once.
    void attachPreview(QVideoSink* sink);
    void detachPreview(QVideoSink* sink);
    /// Finishes once frames are being written.
    virtual QFuture<void> startVideoRecording() = 0;
    /// Finishes with the path of the file written, once it is complete.
    virtual QFuture<QString> stopVideoRecording() = 0;
    /// Releases the camera; a running recording is dropped.
    virtual QFuture<void> close() = 0;
    /// The file the running recording is written to; empty when none runs
    /// (or the implementation does not say).
    virtual QString recordingFile() const { return {}; }

signals:
    void initializedChanged();
    void previewSizeChanged();
    /// The running recording ended by itself (the camera failed): `message`
    /// says why, `writtenFile` holds what was recorded until then (empty
    /// when nothing usable was written). No stop is needed afterwards.
    void recordingFailed(const QString& message, const QString& writtenFile);

protected:
    /// Hands one frame of the live picture to every attached sink.
    void deliverFrame(const QVideoFrame& frame);

private:
    QList<QPointer<QVideoSink>> sinks_;
    std::optional<QSize> previewSize_;
    QVideoFrame lastFrame_;
};

class CameraCapture {
public:
    virtual ~CameraCapture() = default;
    virtual QFuture<QList<CameraDescription>> availableCameras() = 0;
    virtual std::unique_ptr<CaptureController> createController(const CameraDescription& camera, ResolutionPreset preset,
                                                                bool enableAudio) = 0;
};

/// The capture layer of this run: the test cameras when TAVLO_TEST_CAMERA is
/// set (see test_camera_capture.h), else Qt Multimedia.
std::unique_ptr<CameraCapture> makeCameraCapture();

} // namespace tavlo::camera
