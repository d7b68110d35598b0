#include "token_store.h"

#include <qt6keychain/keychain.h>

#include <QPromise>
#include <QTimer>

#include <memory>

namespace tavlo::auth {

namespace {

/// Starts `job` and settles `promise` with `settle(job)` when it ends, or
/// with `timedOut()` after the deadline, whichever comes first. The job
/// deletes itself once it ends, even after the deadline.
template <class T, class Settle, class TimedOut>
QFuture<T> runJob(QKeychain::Job* job, int deadlineMs, QObject* context, Settle settle, TimedOut timedOut) {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context, [promise, settled, settle](QKeychain::Job* j) {
        if (*settled) return;
        *settled = true;
        promise->addResult(settle(j));
        promise->finish();
    });
    QTimer::singleShot(deadlineMs, context, [promise, settled, timedOut] {
        if (*settled) return;
        *settled = true;
        promise->addResult(timedOut());
        promise->finish();
    });
    job->start();
    return promise->future();
}

} // namespace

KeychainTokenStore::KeychainTokenStore(int deadlineMs, QObject* parent) : QObject(parent), deadlineMs_(deadlineMs) {}

QFuture<TokenRead> KeychainTokenStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(service));
    job->setKey(QString::fromLatin1(key));
    return runJob<TokenRead>(
        job, deadlineMs_, this,
        [](QKeychain::Job* j) {
            if (j->error() == QKeychain::NoError)
                return TokenRead{TokenRead::Outcome::Found, static_cast<QKeychain::ReadPasswordJob*>(j)->textData(), {}};
            if (j->error() == QKeychain::EntryNotFound) return TokenRead{TokenRead::Outcome::NotFound, {}, {}};
            return TokenRead{TokenRead::Outcome::Unavailable, {}, j->errorString()};
        },
        [] {
            return TokenRead{TokenRead::Outcome::Unavailable, {}, QStringLiteral("the secret service did not answer")};
        });
}

QFuture<bool> KeychainTokenStore::write(const QString& token) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(service));
    job->setKey(QString::fromLatin1(key));
    job->setTextData(token);
    return runJob<bool>(
        job, deadlineMs_, this, [](QKeychain::Job* j) { return j->error() == QKeychain::NoError; }, [] { return false; });
}

QFuture<bool> KeychainTokenStore::erase() {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(service));
    job->setKey(QString::fromLatin1(key));
    return runJob<bool>(
        job, deadlineMs_, this,
        [](QKeychain::Job* j) { return j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound; },
        [] { return false; });
}

} // namespace tavlo::auth
