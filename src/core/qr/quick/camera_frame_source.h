#pragma once

// The machine's default camera as a frame source: a QCamera whose frames go
// through a QVideoSink of its own to the scanner, and to a preview sink
// when one is set. Without a camera it fails at once with a message.

#include "core/qr/qr_scanner.h"

#include <QMediaCaptureSession>
#include <QPointer>
#include <QVideoSink>

#include <memory>

class QCamera;

namespace tavlo::qr {

class CameraFrameSource : public FrameSource {
    Q_OBJECT
public:
    static constexpr const char* noCameraMessage = "カメラが見つかりません";
    static constexpr const char* cameraErrorMessage = "カメラを開けませんでした";

    explicit CameraFrameSource(QObject* parent = nullptr);
    ~CameraFrameSource() override;

    void start() override;
    void stop() override;
    void setPreview(QObject* sink) override;

private:
    void fail(const QString& message);

    std::unique_ptr<QCamera> camera_;
    QMediaCaptureSession session_;
    QVideoSink sink_;
    QPointer<QVideoSink> preview_;
};

} // namespace tavlo::qr
