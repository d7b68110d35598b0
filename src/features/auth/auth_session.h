#pragma once

// The account session as the rest of the program sees it: the session
// record and the read-only view of the current session that the sync push
// service and the other session readers take. The account side (sign-in,
// refresh, storage of the token) is AuthRepository; the observable state is
// AuthSessionNotifier.

#include <QJsonObject>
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

    /// The stored form, without the token: "userUid", "deviceUid", "email"
    /// (null when none), "provider", "emailVerified", in that order.
    QJsonObject toJson() const;
    /// Reads the stored form back with `token` joined to it; none (with
    /// `error` set) when "userUid" or "deviceUid" is missing or a value has
    /// the wrong type. "provider" defaults to "anonymous", "emailVerified"
    /// to false.
    static std::optional<AuthSession> fromJson(const QJsonObject& json, const QString& token, QString* error);

    /// The account's label for the badge: the e-mail when there is one,
    /// else by provider.
    QString displayLabel() const;
};

/// Where the current session is read. An anonymous device session counts as
/// a session here.
class SessionSource {
public:
    virtual ~SessionSource() = default;
    virtual std::optional<AuthSession> session() const = 0;
    bool hasSession() const { return session().has_value(); }
};

} // namespace tavlo::auth
