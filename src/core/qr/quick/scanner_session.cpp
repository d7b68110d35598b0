/*
 * Creates a source for each scan, connects it to the scanner and drops it when the scan ends. A
 * set source_ marks the session as active, and detected texts are passed on only then.
 */
#include "scanner_session.h"

namespace tavlo::qr {

ScannerSession::ScannerSession(SourceFactory sources, QObject* parent) : QObject(parent), sources_(std::move(sources)) {
    connect(&scanner_, &QrScanner::detected, this, [this](const QString& text) {
        if (source_) emit detected(text);
    });
}

ScannerSession::~ScannerSession() {
    stop();
}

void ScannerSession::start() {
    if (source_ || !sources_) return;
    source_ = sources_(this);
    if (!source_) return;
    error_.clear();
    connect(source_, &FrameSource::failed, this, [this](const QString& message) {
        if (error_ == message) return;
        error_ = message;
        emit changed();
    });
    scanner_.setSource(source_);
    if (preview_) source_->setPreview(preview_);
    emit changed();
    source_->start();
}

void ScannerSession::stop() {
    if (!source_) return;
    FrameSource* source = source_;
    // Cleared first, so that a text already queued by the worker finds no source and is dropped,
    // and a nested stop returns at once.
    source_ = nullptr;
    scanner_.setSource(nullptr);
    source->stop();
    source->deleteLater();
    emit changed();
}

void ScannerSession::attachPreview(QObject* videoSink) {
    preview_ = videoSink;
    if (source_) source_->setPreview(videoSink);
}

} // namespace tavlo::qr
