/*
 * Sends a GET and reports one final answer through a queued call to the context object. Without a
 * redirect rule Qt follows redirects itself; with one, getHop() handles a single request and calls
 * itself for the next target, passing on the same deadline, headers and size limit. The timer and
 * the size check end a request by aborting it, and the finished handler then reads their flags to
 * decide what counts as an answer.
 */
#include "plain_http.h"

#include "network_errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace tavlo::network {

namespace {

using RedirectRule = std::function<bool(const QUrl& from, const QUrl& to)>;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// A step from http to https on the same host counts as another origin.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port();
}

/// One request of a GET; with `rule`, a redirect answer leads to the next.
void getHop(QNetworkAccessManager* network, const QUrl& url, QDeadlineTimer deadline, QPointer<QObject> guard,
            std::function<void(const HttpReply&)> done, qint64 maxBodyBytes, const Headers& headers, RedirectRule rule,
            int hopsLeft) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Headers of the caller's own (a share's passphrase hash) never go to
    // another origin on a redirect. With a rule of the caller's, each hop is
    // decided here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         rule                ? QNetworkRequest::ManualRedirectPolicy
                         : headers.isEmpty() ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    // Shared between the handlers below, which outlive this call. Each flag is set before abort(),
    // because abort() emits finished() and that handler reads them.
    auto aborted = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    // Uses what is left of the common deadline: if a first hop took 1200 of 5000 ms, the second
    // gets 3800.
    timer->start(int(std::max<qint64>(0, deadline.remainingTime())));
    if (maxBodyBytes > 0) {
        auto tooLarge = [reply, aborted, maxBodyBytes] {
            if (*aborted) return;
            // A declared length stops the request before the body arrives. Without the header this
            // reads 0, and the bytes buffered so far decide; nothing reads the body before the
            // end, so they are the full count. A body of exactly maxBodyBytes passes.
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (declared > maxBodyBytes || reply->bytesAvailable() > maxBodyBytes) {
                *aborted = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, tooLarge);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, tooLarge);
    }
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [=, done = std::move(done)] {
                         reply->deleteLater();
                         HttpReply result;
                         result.timedOut = *timedOut;
                         // An answer cut short counts as none: the connection broke after the
                         // head, or (as Qt 6.4 may end such a reply without an error) fewer
                         // bytes came than announced.
                         if (!result.timedOut && !*aborted && !isTransportError(reply->error())) {
                             const QByteArray body = reply->readAll();
                             if (!endedShort(reply, body.size())) {
                                 // Statuses such as 404 get here too and keep their body, since
                                 // isTransportError() does not cover them.
                                 result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                                 if (result.status != 0) result.body = body;
                             }
                         }
                         const QByteArray location = reply->rawHeader("Location");
                         // A timed-out, aborted or cut-short reply still has status 0, so its
                         // Location is never followed.
                         if (rule && isRedirectStatus(result.status) && !location.isEmpty()) {
                             // Location may be relative, so it is resolved against this hop's
                             // address, not the first one.
                             const QUrl target = url.resolved(QUrl::fromEncoded(location));
                             // The rule is asked last, so it sees only valid targets within the
                             // hop limit and, when headers are sent, of the same origin.
                             const bool allowed = hopsLeft > 0 && target.isValid() &&
                                                  (headers.isEmpty() || sameOrigin(url, target)) && rule(url, target);
                             if (allowed && guard) {
                                 // The next hop makes its own timer and flags; returning here
                                 // keeps this intermediate answer from reaching `done`.
                                 getHop(network, target, deadline, guard, done, maxBodyBytes, headers, rule, hopsLeft - 1);
                                 return;
                             }
                             result = HttpReply{}; // a redirect not followed is no answer
                         }
                         // Queued, so `done` runs on the context's thread after this handler has
                         // returned; Qt drops the call if the context is destroyed before then.
                         if (guard)
                             QMetaObject::invokeMethod(
                                 guard, [done, result] { done(result); }, Qt::QueuedConnection);
                     });
}

} // namespace

void httpGet(QNetworkAccessManager* network, const QUrl& url, int timeoutMs, QObject* context,
             std::function<void(const HttpReply&)> done, qint64 maxBodyBytes,
             const QList<QPair<QByteArray, QByteArray>>& headers,
             std::function<bool(const QUrl& from, const QUrl& to)> redirectAllowed) {
    // The deadline starts here, once, before the first hop.
    getHop(network, url, QDeadlineTimer(timeoutMs), QPointer<QObject>(context), std::move(done), maxBodyBytes, headers,
           std::move(redirectAllowed), maxRedirects);
}

bool isRedirectStatus(int status) {
    // Other 3xx statuses, such as 304, are not followed by getHop() and reach the caller as
    // ordinary answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace tavlo::network
