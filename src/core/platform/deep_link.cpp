/*
 * Sorts a link handed in from outside into a sign-in, a share or a refusal, without acting on it.
 * routeDeepLink() first checks the whole text for length and characters, then parses it strictly
 * and branches on the scheme. Both share forms end in share(), which checks the token before
 * building a location, while signIn() checks the query fields. Every refusal carries a fixed
 * reason, at most with the link's length added.
 */
#include "deep_link.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

namespace tavlo::platform {

namespace {

DeepLinkRoute refused(const QString& reason) {
    DeepLinkRoute r;
    r.kind = DeepLinkRoute::Kind::Refused;
    r.reason = reason;
    return r;
}

DeepLinkRoute share(const QString& token) {
    if (!isShareToken(token)) return refused(QStringLiteral("share token of unexpected characters"));
    DeepLinkRoute r;
    r.kind = DeepLinkRoute::Kind::Share;
    r.token = token;
    // The token's alphabet needs no encoding as a query value.
    r.location = QStringLiteral("/share/receive?token=") + token;
    return r;
}

// Space (0x20) is refused too; routeDeepLink() trims the ends first, so only blanks inside the
// link fail here.
bool onlyPrintableAscii(const QString& text) {
    for (const QChar ch : text)
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7f) return false;
    return true;
}

bool matchesWhole(const QString& text, const QRegularExpression& re) {
    return re.match(text).hasMatch();
}

DeepLinkRoute signIn(const QUrl& url) {
    // QUrl gives port -1 when the link names none.
    if (!url.userInfo().isEmpty() || url.port() != -1) return refused(QStringLiteral("sign-in link of unexpected form"));
    if (!url.path().isEmpty() && url.path() != QLatin1String("/")) return refused(QStringLiteral("sign-in link with a path"));
    static const QRegularExpression uid(QStringLiteral(R"(\A[A-Za-z0-9_.:-]+\z)"));
    static const QRegularExpression token(QStringLiteral(R"(\A[A-Za-z0-9_.~+/=-]+\z)"));
    QSet<QString> seen;
    // Values are checked after decoding, so an escaped character such as %20 is judged as the
    // blank it stands for.
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        if (seen.contains(key)) return refused(QStringLiteral("sign-in link with a repeated field"));
        seen.insert(key);
        if (key == QLatin1String("token")) {
            if (value.size() > maxSignInTokenLength || !matchesWhole(value, token))
                return refused(QStringLiteral("sign-in token of unexpected length or characters"));
        } else if (key == QLatin1String("userUid") || key == QLatin1String("deviceUid") || key == QLatin1String("state")) {
            // "state": the mark of the sign-in attempt that the service brings back.
            if (value.size() > maxSignInUidLength || !matchesWhole(value, uid))
                return refused(QStringLiteral("sign-in uid of unexpected length or characters"));
        } else {
            return refused(QStringLiteral("sign-in link with an unknown field"));
        }
    }
    // Only the kind is set: the field values are not copied into the route, and a link without a
    // query also gets here.
    DeepLinkRoute r;
    r.kind = DeepLinkRoute::Kind::SignIn;
    return r;
}

} // namespace

bool isShareToken(const QString& text) {
    // `\z` matches only at the very end, whereas `$` would also accept a newline after the token.
    static const QRegularExpression re(QStringLiteral(R"(\A[A-Za-z0-9_-]+\z)"));
    return matchesWhole(text, re);
}

DeepLinkRoute routeDeepLink(const QString& link) {
    const QString text = link.trimmed();
    if (text.isEmpty()) return refused(QStringLiteral("empty link"));
    if (text.size() > maxDeepLinkLength) return refused(QStringLiteral("link too long (%1 characters)").arg(text.size()));
    if (!onlyPrintableAscii(text)) return refused(QStringLiteral("link with blanks, control or non-ASCII characters"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return refused(QStringLiteral("malformed link"));
    const QString scheme = url.scheme().toLower();

    if (scheme == QLatin1String("tavlo")) {
        const QString host = url.host().toLower();
        if (host == QLatin1String("auth")) return signIn(url);
        // tavlo://join/<token>, optionally with a closing "/", a query or a fragment.
        static const QRegularExpression join(QStringLiteral(R"(\Atavlo://join/([^/?#]*)/?(?:[?#].*)?\z)"));
        // Matched on the raw text, so a percent escape in the token stays as it is and fails the
        // token check.
        const auto m = join.match(text);
        if (m.hasMatch()) return share(m.captured(1));
        return refused(QStringLiteral("tavlo link of unexpected form"));
    }

    if (scheme == QLatin1String("https") || scheme == QLatin1String("http")) {
        if (!url.userInfo().isEmpty()) return refused(QStringLiteral("web link with user information"));
        // Kept encoded so that an escaped slash (%2F) cannot pass for a segment boundary.
        const QString path = url.path(QUrl::FullyEncoded);
        const qsizetype at = path.indexOf(QLatin1String("/s/"));
        if (at < 0) return refused(QStringLiteral("web link without a share"));
        const qsizetype from = at + 3;
        const qsizetype end = path.indexOf(QLatin1Char('/'), from);
        // For "/a/s/abc/x", `at` is 2, `from` 5 and `end` 8, which gives "abc"; without a later
        // slash, -1 takes the rest. An empty segment is refused by share().
        return share(path.mid(from, end < 0 ? -1 : end - from));
    }

    return refused(QStringLiteral("link of another scheme"));
}

} // namespace tavlo::platform
