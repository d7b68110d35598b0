#include "tavlo_api_client.h"

#include "core/async/settle_on_thread.h"
#include "core/network/network_errors.h"
#include "core/network/when_finished.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace tavlo::network {

namespace {

struct Decoded {
    std::optional<QString> text;
    QString error;
};

/// By the charset of the content type: UTF-8 for "application/json" without
/// one, the named charset when it is known, else Latin-1.
Decoded decodeBody(const QByteArray& bytes, const QString& contentType) {
    const QStringList parts = contentType.split(QLatin1Char(';'));
    const QString mediaType = parts.value(0).trimmed().toLower();
    QString charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString parameter = parts.at(i).trimmed();
        if (parameter.startsWith(QStringLiteral("charset="), Qt::CaseInsensitive)) {
            charset = parameter.mid(8).trimmed();
            if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) && charset.endsWith(QLatin1Char('"')))
                charset = charset.mid(1, charset.size() - 2);
        }
    }
    if (charset.isEmpty() && mediaType == QStringLiteral("application/json")) charset = QStringLiteral("UTF-8");
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) {
            QString text = decoder.decode(bytes);
            if (decoder.hasError()) return {std::nullopt, QStringLiteral("body is not valid %1").arg(charset)};
            return {text, {}};
        }
    }
    return {QString::fromLatin1(bytes), {}};
}

/// A body of at least this size is decoded, and read as JSON, on a pool
/// thread: the UI thread receives the text ready to use. Smaller ones take
/// less than the hop and are decoded where they arrive.
constexpr qsizetype kDecodeAsideBytes = 64 * 1024;

/// At most this much of a reply waits unread: a large body reaches the UI
/// thread in pieces of this size, never all in one turn of its loop.
constexpr qint64 kReadPieceBytes = 256 * 1024;

struct DecodedReply {
    Decoded decoded;
    std::shared_ptr<const TavloResponse::ParsedBody> parsed;
};

QString noReplyText(int headMs) {
    return QStringLiteral("no reply within %1 s").arg(headMs / 1000.0);
}

QString shownUrl(const QUrl& url) {
    return url.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

/// One request on the wire: time limits, the body's size, redirects, and
/// the decoding of the answer. Deletes itself once it has answered.
class PendingRequest : public QObject {
public:
    /// `parent` is the client: the request, with its callbacks, goes with it.
    /// `carriesSecret`: the request holds a token or a body (which may hold
    /// a password); such a request follows no redirect to another origin.
    PendingRequest(QObject* parent, QNetworkReply* reply, const QUrl& url, bool carriesSecret, const TransferLimits& limits,
                   qint64 headLeftMs, std::function<void(TavloResponse)> onAnswer, std::function<void(QString)> onFailure)
        : QObject(parent), reply_(reply), url_(url), carriesSecret_(carriesSecret), limits_(limits),
          onAnswer_(std::move(onAnswer)), onFailure_(std::move(onFailure)) {
        headTimer_.setSingleShot(true);
        idleTimer_.setSingleShot(true);
        totalTimer_.setSingleShot(true);
        // A coarse timer may fire 5 % early: the limits are exact.
        for (QTimer* t : {&headTimer_, &idleTimer_, &totalTimer_})
            t->setTimerType(Qt::PreciseTimer);
        connect(&headTimer_, &QTimer::timeout, this, [this] { fail(noReplyText(limits_.headMs)); });
        connect(&idleTimer_, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("reply body stalled for %1 s").arg(limits_.bodyIdleMs / 1000.0)); });
        connect(&totalTimer_, &QTimer::timeout, this,
                [this] { fail(QStringLiteral("reply body took longer than %1 s").arg(limits_.bodyTotalMs / 1000.0)); });
        connect(reply_, &QNetworkReply::metaDataChanged, this, &PendingRequest::headArrived);
        connect(reply_, &QNetworkReply::readyRead, this, &PendingRequest::readSome);
        connect(reply_, &QNetworkReply::finished, this, &PendingRequest::finished);
        connect(reply_, &QNetworkReply::redirected, this, &PendingRequest::redirected);
        headTimer_.start(int(std::clamp<qint64>(headLeftMs, 0, limits_.headMs)));
    }
    ~PendingRequest() override {
        // The client went before the answer: the reply, which belongs to a
        // manager that stays, is aborted without reaching the callbacks.
        if (done_ || !reply_) return;
        disconnect(reply_, nullptr, this, nullptr);
        reply_->abort();
        reply_->deleteLater();
    }

