#pragma once

// The QR scanner behind both scanning pages: a frame source hands pictures
// in, the scanner decodes them on a thread of its own (one at a time; a
// frame that arrives while one is decoding replaces the waiting one) and
// reports each code's text on the UI thread. A camera is one source; tests
// feed still pictures.

#include <QImage>
#include <QMutex>
#include <QObject>
#include <QThread>

namespace tavlo::qr {

/// Where pictures come from.
class FrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() {}
    virtual void stop() {}
    /// Where the source also shows its pictures (a QVideoSink for a
    /// camera); a source without a picture of its own ignores it.
    virtual void setPreview(QObject* sink) { Q_UNUSED(sink) }

signals:
    /// May be emitted on any thread.
    void frameReady(const QImage& frame);
    /// The source cannot give pictures; `message` says why, for the user.
    void failed(const QString& message);
};

/// A source that shows what it is given: tests and still pictures.
class StillFrameSource : public FrameSource {
    Q_OBJECT
public:
    using FrameSource::FrameSource;
    void push(const QImage& frame) { emit frameReady(frame); }
};

class QrScanner : public QObject {
    Q_OBJECT
public:
    explicit QrScanner(QObject* parent = nullptr);
    ~QrScanner() override;

    /// Follows `source` (none: stops following).
    void setSource(FrameSource* source);
    /// Queues one frame for decoding (any thread).
    void submit(const QImage& frame);

signals:
    /// The text of a code found in a frame (never empty).
    void detected(const QString& text);

private:
    class Worker;
    QThread thread_;
    Worker* worker_ = nullptr;
    QMetaObject::Connection sourceConnection_;
};

} // namespace tavlo::qr
