#pragma once

// Plain GETs to YouTube's public endpoints, each with a deadline of its own
// (the network layer's transfer time-out only catches stalls, not a reply
// that drips bytes). No headers of our own are sent.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tavlo::library::youtube {

struct HttpReply {
    /// 0 when no HTTP answer came (no connection, deadline, abort).
    int status = 0;
    QByteArray body;
    bool timedOut = false;
};

/// Sends GET `url`; `done` runs once on `context`'s thread with the reply,
/// unless `context` has gone. A deadline of `timeoutMs` aborts the request.
void httpGet(QNetworkAccessManager* network, const QUrl& url, int timeoutMs, QObject* context,
             std::function<void(const HttpReply&)> done);

/// What YouTube's oEmbed endpoint said of a video.
struct OembedCheck {
    enum class Outcome { Confirmed, NotEmbeddable, NotFound, OtherStatus, Unreachable };
    Outcome outcome = Outcome::Unreachable;
    int status = 0;
    /// Present when the confirmed reply carried a text `title` (possibly empty).
    std::optional<QString> title;
};

/// 200 with a JSON object whose `title` is text or missing: confirmed;
/// 401/403: not embeddable; 404: not found; another status: other status;
/// no answer, or a 200 whose body is not such an object: unreachable.
OembedCheck interpretOembed(const HttpReply& reply);

/// The dialog's text for a check that did not confirm the video (empty for a confirmed one).
QString oembedFailureMessage(const OembedCheck& check);

} // namespace tavlo::library::youtube
