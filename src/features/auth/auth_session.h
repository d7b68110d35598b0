#pragma once

// The account session as the rest of the program sees it. The account side
// (sign-in, refresh, storage of the token) is not here: this header only
// gives the session record and the read-only view of the current session
// that the sync push service and the other session readers take.

#include <QString>

#include <optional>

namespace tavlo::auth {

/// One account session. The token is a secret: it is never logged or shown.
struct AuthSession {
    QString userUid;
    QString deviceUid;
    QString token;
    std::optional<QString> email;
    QString provider;
    bool emailVerified = false;

    /// A device session made without an account.
    bool isAnonymous() const { return provider == QLatin1String("anonymous"); }
    /// Signed in to an account (an anonymous device session is not).
    bool isSignedIn() const { return !isAnonymous(); }

    bool operator==(const AuthSession&) const = default;
};

/// Where the current session is read. An anonymous device session counts as
/// a session here.
class SessionSource {
public:
    virtual ~SessionSource() = default;
    virtual std::optional<AuthSession> session() const = 0;
    bool hasSession() const { return session().has_value(); }
};

/// The observable session state. Until the account side exists its state is
/// always none: nothing signs in, so nothing is ever sent to the service.
class AuthSessionNotifier final : public SessionSource {
public:
    std::optional<AuthSession> state() const { return std::nullopt; }
    std::optional<AuthSession> session() const override { return state(); }
};

} // namespace tavlo::auth