private:
    void headArrived() {
        if (headSeen_ || done_) return;
        if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300 && status < 400 && reply_->hasRawHeader("location")) return; // a redirect's own head
        headSeen_ = true;
        headTimer_.stop();
        idleTimer_.start(limits_.bodyIdleMs);
        if (limits_.bodyTotalMs > 0) totalTimer_.start(limits_.bodyTotalMs);
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits_.maxBodyBytes) {
            fail(tooLarge());
            return;
        }
        // One block for the announced body: no copies as it grows.
        if (length.isValid() && length.toLongLong() > 0) body_.reserve(length.toLongLong());
    }

    void readSome() {
        if (done_) return;
        headArrived();
        body_ += reply_->readAll();
        if (body_.size() > limits_.maxBodyBytes) {
            fail(tooLarge());
            return;
        }
        if (headSeen_) idleTimer_.start(limits_.bodyIdleMs);
    }

    void redirected(const QUrl& target) {
        if (done_) return;
        const QUrl next = url_.resolved(target);
        const bool downgrade = url_.scheme() == QStringLiteral("https") && next.scheme() != QStringLiteral("https");
        const bool otherHost = next.host().compare(url_.host(), Qt::CaseInsensitive) != 0 || next.port(-1) != url_.port(-1) ||
                               next.scheme() != url_.scheme();
        if (downgrade || (carriesSecret_ && otherHost)) {
            fail(QStringLiteral("redirect to another origin refused"));
            return;
        }
        url_ = next;
        emit reply_->redirectAllowed();
    }

    void finished() {
        if (done_) return;
        readSome();
        if (done_) return;
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (isTransportError(reply_->error()) || !status.isValid()) {
            fail(reply_->errorString());
            return;
        }
        if (endedShort(reply_, body_.size())) {
            fail(QStringLiteral("received %1 of the %2 bytes announced")
                     .arg(body_.size())
                     .arg(reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong()));
            return;
        }
        TavloResponse response;
        response.statusCode = status.toInt();
        for (const auto& [name, value] : reply_->rawHeaderPairs())
            response.headers.insert(QString::fromLatin1(name).toLower(), QString::fromLatin1(value));
        const QString contentType = reply_->header(QNetworkRequest::ContentTypeHeader).toString();
        QByteArray bytes = std::move(body_);
        end();
        if (bytes.size() < kDecodeAsideBytes) {
            deliver(std::move(response), decodeBody(bytes, contentType), {});
            return;
        }
        // The answer is delivered on this thread once the pool has decoded
        // it; a client gone by then drops it (the caller's future ends
        // cancelled, as for any request of a destroyed client).
        QFuture<DecodedReply> decoded = async::runInPool([bytes = std::move(bytes), contentType] {
            DecodedReply out{decodeBody(bytes, contentType), {}};
            if (out.decoded.text) out.parsed = TavloResponse::parse(*out.decoded.text);
            return out;
        });
        whenFinished(
            parent(), decoded,
            [response = std::move(response), onAnswer = onAnswer_, onFailure = onFailure_](QFuture<DecodedReply> f) mutable {
                if (f.resultCount() == 0) return;
                DecodedReply out = f.result();
                deliverTo(onAnswer, onFailure, std::move(response), std::move(out.decoded), std::move(out.parsed));
            });
    }

    void deliver(TavloResponse response, Decoded decoded, std::shared_ptr<const TavloResponse::ParsedBody> parsed) {
        deliverTo(onAnswer_, onFailure_, std::move(response), std::move(decoded), std::move(parsed));
    }

    static void deliverTo(const std::function<void(TavloResponse)>& onAnswer, const std::function<void(QString)>& onFailure,
                          TavloResponse response, Decoded decoded, std::shared_ptr<const TavloResponse::ParsedBody> parsed) {
        if (!decoded.text) {
            onFailure(decoded.error);
            return;
        }
        response.body = std::move(*decoded.text);
        response.parsed = std::move(parsed);
        onAnswer(std::move(response));
    }

    QString tooLarge() const { return QStringLiteral("reply body larger than %1 bytes").arg(limits_.maxBodyBytes); }

    void fail(const QString& error) {
        if (done_) return;
        end();
        reply_->abort();
        onFailure_(error);
    }

    void end() {
        done_ = true;
        headTimer_.stop();
        idleTimer_.stop();
        totalTimer_.stop();
        disconnect(reply_, nullptr, this, nullptr);
        reply_->deleteLater();
        deleteLater();
    }

    QPointer<QNetworkReply> reply_;
    QUrl url_;
    bool carriesSecret_;
    TransferLimits limits_;
    std::function<void(TavloResponse)> onAnswer_;
    std::function<void(QString)> onFailure_;
    QTimer headTimer_;
    QTimer idleTimer_;
    QTimer totalTimer_;
    QByteArray body_;
    bool headSeen_ = false;
    bool done_ = false;
};

} // namespace

TavloApiClient::TavloApiClient(TokenGetter tokenGetter, UnauthorizedCallback onUnauthorized, CoordinatorClock clock,
                               QObject* parent)
    : QObject(parent), tokenGetter_(std::move(tokenGetter)), onUnauthorized_(std::move(onUnauthorized)), nowUs_(clock.nowUs),
      network_() {
    using Coordinator = RequestCoordinator<TavloResponse>;
    coordinator_ = std::make_unique<Coordinator>(
        Coordinator::TimedSendFunction([this](const QString& method, const QString& url, const std::optional<QJsonObject>& body,
                                              const Headers& headers, qint64 askedAtUs) {
            // The head's limit counts from the caller's request: time spent
            // behind the client's other requests is part of it.
            const qint64 waitedMs = (nowUs_() - askedAtUs) / 1000;
            return sendWithin(method, url, body ? Body(*body) : Body(), headers, limits_.headMs - waitedMs);
        }),
        std::move(clock));
}

