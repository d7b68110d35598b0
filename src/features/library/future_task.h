#pragma once

// QFuture<T> as a coroutine type, so that an operation made of several
// asynchronous steps reads as the steps in order:
//
//     QFuture<qint64> Repo::op(qint64 id) {       // parameters by value!
//         auto read = db_->run(...);
//         const auto row = co_await read;
//         auto copy = async::runInPool(...);
//         co_await copy;
//         co_return row.id;
//     }
//
// Only a named future can be awaited. GCC 12 miscompiles copies made inside
// a co_await operand (a lambda capturing a local by value, an argument
// passed by value): the copy is made bitwise and later destroyed twice. So
// the future is made in a statement of its own and the operand is its name;
// awaiting a temporary does not compile.
//
// The body runs at once, on the calling thread, up to its first co_await.
// Inside a member function of a QObject, every co_await resumes on that
// object's thread and is dropped when the object is destroyed meanwhile (the
// coroutine then never resumes and its future never finishes). Elsewhere it
// resumes on the application's thread. An exception that leaves the body, or
// that a failed awaited future rethrows, fails the coroutine's future.

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <stdexcept>
#include <type_traits>

namespace tavlo::library::detail {

struct FutureAwaitContext {
    QPointer<QObject> context;
    bool hasContext = false;

    QObject* resumeContext() const { return hasContext ? context.data() : QCoreApplication::instance(); }
};

template <class U> struct FutureAwaiter {
    QFuture<U> future;
    QObject* context;

    bool await_ready() const { return future.isFinished(); }
    void await_suspend(std::coroutine_handle<> h) {
        if (!context) return; // the owner is gone: never resumed
        // The continuation runs at once when the future finished meanwhile;
        // the resumption is posted all the same, so the coroutine never runs
        // on inside this call (which may destroy this awaiter).
        QFuture<U> f = future;
        QObject* ctx = context;
        f.then(ctx, [h, ctx](QFuture<U>) {
            QMetaObject::invokeMethod(
                ctx, [h] { h.resume(); }, Qt::QueuedConnection);
        });
    }
    U await_resume() {
        if constexpr (std::is_void_v<U>) {
            future.waitForFinished(); // rethrows a stored exception
        } else {
            future.waitForFinished();
            if (future.resultCount() == 0) {
                // rethrows a stored exception, else the future was cancelled
                future.result();
                throw std::runtime_error("awaited operation was cancelled");
            }
            return future.result();
        }
    }
};

template <class T> struct FuturePromiseBase {
    QPromise<T> promise;
    FutureAwaitContext await;

    FuturePromiseBase() { promise.start(); }
    template <class Self, class... Rest> explicit FuturePromiseBase(Self& self, Rest&...) {
        if constexpr (std::is_base_of_v<QObject, std::remove_cvref_t<Self>>) {
            await.context = &self;
            await.hasContext = true;
        }
        promise.start();
    }

    QFuture<T> get_return_object() { return promise.future(); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void unhandled_exception() {
        promise.setException(std::current_exception());
        promise.finish();
    }
    template <class U> FutureAwaiter<U> await_transform(const QFuture<U>& f) { return {f, await.resumeContext()}; }
    template <class U> void await_transform(QFuture<U>&& f) = delete; // name the future first (see above)
};

template <class T> struct FuturePromise : FuturePromiseBase<T> {
    using FuturePromiseBase<T>::FuturePromiseBase;
    template <class V> void return_value(V&& v) {
        this->promise.addResult(std::forward<V>(v));
        this->promise.finish();
    }
};

template <> struct FuturePromise<void> : FuturePromiseBase<void> {
    using FuturePromiseBase<void>::FuturePromiseBase;
    void return_void() { promise.finish(); }
};

} // namespace tavlo::library::detail

template <class T, class... Args> struct std::coroutine_traits<QFuture<T>, Args...> {
    using promise_type = tavlo::library::detail::FuturePromise<T>;
};

namespace tavlo::library {

/// A future that finishes after `ms` milliseconds on `context`'s thread (or
/// never, when `context` is destroyed first).
inline QFuture<void> delay(QObject* context, int ms) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QTimer::singleShot(ms, Qt::PreciseTimer, context, [promise] { promise->finish(); });
    return promise->future();
}

} // namespace tavlo::library
