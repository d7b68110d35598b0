#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>

namespace tavlo::network {

/// Errors of the connection or of the HTTP exchange itself, as opposed to
/// an HTTP status outside 2xx, which is an answer like any other.
inline bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

/// Whether `reply`'s body, `received` bytes, is shorter than its head
/// announced. Qt 6.4 ends a reply without an error when the server closed
/// the connection before the announced body was in and the close was seen
/// before the last read. (A body Qt decompressed carries no length: Qt
/// removes it.)
inline bool endedShort(const QNetworkReply* reply, qint64 received) {
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return announced.isValid() && received < announced.toLongLong();
}

} // namespace tavlo::network
