#pragma once

// Runs `step(future)` on `context`'s thread once `future` has finished
// (cancelled or with an error included); at once when it already has.
// Nothing runs when `context` is gone by then.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <exception>

namespace tavlo {

template <class T, class Step> void whenFinished(QObject* context, const QFuture<T>& future, Step step) {
    if (future.isFinished()) {
        step(future);
        return;
    }
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, step]() mutable {
        watcher->deleteLater();
        step(watcher->future());
    });
    watcher->setFuture(future);
}

/// The text of an error caught as `error`.
inline QString exceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace tavlo
