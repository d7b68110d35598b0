#pragma once

// An in-memory capture layer for the recorder's tests: scripted cameras,
// scripted failures, and a "recording" that writes a small file of its own
// when it stops. Stops can be held back to test what happens meanwhile.

#include "features/camera/camera_capture.h"

#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QVideoFrame>

#include <memory>

namespace cameratest {

using tavlo::camera::CameraDescription;
using tavlo::camera::CameraError;
using tavlo::camera::CaptureController;
using tavlo::camera::LensDirection;
using tavlo::camera::ResolutionPreset;

template <class T> QFuture<T> failed(const QString& message) {
    QPromise<T> p;
    p.start();
    p.setException(std::make_exception_ptr(CameraError(message)));
    p.finish();
    return p.future();
}

struct FakeScript {
    QList<CameraDescription> cameras;
    QString listError;     // availableCameras fails with it
    QString openError;     // initialize fails with it
    QString startError;    // startVideoRecording fails with it
    QString stopError;     // stopVideoRecording fails with it
    bool holdStop = false; // stopVideoRecording waits for releaseStop()
};

class FakeController;

/// What the fake capture did, for the tests to read.
struct FakeLog {
    QList<CameraDescription> opened; // one per createController
    int starts = 0;
    int stops = 0;
    int closes = 0;
    QStringList capturedFiles;
    FakeController* last = nullptr;
};

class FakeController : public CaptureController {
public:
    FakeController(CameraDescription camera, const FakeScript& script, FakeLog& log, QString folder)
        : camera_(std::move(camera)), script_(script), log_(log), folder_(std::move(folder)) {}

    QFuture<void> initialize() override {
        if (!script_.openError.isEmpty()) return failed<void>(script_.openError);
        initialized_ = true;
        emit initializedChanged();
        return QtFuture::makeReadyFuture();
    }
    bool isInitialized() const override { return initialized_; }
    QFuture<void> startVideoRecording() override {
        ++log_.starts;
        if (!script_.startError.isEmpty()) return failed<void>(script_.startError);
        recording_ = true;
        return QtFuture::makeReadyFuture();
    }
    QFuture<QString> stopVideoRecording() override {
        ++log_.stops;
        if (!script_.stopError.isEmpty()) return failed<QString>(script_.stopError);
        recording_ = false;
        const QString path = folder_ + QStringLiteral("/capture_%1.mp4").arg(log_.stops);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray("take from ") + camera_.name.toUtf8());
        f.close();
        log_.capturedFiles << path;
        if (!script_.holdStop) return QtFuture::makeReadyFuture(path);
        held_ = std::make_shared<QPromise<QString>>();
        held_->start();
        heldPath_ = path;
        return held_->future();
    }
    /// The file a recording is written to while it runs.
    QString recordingFile() const override { return recording_ ? nextFile() : QString(); }
    /// The camera fails during the take: `written` bytes (none: no file) are what it recorded.
    void failRecording(const QString& message, const QByteArray& written) {
        recording_ = false;
        QString path;
        if (!written.isEmpty()) {
            path = nextFile();
            QFile f(path);
            f.open(QIODevice::WriteOnly);
            f.write(written);
            f.close();
            log_.capturedFiles << path;
        }
        ++log_.stops;
        emit recordingFailed(message, path);
    }
    void releaseStop() {
        if (!held_) return;
        held_->addResult(heldPath_);
        held_->finish();
        held_.reset();
    }
    QFuture<void> close() override {
        ++log_.closes;
        initialized_ = false;
        return QtFuture::makeReadyFuture();
    }
    const CameraDescription& camera() const { return camera_; }
    QString nextFile() const { return folder_ + QStringLiteral("/capture_%1.mp4").arg(log_.stops + 1); }
    /// One frame of the live picture, as a camera hands it on.
    void showFrame(const QVideoFrame& frame) { deliverFrame(frame); }

private:
    CameraDescription camera_;
    const FakeScript& script_;
    FakeLog& log_;
    QString folder_;
    bool initialized_ = false;
    bool recording_ = false;
    std::shared_ptr<QPromise<QString>> held_;
    QString heldPath_;
};

class FakeCameraCapture : public tavlo::camera::CameraCapture {
public:
    FakeScript script;
    FakeLog log;

    QFuture<QList<CameraDescription>> availableCameras() override {
        if (!script.listError.isEmpty()) return failed<QList<CameraDescription>>(script.listError);
        return QtFuture::makeReadyFuture(script.cameras);
    }
    std::unique_ptr<CaptureController> createController(const CameraDescription& camera, ResolutionPreset, bool) override {
        log.opened << camera;
        auto c = std::make_unique<FakeController>(camera, script, log, captures_.path());
        log.last = c.get();
        return c;
    }
    QString captureFolder() const { return captures_.path(); }

private:
    QTemporaryDir captures_;
};

inline CameraDescription cam(const QString& name, LensDirection lens = LensDirection::external) {
    return {name, lens, name.toUtf8()};
}

} // namespace cameratest
