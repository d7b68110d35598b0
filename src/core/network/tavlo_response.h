#pragma once

// The outcome of one request to the service. A status of 0 means that no
// answer was obtained (no connection, a time limit passed, a body that could
// not be read or decoded); the body and headers are empty then.

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

namespace tavlo::network {

struct TavloResponse {
    /// `body` read as a JSON object ahead of time (off the caller's thread)
    /// by the client, for large replies; it counts only while `body` is
    /// still the text it was read from.
    struct ParsedBody {
        QString source;
        std::optional<QJsonObject> object;
    };

    int statusCode = 0;
    QString body;
    /// Header names in lower case.
    QMap<QString, QString> headers;
    std::shared_ptr<const ParsedBody> parsed;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    /// The body as a JSON object; none for an empty body, text that is not
    /// JSON, or JSON that is not an object.
    std::optional<QJsonObject> asJsonMap() const;
    /// What asJsonMap() answers for `text`, worked out now (any thread).
    static std::shared_ptr<const ParsedBody> parse(const QString& text);
    /// "last-modified", else "Last-Modified", else none.
    std::optional<QString> lastModified() const;

    static TavloResponse failed() { return {}; }
};

} // namespace tavlo::network
