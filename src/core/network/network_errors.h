#pragma once

#include <QNetworkReply>

namespace tavlo::network {

/// Errors of the connection or of the HTTP exchange itself, as opposed to
/// an HTTP status outside 2xx, which is an answer like any other.
inline bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = int(error);
    return (code >= 1 && code <= 199) || (code >= 301 && code <= 399);
}

} // namespace tavlo::network
