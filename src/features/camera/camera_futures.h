/*
 * Builds failed futures and settles shared promises at most once. The pointer from
 * startedPromise() goes by reference to fail() or finish(), which reset it, so a second call finds
 * null and does nothing.
 */
#pragma once

// Small helpers for the capture layer's futures.

#include "camera_capture.h"
#include "capture_folder.h"

#include <QFuture>
#include <QPromise>

#include <memory>

namespace tavlo::camera {

template <class T = void> QFuture<T> failedFuture(const QString& message) {
    QPromise<T> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(CameraError(message)));
    promise.finish();
    return promise.future();
}

template <class T> std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

/// Finishes `promise` (once) with a CameraError.
template <class T> void fail(std::shared_ptr<QPromise<T>>& promise, const QString& message) {
    // Another copy of the pointer may have finished the promise already; this one then stays set.
    if (!promise || promise->future().isFinished()) return;
    promise->setException(std::make_exception_ptr(CameraError(message)));
    promise->finish();
    promise.reset();
}

inline void finish(std::shared_ptr<QPromise<void>>& promise) {
    if (!promise || promise->future().isFinished()) return;
    promise->finish();
    promise.reset();
}

template <class T> void finish(std::shared_ptr<QPromise<T>>& promise, const T& value) {
    if (!promise || promise->future().isFinished()) return;
    // The value goes in first, since a finished promise takes no more results.
    promise->addResult(value);
    promise->finish();
    promise.reset();
}


} // namespace tavlo::camera
