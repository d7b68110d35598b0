#pragma once

// The secret service's stand-in for tests: the folder's token and the
// shared entry of earlier versions in members, a switch that makes the
// store unavailable, and one that makes it stop answering (a keyring frozen
// or locked behind a prompt) until it is answered again.

#include "features/auth/token_store.h"

#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlo::testing {

class MapTokenStore : public auth::TokenStore {
public:
    using TokenRead = auth::TokenRead;
    using TokenEntry = auth::TokenEntry;

    std::optional<QString> token;
    /// The one entry that earlier versions kept for every data folder.
    std::optional<QString> shared;
    bool available = true;
    /// False: reads answer, writes fail (a keyring that stops taking entries).
    bool acceptsWrites = true;
    /// While set, no call answers until `answerHeld()`.
    bool silent = false;
    int erases = 0;
    int writes = 0;

    QFuture<TokenRead> read() override {
        return later<TokenRead>([this] {
            if (!available) return TokenRead{TokenRead::Outcome::Unavailable, {}, "no service"};
            if (token) return TokenRead{TokenRead::Outcome::Found, *token, {}};
            if (shared) return TokenRead{TokenRead::Outcome::Found, *shared, {}, TokenEntry::Shared};
            return TokenRead{TokenRead::Outcome::NotFound, {}, {}};
        });
    }
    QFuture<bool> write(const QString& t, TokenEntry entry = TokenEntry::Own) override {
        return later<bool>([this, t, entry] {
            ++writes;
            if (!available || !acceptsWrites) return false;
            (entry == TokenEntry::Own ? token : shared) = t;
            return true;
        });
    }
    QFuture<bool> erase() override {
        return later<bool>([this] {
            ++erases;
            if (available) token.reset();
            return available;
        });
    }
    /// Runs the calls that waited while the store was silent, in order.
    void answerHeld() {
        silent = false;
        auto held = std::move(held_);
        for (auto& call : held)
            call();
    }
    bool hasHeldCalls() const { return !held_.empty(); }

private:
    template <class T> QFuture<T> later(std::function<T()> answer) {
        if (!silent) return QtFuture::makeReadyFuture(answer());
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        held_.push_back([promise, answer] {
            promise->addResult(answer());
            promise->finish();
        });
        return promise->future();
    }
    std::vector<std::function<void()>> held_;
};

} // namespace tavlo::testing
