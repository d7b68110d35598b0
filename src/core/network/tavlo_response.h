#pragma once

// The outcome of one request to the service. A status of 0 means that no
// answer was obtained (no connection, a time limit passed, a body that could
// not be read or decoded); the body and headers are empty then.

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace tavlo::network {

struct TavloResponse {
    int statusCode = 0;
    QString body;
    /// Header names in lower case.
    QMap<QString, QString> headers;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
    /// The body as a JSON object; none for an empty body, text that is not
    /// JSON, or JSON that is not an object.
    std::optional<QJsonObject> asJsonMap() const;
    /// "last-modified", else "Last-Modified", else none.
    std::optional<QString> lastModified() const;

    static TavloResponse failed() { return {}; }
};

} // namespace tavlo::network