TavloApiClient::~TavloApiClient() {
    // The requests first, while the manager they belong to is surely there.
    qDeleteAll(findChildren<PendingRequest*>(Qt::FindDirectChildrenOnly));
}

QFuture<TavloResponse> TavloApiClient::getJson(const QString& url, const Headers& headers) {
    checkOneOperation(url);
    return coordinator_->get(url, headers);
}

QFuture<TavloResponse> TavloApiClient::postJson(const QString& url, const std::optional<QJsonObject>& body) {
    return coordinator_->write(url, body);
}

void TavloApiClient::checkOneOperation(const QString& url) {
    const QString key = familyKey(url);
    const QString path = QUrl(url).path();
    const auto known = familyUrls_.constFind(key);
    if (known == familyUrls_.constEnd()) {
        familyUrls_.insert(key, path);
        return;
    }
    if (known.value() == path) return;
    // GETs of one family on one client share a single answer, whichever id
    // each asked for: a client is made per operation, never shared.
    qCritical().noquote() << QStringLiteral("[TavloApiClient] one client given GETs of %1 for different ids").arg(key);
    Q_ASSERT_X(false, "TavloApiClient::getJson", "a client is shared between operations");
}

QFuture<TavloResponse> TavloApiClient::rawSend(const QString& method, const QString& url, const Body& body,
                                               const Headers& headers) {
    return sendWithin(method, url, body, headers, limits_.headMs);
}

QFuture<TavloResponse> TavloApiClient::sendWithin(const QString& method, const QString& url, const Body& body,
                                                  const Headers& headers, qint64 headMs) {
    auto promise = std::make_shared<QPromise<TavloResponse>>();
    promise->start();
    QFuture<TavloResponse> future = promise->future();
    const QUrl target(url, QUrl::StrictMode);
    auto answer = [promise](TavloResponse response) {
        promise->addResult(std::move(response));
        promise->finish();
    };
    auto failure = [promise, method, shown = shownUrl(target.isValid() ? target : QUrl(url))](const QString& error) {
        qWarning().noquote() << QStringLiteral("[TavloApiClient] ") + method + QLatin1Char(' ') + shown +
                                    QStringLiteral(" failed: ") + error;
        promise->addResult(TavloResponse::failed());
        promise->finish();
    };
    if (!target.isValid() || target.isRelative()) {
        failure(QStringLiteral("invalid URL"));
        return future;
    }
    if (headMs <= 0) {
        failure(noReplyText(limits_.headMs));
        return future;
    }

    QMap<QString, QString> merged{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                                  {QStringLiteral("accept"), QStringLiteral("application/json")}};
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        merged.insert(it.key().toLower(), it.value());
    const std::optional<QString> token = tokenGetter_ ? tokenGetter_() : std::nullopt;
    const bool carriesToken = token && !token->isEmpty();
    if (carriesToken) merged.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token);

    QNetworkRequest request(target);
    for (auto it = merged.constBegin(); it != merged.constEnd(); ++it)
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QByteArray bytes;
    const bool hasBody = !std::holds_alternative<std::monostate>(body);
    if (const auto* text = std::get_if<QString>(&body)) bytes = text->toUtf8();
    if (const auto* object = std::get_if<QJsonObject>(&body)) bytes = QJsonDocument(*object).toJson(QJsonDocument::Compact);

    if (!network_) network_ = std::make_shared<QNetworkAccessManager>();
    QNetworkReply* reply = hasBody ? network_->sendCustomRequest(request, method.toLatin1(), bytes)
                                   : network_->sendCustomRequest(request, method.toLatin1());

    auto onAnswer = [this, promise, answer, failure, method](TavloResponse response) {
        if (response.statusCode != 401 || !onUnauthorized_) {
            answer(std::move(response));
            return;
        }
        // The 401 callback runs inside the send: the caller, and the
        // requests queued behind it, wait for it.
        QFuture<void> waited;
        try {
            waited = onUnauthorized_();
        } catch (...) {
            failure(exceptionText(std::current_exception()));
            return;
        }
        auto settle = [answer, failure, response](QFuture<void> f) {
            try {
                f.waitForFinished();
            } catch (...) {
                failure(exceptionText(std::current_exception()));
                return;
            }
            answer(response);
        };
        whenFinished(this, waited, settle);
    };
    reply->setReadBufferSize(kReadPieceBytes);
    // A body without a token (an e-mail sign-in's password) is kept to the
    // service's own origin as a token is.
    new PendingRequest(this, reply, target, carriesToken || hasBody, limits_, headMs, std::move(onAnswer), failure);
    return future;
}

} // namespace tavlo::network
