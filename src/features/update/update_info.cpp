/*
 * Turns the reply to a version check into an offer and judges which addresses a download may use.
 * A reply passes the gates of offeredUpdate in order (status, JSON, field rules, version
 * comparison), and failing one gives nullopt, so the caller cannot tell a broken reply from having
 * no update. The address checks stand apart from that path and depend on the service
 * configuration.
 */
#include "update_info.h"

#include "core/config/service_config.h"

#include <QJsonDocument>
#include <QStringList>

#include <array>

namespace tavlo::update {

namespace {

bool isTextOrNull(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull() || value.isString();
}

// "1.10.2+7" gives {1, 10, 2}. A piece must be an integer as a whole: "1.4.3-beta" gives {1, 4,
// 0}, since "3-beta" does not parse. A number too large for qint64 also counts 0.
std::array<qint64, 3> versionNumbers(const QString& version) {
    const QString core = version.section(QLatin1Char('+'), 0, 0);
    const QStringList pieces = core.split(QLatin1Char('.'));
    std::array<qint64, 3> numbers{0, 0, 0};
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const qint64 n = pieces.at(i).toLongLong(&ok, 10);
        numbers[std::size_t(i)] = ok ? n : 0;
    }
    return numbers;
}

} // namespace

std::optional<UpdateInfo> UpdateInfo::fromJson(const QJsonObject& object) {
    const QJsonValue version = object.value(QStringLiteral("version"));
    const QJsonValue downloadUrl = object.value(QStringLiteral("downloadUrl"));
    if (!version.isString() || !downloadUrl.isString()) return std::nullopt;
    // The types are checked even for fields that are not used afterwards, so one wrong type
    // refuses the whole version file.
    for (const QString key : {QStringLiteral("fallbackZipUrl"), QStringLiteral("releaseDate"), QStringLiteral("releaseNotes")})
        if (!isTextOrNull(object, key)) return std::nullopt;
    // releaseDate is read when it is text (a date that does not parse is no
    // error) and not used.
    if (!isSafeVersionText(version.toString())) return std::nullopt;
    UpdateInfo info;
    info.version = version.toString();
    info.downloadUrl = downloadUrl.toString();
    const QJsonValue notes = object.value(QStringLiteral("releaseNotes"));
    // Null or missing notes stay nullopt; an empty text is kept as present.
    if (notes.isString()) info.releaseNotes = notes.toString();
    return info;
}

bool isSafeVersionText(const QString& version) {
    if (version.isEmpty()) return false;
    for (const QChar c : version) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '+' ||
                        u == '-' || u == '_';
        if (!ok) return false;
    }
    return true;
}

bool isNewerVersion(const QString& offered, const QString& current) {
    const auto a = versionNumbers(offered);
    const auto b = versionNumbers(current);
    // The first differing piece decides, as a number: 1.10.0 is newer than 1.9.5. Texts that
    // differ only after "+" are equal, so neither is newer.
    for (std::size_t i = 0; i < 3; ++i)
        if (a[i] != b[i]) return a[i] > b[i];
    return false;
}

std::optional<UpdateInfo> offeredUpdate(int status, const QByteArray& body, const QString& current) {
    if (status != 200) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    auto info = UpdateInfo::fromJson(document.object());
    if (!info || !isNewerVersion(info->version, current)) return std::nullopt;
    return info;
}

bool isUsableDownloadAddress(const QUrl& url) {
    if (!config::isAcceptableAddress(url)) return false;
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0) return true;
    // Plain http (to a loopback host) only in runs whose service is itself a
    // local stand-in (tests and local checks).
    return config::serviceBaseUrl().scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0;
}

bool isUsableRedirect(const QUrl& from, const QUrl& to) {
    // The scheme must match in both directions, so http to https is refused as well, even where
    // both addresses would be usable alone.
    return from.scheme().compare(to.scheme(), Qt::CaseInsensitive) == 0 && isUsableDownloadAddress(to);
}

QUrl signatureAddress(const QUrl& downloadUrl) {
    QUrl url = downloadUrl;
    // Only the path changes, so a query stays behind it: "/app.exe?x=1" becomes
    // "/app.exe.sig?x=1".
    url.setPath(downloadUrl.path() + QStringLiteral(".sig"));
    return url;
}

QString megabytesText(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace tavlo::update
