/*
 * Turns a session record into its stored JSON and back, and gives the account's name for the
 * badge. toJson leaves the token out, so fromJson takes it as an argument and joins it to the
 * fields it reads. Reading is strict: the first required value that is missing, or value of the
 * wrong type, ends it with a text in error and no session, so a half-filled record never comes
 * out.
 */
#include "auth_session.h"

#include <QJsonValue>

namespace tavlo::auth {

QJsonObject AuthSession::toJson() const {
    // QJsonObject keeps its keys sorted; the order of the stored text is
    // the one QJsonDocument writes.
    return {{QStringLiteral("userUid"), userUid},
            {QStringLiteral("deviceUid"), deviceUid},
            {QStringLiteral("email"), email ? QJsonValue(*email) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("provider"), provider},
            {QStringLiteral("emailVerified"), emailVerified}};
}

// Writes to error without a check, so it must point to a string; on success that string is left as
// it was.
std::optional<AuthSession> AuthSession::fromJson(const QJsonObject& json, const QString& token, QString* error) {
    auto text = [&](const char* key, bool required, const QString& fallback, QString* out) {
        const QJsonValue v = json.value(QLatin1String(key));
        // Null counts as missing for an optional value only: a null "provider" becomes
        // "anonymous", while a null "userUid" goes on to the text check and fails with "userUid is
        // not text".
        if (v.isUndefined() || (!required && v.isNull())) {
            if (required) {
                *error = QStringLiteral("missing %1").arg(QLatin1String(key));
                return false;
            }
            *out = fallback;
            return true;
        }
        if (!v.isString()) {
            *error = QStringLiteral("%1 is not text").arg(QLatin1String(key));
            return false;
        }
        *out = v.toString();
        return true;
    };
    AuthSession s;
    s.token = token;
    if (!text("userUid", true, {}, &s.userUid) || !text("deviceUid", true, {}, &s.deviceUid)) return std::nullopt;
    if (!text("provider", false, QStringLiteral("anonymous"), &s.provider)) return std::nullopt;
    const QJsonValue email = json.value(QStringLiteral("email"));
    if (email.isString())
        s.email = email.toString();
    else if (!email.isNull() && !email.isUndefined()) {
        *error = QStringLiteral("email is not text");
        return std::nullopt;
    }
    const QJsonValue verified = json.value(QStringLiteral("emailVerified"));
    if (verified.isBool())
        s.emailVerified = verified.toBool();
    else if (!verified.isNull() && !verified.isUndefined()) {
        *error = QStringLiteral("emailVerified is not a boolean");
        return std::nullopt;
    }
    // An empty token fails like a missing field, so a session read here has a token to send.
    if (s.token.isEmpty()) {
        *error = QStringLiteral("missing token");
        return std::nullopt;
    }
    return s;
}

QString AuthSession::displayLabel() const {
    if (email && !email->isEmpty()) return *email;
    static const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("anonymous"), QStringLiteral("この端末のみ（未登録）")},
        {QStringLiteral("apple"), QStringLiteral("Apple アカウント")},
        {QStringLiteral("google"), QStringLiteral("Google アカウント")},
        {QStringLiteral("microsoft"), QStringLiteral("Microsoft アカウント")},
        {QStringLiteral("line"), QStringLiteral("LINE アカウント")},
        {QStringLiteral("facebook"), QStringLiteral("Facebook アカウント")},
    };
    for (const auto& [id, label] : labels)
        if (provider == id) return label;
    // Reached by an id outside the table, such as the "paired" of a redeemed pairing code.
    return QStringLiteral("アカウント");
}

} // namespace tavlo::auth
