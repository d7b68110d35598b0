/*
 * Builds the address text for API calls by joining the configured base, a fixed path and one
 * caller-supplied segment. That segment must pass isPlainToken, so it needs no escaping and cannot
 * add a "/" or "?" that would change the route. Query values in oauthStart go through formEncode
 * instead and may hold other characters.
 */
#include "tavlo_api.h"

#include "core/config/service_config.h"

#include <QStringList>

namespace tavlo::network {

namespace {

// Only `argument` is checked; `prefix` and `suffix` are joined as they are, so they must stay
// fixed text.
std::optional<QString> withToken(const QString& prefix, const QString& argument, const QString& suffix = {}) {
    if (!isPlainToken(argument)) return std::nullopt;
    return serviceUrl(prefix + argument + suffix);
}

} // namespace

bool isPlainToken(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Explicit ASCII ranges, since QChar::isLetterOrNumber would also accept letters such as
        // "é".
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
        if (!plain) return false;
    }
    return true;
}

QString serviceBase() {
    QString base = config::serviceBaseUrl().toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString serviceUrl(const QString& path) {
    return serviceBase() + path;
}

QString formEncode(const QString& value) {
    // Encoding comes first: a literal "+" is already "%2B" when spaces become "+", so "a b+c"
    // gives "a+b%2Bc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value)).replace(QStringLiteral("%20"), QStringLiteral("+"));
}

std::optional<QString> TavloApi::videoThumb(const QString& id) {
    return withToken(QStringLiteral("/api/videos/"), id, QStringLiteral("/thumb"));
}

std::optional<QString> TavloApi::videoUrl(const QString& id) {
    return withToken(QStringLiteral("/api/videos/"), id, QStringLiteral("/url"));
}

std::optional<QString> TavloApi::uploadComplete(const QString& videoId) {
    return withToken(QStringLiteral("/api/uploads/"), videoId, QStringLiteral("/complete"));
}

std::optional<QString> TavloApi::deviceRevoke(const QString& deviceUid) {
    return withToken(QStringLiteral("/api/devices/"), deviceUid, QStringLiteral("/revoke"));
}

std::optional<QString> TavloApi::oauthStart(const QString& provider, const std::optional<QString>& anonymousUid,
                                            const std::optional<QString>& deviceUid, const std::optional<QString>& state) {
    if (!isPlainToken(provider)) return std::nullopt;
    QStringList query{QStringLiteral("platform=") + formEncode(QString::fromLatin1(platformName))};
    // An absent value drops its key, while a present but empty one still sends "anonymousUid=".
    if (anonymousUid) query << QStringLiteral("anonymousUid=") + formEncode(*anonymousUid);
    if (deviceUid) query << QStringLiteral("deviceUid=") + formEncode(*deviceUid);
    if (state) query << QStringLiteral("state=") + formEncode(*state);
    return serviceUrl(QStringLiteral("/api/auth/oauth/") + provider + QStringLiteral("/start?") + query.join(QLatin1Char('&')));
}

std::optional<QString> ApiConfig::shareInfo(const QString& token) {
    return withToken(QStringLiteral("/api/shares/"), token);
}

std::optional<QString> ApiConfig::shareManifest(const QString& token) {
    return withToken(QStringLiteral("/api/shares/"), token, QStringLiteral("/manifest"));
}

} // namespace tavlo::network
