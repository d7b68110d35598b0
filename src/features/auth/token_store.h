#pragma once

// Where the session token is kept at rest: the desktop's secret service
// (through QtKeychain, service "Tavlo"), never a clear-text file or setting.
// Every call is asynchronous and ends within its deadline (5 s): a keyring
// that does not answer, or is locked behind a prompt, counts as unavailable.

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>

namespace tavlo::auth {

struct TokenRead {
    enum class Outcome { Found, NotFound, Unavailable };
    Outcome outcome = Outcome::Unavailable;
    QString token;
    QString error;
};

class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual QFuture<TokenRead> read() = 0;
    /// True once the token is stored protected.
    virtual QFuture<bool> write(const QString& token) = 0;
    /// True once no token is stored (also when there was none).
    virtual QFuture<bool> erase() = 0;
};

/// The secret service through QtKeychain, its clear-text fallback off.
class KeychainTokenStore : public QObject, public TokenStore {
    Q_OBJECT
public:
    static constexpr const char* service = "Tavlo";
    static constexpr const char* key = "auth.session.token";

    explicit KeychainTokenStore(int deadlineMs = 5000, QObject* parent = nullptr);
    QFuture<TokenRead> read() override;
    QFuture<bool> write(const QString& token) override;
    QFuture<bool> erase() override;

private:
    int deadlineMs_;
};

} // namespace tavlo::auth
