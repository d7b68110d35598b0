#pragma once

// Runs `step(future)` on `context`'s thread once `future` has finished
// (cancelled or with an error included); at once when it already has.
// Nothing runs when `context` is gone by then.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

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

} // namespace tavlo
