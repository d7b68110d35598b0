#pragma once

// A token store that keeps the token in memory and always answers: for
// tests and benchmarks that need a session but not the secret service.

#include "features/auth/token_store.h"

#include <optional>

namespace tavlo::testing {

class MemoryTokenStore : public auth::TokenStore {
public:
    std::optional<QString> token;
    QFuture<auth::TokenRead> read() override {
        return QtFuture::makeReadyFuture(token ? auth::TokenRead{auth::TokenRead::Outcome::Found, *token, {}}
                                               : auth::TokenRead{auth::TokenRead::Outcome::NotFound, {}, {}});
    }
    QFuture<bool> write(const QString& t) override {
        token = t;
        return QtFuture::makeReadyFuture(true);
    }
    QFuture<bool> erase() override {
        token.reset();
        return QtFuture::makeReadyFuture(true);
    }
};

} // namespace tavlo::testing
