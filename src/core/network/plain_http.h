#pragma once

// Plain GETs outside the REST client (YouTube's public endpoints, the
// version file, the installer's signature), each with a deadline of its own
// (the network layer's transfer time-out only catches stalls, not a reply
// that drips bytes). No headers of our own are sent but those a caller names.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;

namespace tavlo::network {

struct HttpReply {
    /// 0 when no HTTP answer came (no connection, deadline, abort, too large).
    int status = 0;
    QByteArray body;
    bool timedOut = false;
};

/// Sends GET `url`; `done` runs once on `context`'s thread with the reply,
/// unless `context` has gone. A deadline of `timeoutMs` aborts the request;
/// a body longer than `maxBodyBytes` (when positive) aborts it too.
/// `headers` are sent as given (and only they); with any, a redirect to
/// another origin is not followed.
void httpGet(QNetworkAccessManager* network, const QUrl& url, int timeoutMs, QObject* context,
             std::function<void(const HttpReply&)> done, qint64 maxBodyBytes = 0,
             const QList<QPair<QByteArray, QByteArray>>& headers = {});

} // namespace tavlo::network
