#pragma once

// Futures that work on one thread hands to code on another are finished on
// the thread that asked for them.
//
// Qt 6.4 may run a continuation twice when `.then()` attaches it in the very
// moment another thread finishes the future: `setContinuation()` sees the
// future finished and runs the continuation itself, then stores it, and the
// finishing thread's `runContinuation()` finds it stored and runs it again.
// The second run works on a moved-from promise and crashes. Nothing on the
// attaching side can avoid this, so the finishing side does: the worker adds
// the result (or the error), and the step to "finished" runs on the asking
// thread, where no `.then()` can run at the same time.
//
// So the asking thread must not block on such a future (waitForFinished(),
// or result() of one that fails): it is finished by that thread's own event
// loop. Wait with the loop running (db::await) or attach a continuation.

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavlo::async {

/// Finishes a promise when it is dropped, so that a delivery thrown away
/// (its receiver went first) still ends the future instead of leaving it to
/// `~QPromise`, which would cancel a future that holds its result.
template <class T> class FinishGuard {
public:
    explicit FinishGuard(std::shared_ptr<QPromise<T>> promise) : promise_(std::move(promise)) {}
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;
    ~FinishGuard() { finish(); }

    void finish() {
        if (auto p = std::exchange(promise_, nullptr)) p->finish();
    }

private:
    std::shared_ptr<QPromise<T>> promise_;
};

/// Finishes `promise` on `home`'s thread: at once when called there (or when
/// there is no home), otherwise through `home`'s event queue. `home` must
/// outlive the call; a delivery still queued when `home` goes is finished as
/// the queue drops it.
template <class T> void finishOn(QObject* home, std::shared_ptr<QPromise<T>> promise) {
    if (!home || home->thread() == QThread::currentThread()) {
        promise->finish();
        return;
    }
    auto guard = std::make_shared<FinishGuard<T>>(std::move(promise));
    QMetaObject::invokeMethod(home, [guard] { guard->finish(); }, Qt::QueuedConnection);
}

/// The object through which work started on this thread reports back: the
/// application on its own thread, none elsewhere.
inline QObject* homeOfCurrentThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread() ? app : nullptr;
}

/// `QtConcurrent::run(f, args...)` on the global pool, with the future
/// finished on the calling thread when that is the application's thread
/// (elsewhere it is QtConcurrent's own future). An exception `f` throws
/// fails the future.
template <class F, class... Args> auto runInPool(F&& f, Args&&... args) {
    using R = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    QObject* home = homeOfCurrentThread();
    if (!home) return QtConcurrent::run(std::forward<F>(f), std::forward<Args>(args)...);

    auto promise = std::make_shared<QPromise<R>>();
    promise->start();
    QFuture<R> future = promise->future();
    auto work = std::make_shared<std::tuple<std::decay_t<F>, std::decay_t<Args>...>>(std::forward<F>(f),
                                                                                     std::forward<Args>(args)...);
    QThreadPool::globalInstance()->start([promise, work, home] {
        try {
            if constexpr (std::is_void_v<R>) {
                std::apply([](auto& fn, auto&... a) { std::invoke(fn, a...); }, *work);
            } else {
                promise->addResult(std::apply([](auto& fn, auto&... a) { return std::invoke(fn, a...); }, *work));
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        finishOn(home, promise);
    });
    return future;
}

} // namespace tavlo::async
