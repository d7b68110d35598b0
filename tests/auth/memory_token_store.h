/*
 * Keeps one optional token in memory and answers each call with a future that is already finished,
 * so no caller has to wait for it.
 */
#pragma once

// The secret service as a map in memory, which a test can make unavailable.

#include "features/auth/token_store.h"

#include <optional>

namespace tavlo::testing {

class MapTokenStore : public auth::TokenStore {
public:
    std::optional<QString> token;
    bool available = true;
    // Counts each call of erase(), including those made while the store is unavailable.
    int erases = 0;
    QFuture<auth::TokenRead> read() override {
        using auth::TokenRead;
        if (!available) return QtFuture::makeReadyFuture(TokenRead{TokenRead::Outcome::Unavailable, {}, "no service"});
        return QtFuture::makeReadyFuture(token ? TokenRead{TokenRead::Outcome::Found, *token, {}}
                                               : TokenRead{TokenRead::Outcome::NotFound, {}, {}});
    }
    QFuture<bool> write(const QString& t) override {
        // An unavailable store keeps its old token and answers false.
        if (available) token = t;
        return QtFuture::makeReadyFuture(available);
    }
    QFuture<bool> erase() override {
        ++erases;
        if (available) token.reset();
        return QtFuture::makeReadyFuture(available);
    }
};

} // namespace tavlo::testing
