/*
 * Decides which addresses the program talks to and builds the request URLs under them. An
 * effective address comes from its environment variable when that passes the https-or-loopback
 * test, and otherwise from the built-in value. The functions that build a request URL take their
 * base as an argument and do not read the environment, so equal arguments give equal results.
 */
#include "service_config.h"

#include <QDebug>
#include <QHostAddress>
#include <QUrlQuery>

namespace tavlo::config {

namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QUrl fromEnvironment(const char* variable, const QUrl& fallback) {
    if (!qEnvironmentVariableIsSet(variable)) return fallback;
    const QString text = qEnvironmentVariable(variable).trimmed();
    const QUrl url = addressOrDefault(text, fallback);
    // A variable that is set but blank gives the fallback without a log line.
    if (url == fallback && !text.isEmpty())
        qInfo().noquote()
            << QStringLiteral("[Config] ignored %1: not https nor loopback http").arg(QString::fromLatin1(variable));
    return url;
}

// Lets a base path end in a slash or not: "/api/" and "/api" both lead to "/api/yt_player.html".
QString withoutTrailingSlash(QString path) {
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QUrl builtInServiceBaseUrl() {
    return QUrl(QStringLiteral("https://tavlo.app"));
}

QUrl builtInYoutubeOembedUrl() {
    return QUrl(QStringLiteral("https://www.youtube.com/oembed"));
}

QUrl builtInYoutubeThumbnailBaseUrl() {
    return QUrl(QStringLiteral("https://img.youtube.com"));
}

bool isAcceptableAddress(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
    // An address that carries a user name or password is refused, even over https.
    if (!url.userInfo().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) return true;
    return scheme == QStringLiteral("http") && isLoopbackHost(url.host());
}

QUrl addressOrDefault(const QString& text, const QUrl& fallback) {
    // Strict mode makes malformed text an invalid URL, hence the fallback, instead of repairing
    // it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isAcceptableAddress(url) ? url : fallback;
}

QUrl serviceBaseUrl() {
    return fromEnvironment(serviceUrlVariable, builtInServiceBaseUrl());
}

QUrl youtubeOembedUrl() {
    return fromEnvironment(youtubeOembedUrlVariable, builtInYoutubeOembedUrl());
}

QUrl youtubeThumbnailBaseUrl() {
    return fromEnvironment(youtubeThumbnailUrlVariable, builtInYoutubeThumbnailBaseUrl());
}

QUrl youtubePlayerPageUrl(const QUrl& serviceBase, const QString& youtubeId) {
    QUrl url = serviceBase;
    url.setPath(withoutTrailingSlash(serviceBase.path()) + QStringLiteral("/yt_player.html"));
    // Encoding turns an "&" in the id into "%26", so the id cannot add a second query parameter.
    url.setQuery(QStringLiteral("v=") + QString::fromLatin1(QUrl::toPercentEncoding(youtubeId)), QUrl::StrictMode);
    url.setFragment(QString());
    return url;
}

QUrl youtubeThumbnailUrl(const QUrl& thumbnailBase, const QString& youtubeId) {
    QUrl url = thumbnailBase;
    url.setPath(withoutTrailingSlash(thumbnailBase.path()) + QStringLiteral("/vi/") + youtubeId +
                QStringLiteral("/hqdefault.jpg"));
    url.setQuery(QString());
    return url;
}

QUrl youtubeOembedRequestUrl(const QUrl& oembedEndpoint, const QString& youtubeId) {
    // The watch address has a query of its own, so it is encoded whole: "watch?v=abc" travels as
    // "watch%3Fv%3Dabc".
    const QString watch = QStringLiteral("https://www.youtube.com/watch?v=") + youtubeId;
    QUrl url = oembedEndpoint;
    url.setQuery(QStringLiteral("url=") + QString::fromLatin1(QUrl::toPercentEncoding(watch)) + QStringLiteral("&format=json"),
                 QUrl::StrictMode);
    return url;
}

} // namespace tavlo::config
