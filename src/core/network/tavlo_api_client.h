#pragma once

// Every call to the service's JSON REST interface goes through a
// TavloApiClient: JSON headers, the bearer token when there is one, a JSON
// body, time limits, and every outcome (failures included) as a
// TavloResponse. A failure never raises: it is status 0, an empty body and
// one log line that holds the method, the URL and the error text only.
//
// A client serves one operation: callers make a new one for each and drop it
// afterwards. Its requests run one at a time through its RequestCoordinator.
// An owner that makes many clients gives them one network manager to share,
// which outlives them: a manager per client would start and, when the client
// goes, stop (and wait for) an HTTP thread of its own each time.
// Requests neither send nor keep cookies: the token is the only credential.

#include "core/network/request_coordinator.h"
#include "core/network/tavlo_response.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QNetworkAccessManager;

namespace tavlo::network {

/// How long a reply may take. The head (status and headers) must arrive
/// within `headMs` of the caller's request, the wait in the coordinator's
/// queue and its spacing included; after it, the body ends the request when no byte came
/// for `bodyIdleMs`, when it took longer than `bodyTotalMs` in all (0: no
/// such limit, so a large body on a slow link arrives), or when it grows
/// past `maxBodyBytes`.
struct TransferLimits {
    int headMs = 15'000;
    int bodyIdleMs = 30'000;
    int bodyTotalMs = 0;
    qint64 maxBodyBytes = 64LL * 1024 * 1024;
};

class TavloApiClient : public QObject {
    Q_OBJECT
public:
    /// The current token, or none; read when each request is sent.
    using TokenGetter = std::function<std::optional<QString>()>;
    /// Run on a 401 before the caller sees it; the send waits for the future
    /// it returns (a default future does not hold it up).
    using UnauthorizedCallback = std::function<QFuture<void>()>;
    /// A body sent unchanged (text) or as JSON (object); none sends no bytes.
    using Body = std::variant<std::monostate, QString, QJsonObject>;

    explicit TavloApiClient(TokenGetter tokenGetter, UnauthorizedCallback onUnauthorized = {},
                            CoordinatorClock clock = CoordinatorClock::system(), QObject* parent = nullptr);
    ~TavloApiClient() override;

    /// A GET through the coordinator (possibly shared with others of its family).
    QFuture<TavloResponse> getJson(const QString& url, const Headers& headers = {});
    /// A POST through the coordinator; `body` none sends a POST without body.
    QFuture<TavloResponse> postJson(const QString& url, const std::optional<QJsonObject>& body = std::nullopt);

    /// The actual send. Only the coordinator (and tests and benchmarks that
    /// need a request outside it) call it.
    QFuture<TavloResponse> rawSend(const QString& method, const QString& url, const Body& body = {}, const Headers& headers = {});

    /// Sends through `network`, shared with other clients, instead of a
    /// manager of its own. Set before the first request. A request still
    /// running when the client goes is aborted, as with a manager of its own.
    void shareNetwork(std::shared_ptr<QNetworkAccessManager> network) { network_ = std::move(network); }
    /// The manager the requests go through (made on the first request when none was shared).
    QNetworkAccessManager* network() const { return network_.get(); }

    void setLimits(const TransferLimits& limits) { limits_ = limits; }
    const TransferLimits& limits() const { return limits_; }

    RequestCoordinator<TavloResponse>& coordinator() { return *coordinator_; }

private:
    void checkOneOperation(const QString& url);
    /// rawSend with `headMs` left for the head; none left fails at once,
    /// without a request.
    QFuture<TavloResponse> sendWithin(const QString& method, const QString& url, const Body& body, const Headers& headers,
                                      qint64 headMs);

    TokenGetter tokenGetter_;
    UnauthorizedCallback onUnauthorized_;
    TransferLimits limits_;
    std::function<qint64()> nowUs_;
    std::shared_ptr<QNetworkAccessManager> network_;
    std::unique_ptr<RequestCoordinator<TavloResponse>> coordinator_;
    /// The first URL asked for by each GET family, for the one-operation check.
    QMap<QString, QString> familyUrls_;
};

} // namespace tavlo::network
