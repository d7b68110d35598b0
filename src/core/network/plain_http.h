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
/// another origin is not followed. With `redirectAllowed`, redirects are
/// followed here, one request per hop (at most maxRedirects), each only when
/// it accepts the hop's target, seen from the address before it (a refused
/// one ends the request without an answer); only the final answer counts,
/// and the deadline covers every hop.
void httpGet(QNetworkAccessManager* network, const QUrl& url, int timeoutMs, QObject* context,
             std::function<void(const HttpReply&)> done, qint64 maxBodyBytes = 0,
             const QList<QPair<QByteArray, QByteArray>>& headers = {},
             std::function<bool(const QUrl& from, const QUrl& to)> redirectAllowed = {});

/// At most this many redirects are followed for one request.
constexpr int maxRedirects = 10;

/// Whether `status` is a redirect that the network layer follows.
bool isRedirectStatus(int status);

} // namespace tavlo::network
