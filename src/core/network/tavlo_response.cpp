/*
 * Turns a reply's body text into a JSON object on demand, reusing an object parsed earlier while
 * the body still shares that text, and looks up the modification header.
 */
#include "tavlo_response.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tavlo::network {

namespace {

std::optional<QJsonObject> objectOf(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

} // namespace

std::optional<QJsonObject> TavloResponse::asJsonMap() const {
    // The same characters, not merely equal ones: an edited body is read again.
    if (parsed && parsed->source.constData() == body.constData() && parsed->source.size() == body.size()) return parsed->object;
    return objectOf(body);
}

std::shared_ptr<const TavloResponse::ParsedBody> TavloResponse::parse(const QString& text) {
    // The copy in `source` shares its characters with `text` and keeps them alive, so asJsonMap()
    // can compare addresses without that memory being reused for another string.
    return std::make_shared<const ParsedBody>(ParsedBody{text, objectOf(text)});
}

std::optional<QString> TavloResponse::lastModified() const {
    // QMap keys are case-sensitive, so each spelling needs its own lookup.
    for (const QString name : {QStringLiteral("last-modified"), QStringLiteral("Last-Modified")}) {
        const auto it = headers.constFind(name);
        if (it != headers.constEnd()) return it.value();
    }
    return std::nullopt;
}

} // namespace tavlo::network
