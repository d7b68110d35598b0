#pragma once

// The answer a dialog owes to whoever opened it: a value, or none when the
// dialog was dismissed. Starting a new question dismisses the previous one.

#include <QFuture>
#include <QPromise>

#include <memory>
#include <optional>

namespace tavlo::library {

template <class T> class PendingAnswer {
public:
    PendingAnswer() = default;
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer() { finish(std::nullopt); }

    QFuture<std::optional<T>> start() {
        finish(std::nullopt);
        promise_ = std::make_unique<QPromise<std::optional<T>>>();
        promise_->start();
        return promise_->future();
    }
    /// Answers the pending question; false when none is pending.
    bool finish(std::optional<T> value) {
        if (!promise_) return false;
        auto promise = std::move(promise_);
        promise->addResult(std::move(value));
        promise->finish();
        return true;
    }
    bool pending() const { return promise_ != nullptr; }

private:
    std::unique_ptr<QPromise<std::optional<T>>> promise_;
};

} // namespace tavlo::library
