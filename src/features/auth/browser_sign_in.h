#pragma once

// The pending mark of a browser sign-in. A `tavlo://auth` link is a sign-in
// result only while a sign-in that this program started in the system
// browser is waiting for it; the first link that arrives ends the wait,
// whatever it holds, so a second link (a replay, or one sent by another
// program) can never be adopted as well.

#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace tavlo::auth {

/// The fields of a browser sign-in result. The token is a secret.
struct OAuthResult {
    QString token;
    QString userUid;
    QString deviceUid;
};

/// The three fields of a `tavlo://auth` link; none when any is missing or empty.
inline std::optional<OAuthResult> readOAuthResult(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("tavlo"), Qt::CaseInsensitive) != 0 ||
        url.host().compare(QLatin1String("auth"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QUrlQuery query(url);
    OAuthResult r{query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded),
                  query.queryItemValue(QStringLiteral("userUid"), QUrl::FullyDecoded),
                  query.queryItemValue(QStringLiteral("deviceUid"), QUrl::FullyDecoded)};
    if (r.token.isEmpty() || r.userUid.isEmpty() || r.deviceUid.isEmpty()) return std::nullopt;
    return r;
}

class BrowserSignInGate {
public:
    /// A sign-in has been opened in the system browser.
    void begin() { pending_ = true; }
    bool pending() const { return pending_; }
    /// The result a link carries, only while a sign-in is pending. The mark
    /// is cleared by this call whether or not the link is usable.
    std::optional<OAuthResult> take(const QString& link) {
        if (!pending_) return std::nullopt;
        pending_ = false;
        return readOAuthResult(link);
    }

private:
    bool pending_ = false;
};

} // namespace tavlo::auth
