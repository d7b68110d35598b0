#pragma once

// One scanning view's scanner: while active, a frame source made for it
// feeds a QrScanner, and every code's text is reported. The view shows the
// source's picture through `attachPreview` and its failure as `error`.

#include "core/qr/qr_scanner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavlo::qr {

class ScannerSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by a page's controller")
    Q_PROPERTY(bool active READ active NOTIFY changed FINAL)
    Q_PROPERTY(QString error READ error NOTIFY changed FINAL)
public:
    /// Makes the source of one scan, owned by `parent`.
    using SourceFactory = std::function<FrameSource*(QObject* parent)>;

    explicit ScannerSession(SourceFactory sources, QObject* parent = nullptr);
    ~ScannerSession() override;

    bool active() const { return source_ != nullptr; }
    QString error() const { return error_; }
    /// The source of the scan under way (none while inactive).
    FrameSource* source() const { return source_; }

    /// Starts a scan with a new source (nothing when one runs).
    void start();
    /// Ends the scan; codes still in flight are dropped.
    void stop();
    /// Where the source shows its picture (a QVideoSink).
    Q_INVOKABLE void attachPreview(QObject* videoSink);

signals:
    void changed();
    /// A code's text (never empty), while active.
    void detected(const QString& text);

private:
    SourceFactory sources_;
    QrScanner scanner_;
    FrameSource* source_ = nullptr;
    QPointer<QObject> preview_;
    QString error_;
};

} // namespace tavlo::qr
