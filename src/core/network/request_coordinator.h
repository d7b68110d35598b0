#pragma once

// Runs the requests of one client one at a time, in the order they were
// queued, and folds GETs of one family (paths equal once their id-like
// segments are replaced) into one request, sent at most once in 3 s.
//
// The send learns when each request was asked for, so that a time limit can
// count the wait in the queue and the spacing as well as the send itself.
//
// All of it runs on the thread that owns the coordinator; there are no
// locks. Timers and futures are the only waiting mechanisms. A coordinator
// destroyed with requests in flight drops them: their futures end cancelled.

#include "core/network/when_finished.h"

#include <QFuture>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tavlo::network {

using Headers = QMap<QString, QString>;

/// Time and timers of a coordinator, replaceable by tests.
struct CoordinatorClock {
    /// Current time in microseconds (any fixed origin).
    std::function<qint64()> nowUs;
    /// Runs `task` once after `delayUs`, never before the current turn of the
    /// event loop has ended (even for a delay of 0). `context` going away
    /// cancels the task.
    std::function<void(QObject* context, qint64 delayUs, std::function<void()> task)> schedule;

    static CoordinatorClock system() {
        return {[] {
                    return std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                        .count();
                },
                [](QObject* context, qint64 delayUs, std::function<void()> task) {
                    const auto ms = std::chrono::milliseconds((delayUs + 999) / 1000);
                    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(task));
                }};
    }
};

/// The key that GETs of one family share: "GET " and the URL's path with
/// every segment of decimal digits, and every segment of at least 16
/// hexadecimal digits and hyphens, replaced by ":id". Hosts, queries and
/// fragments do not count.
inline QString familyKey(const QString& url) {
    static const QRegularExpression decimal(QStringLiteral("^\\d+$"));
    static const QRegularExpression hexId(QStringLiteral("^[0-9a-fA-F-]{16,}$"));
    const QUrl parsed(url, QUrl::StrictMode);
    const QString path = parsed.isValid() ? parsed.path(QUrl::FullyEncoded) : url;
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString& segment : segments) {
        if (decimal.match(segment).hasMatch() || hexId.match(segment).hasMatch()) segment = QStringLiteral(":id");
    }
    return QStringLiteral("GET ") + segments.join(QLatin1Char('/'));
}

