#include "plain_http.h"

#include "network_errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace tavlo::network {

void httpGet(QNetworkAccessManager* network, const QUrl& url, int timeoutMs, QObject* context,
             std::function<void(const HttpReply&)> done, qint64 maxBodyBytes,
             const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Headers of the caller's own (a share's passphrase hash) never go to
    // another origin on a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, headers.isEmpty() ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                                     : QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    auto aborted = std::make_shared<bool>(false);
    auto timedOut = std::make_shared<bool>(false);
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    deadline->start(timeoutMs);
    if (maxBodyBytes > 0) {
        auto tooLarge = [reply, aborted, maxBodyBytes] {
            if (*aborted) return;
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            if (declared > maxBodyBytes || reply->bytesAvailable() > maxBodyBytes) {
                *aborted = true;
                reply->abort();
            }
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, tooLarge);
        QObject::connect(reply, &QNetworkReply::readyRead, reply, tooLarge);
    }
    QPointer<QObject> guard = context;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, timedOut, aborted, guard, done = std::move(done)] {
        reply->deleteLater();
        HttpReply result;
        result.timedOut = *timedOut;
        // An answer cut short counts as none: the connection broke after the
        // head, or (as Qt 6.4 may end such a reply without an error) fewer
        // bytes came than announced.
        if (!result.timedOut && !*aborted && !isTransportError(reply->error())) {
            const QByteArray body = reply->readAll();
            if (!endedShort(reply, body.size())) {
                result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (result.status != 0) result.body = body;
            }
        }
        if (guard)
            QMetaObject::invokeMethod(
                guard, [done, result] { done(result); }, Qt::QueuedConnection);
    });
}

} // namespace tavlo::network
