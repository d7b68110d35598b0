#include "tavlo_response.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tavlo::network {

std::optional<QJsonObject> TavloResponse::asJsonMap() const {
    if (body.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QString> TavloResponse::lastModified() const {
    for (const QString name : {QStringLiteral("last-modified"), QStringLiteral("Last-Modified")}) {
        const auto it = headers.constFind(name);
        if (it != headers.constEnd()) return it.value();
    }
    return std::nullopt;
}

} // namespace tavlo::network