template <typename T> class RequestCoordinator {
public:
    /// The actual send: method, URL, body (none for a GET) and headers.
    using SendFunction = std::function<QFuture<T>(const QString& method, const QString& url,
                                                  const std::optional<QJsonObject>& body, const Headers& headers)>;

    /// The send, also given the clock's time at which the request was asked
    /// for (a GET: when its family's entry was made, joined calls included).
    using TimedSendFunction =
        std::function<QFuture<T>(const QString& method, const QString& url, const std::optional<QJsonObject>& body,
                                 const Headers& headers, qint64 askedAtUs)>;

    static constexpr qint64 spacingUs = 3'000'000;

    explicit RequestCoordinator(SendFunction send, CoordinatorClock clock = CoordinatorClock::system())
        : RequestCoordinator(
              TimedSendFunction([send = std::move(send)](const QString& method, const QString& url,
                                                         const std::optional<QJsonObject>& body, const Headers& headers,
                                                         qint64) { return send(method, url, body, headers); }),
              std::move(clock)) {}
    RequestCoordinator(TimedSendFunction send, CoordinatorClock clock)
        : send_(std::move(send)), clock_(std::move(clock)), context_(std::make_unique<QObject>()) {}

    RequestCoordinator(const RequestCoordinator&) = delete;
    RequestCoordinator& operator=(const RequestCoordinator&) = delete;

    /// A GET, possibly answered by the request of another GET of its family:
    /// one in flight, or one still waiting for its timer (which then takes
    /// this call's URL and headers).
    QFuture<T> get(const QString& url, const Headers& headers) {
        const QString key = familyKey(url);
        if (const auto flying = inFlight_.find(key); flying != inFlight_.end()) return flying->second->future();
        if (const auto pending = pending_.find(key); pending != pending_.end()) {
            pending->second.url = url;
            pending->second.headers = headers;
            return addWaiter(pending->second);
        }
        PendingGet& entry = pending_[key];
        entry.url = url;
        entry.headers = headers;
        entry.askedAtUs = clock_.nowUs();
        QFuture<T> future = addWaiter(entry);
        qint64 delay = 0;
        if (const auto last = lastFire_.find(key); last != lastFire_.end()) {
            const qint64 passed = clock_.nowUs() - last->second;
            if (passed < spacingUs) delay = spacingUs - passed;
        }
        clock_.schedule(context_.get(), delay, [this, key] { firePending(key); });
        return future;
    }

    /// A POST, queued at once; never shared nor spaced.
    QFuture<T> write(const QString& url, const std::optional<QJsonObject>& body) {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        QFuture<T> future = promise->future();
        queue_.push_back([this, url, body, promise, askedAtUs = clock_.nowUs()](std::function<void()> done) {
            sendAndComplete(QStringLiteral("POST"), url, body, {}, askedAtUs, [promise, done](const Outcome& outcome) {
                complete(*promise, outcome);
                done();
            });
        });
        pump();
        return future;
    }

    /// Sizes of the tables, for checks that nothing is left behind.
    int inFlightCount() const { return int(inFlight_.size()); }
    int pendingCount() const { return int(pending_.size()); }
    int queuedCount() const { return int(queue_.size()); }
    int familiesSeen() const { return int(lastFire_.size()); }

private:
    using Promise = std::shared_ptr<QPromise<T>>;
    using Job = std::function<void(std::function<void()> done)>;

    struct PendingGet {
        QString url;
        Headers headers;
        qint64 askedAtUs = 0;
        std::vector<Promise> waiters;
    };

    /// A result or the error the send raised.
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };

    static QFuture<T> addWaiter(PendingGet& entry) {
        auto promise = std::make_shared<QPromise<T>>();
        promise->start();
        entry.waiters.push_back(promise);
        return promise->future();
    }

    static void complete(QPromise<T>& promise, const Outcome& outcome) {
        if (promise.future().isFinished()) return;
        if (outcome.value)
            promise.addResult(*outcome.value);
        else
            promise.setException(outcome.error);
        promise.finish();
    }

    void firePending(const QString& key) {
        const auto it = pending_.find(key);
        if (it == pending_.end()) return;
        PendingGet entry = std::move(it->second);
        pending_.erase(it);
        auto flying = std::make_shared<QPromise<T>>();
        flying->start();
        inFlight_[key] = flying;
        queue_.push_back([this, key, entry = std::move(entry), flying](std::function<void()> done) {
            lastFire_[key] = clock_.nowUs();
            sendAndComplete(QStringLiteral("GET"), entry.url, std::nullopt, entry.headers, entry.askedAtUs,
                            [this, key, waiters = entry.waiters, flying, done](const Outcome& outcome) {
                                inFlight_.erase(key);
                                complete(*flying, outcome);
                                for (const Promise& waiter : waiters)
                                    complete(*waiter, outcome);
                                done();
                            });
        });
        pump();
    }

    /// Sends and hands the outcome to `then` once the send has ended.
    void sendAndComplete(const QString& method, const QString& url, const std::optional<QJsonObject>& body,
                         const Headers& headers, qint64 askedAtUs, std::function<void(const Outcome&)> then) {
        QFuture<T> sent;
        try {
            sent = send_(method, url, body, headers, askedAtUs);
        } catch (...) {
            then(Outcome{std::nullopt, std::current_exception()});
            return;
        }
        auto read = [then](QFuture<T> f) {
            try {
                if (f.resultCount() == 0) {
                    f.waitForFinished(); // raises the send's error, if it had one
                    throw std::runtime_error("request cancelled");
                }
                then(Outcome{f.result(), nullptr});
            } catch (...) {
                then(Outcome{std::nullopt, std::current_exception()});
            }
        };
        whenFinished(context_.get(), sent, read);
    }

    /// Runs queued jobs one after another. A job that ends at once does not
    /// nest the next one inside itself.
    void pump() {
        if (pumping_) return;
        pumping_ = true;
        while (!queue_.empty()) {
            Job job = std::move(queue_.front());
            queue_.pop_front();
            auto endedAtOnce = std::make_shared<bool>(false);
            auto running = std::make_shared<bool>(true);
            job([this, endedAtOnce, running] {
                if (*running) {
                    *endedAtOnce = true;
                    return;
                }
                pumping_ = false;
                pump();
            });
            *running = false;
            if (!*endedAtOnce) return; // the job's end restarts the pump
        }
        pumping_ = false;
    }

    TimedSendFunction send_;
    CoordinatorClock clock_;
    std::deque<Job> queue_;
    bool pumping_ = false;
    std::map<QString, Promise> inFlight_;
    std::map<QString, PendingGet> pending_;
    std::map<QString, qint64> lastFire_;
    // Owns the timers and watchers, so none outlives the coordinator. Last
    // member: destroyed first.
    std::unique_ptr<QObject> context_;
};

} // namespace tavlo::network
