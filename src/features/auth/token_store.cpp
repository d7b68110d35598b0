/*
 * Keeps a token in the system keychain through QtKeychain jobs, under an entry whose key is
 * derived from the data folder. Reading, writing and erasing each build a job, give it a key and
 * pass it to runJob, which turns it into a future with a deadline. Only reading falls back to the
 * shared entry, and it reports which entry answered.
 */
#include "token_store.h"

#include <qt6keychain/keychain.h>

#include <QDir>
#include <QFileInfo>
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
    // QPromise cannot be copied, so both handlers share it by pointer. They also share the flag,
    // because adding a result after finishing must not happen; both run in the context's thread,
    // so it needs no lock.
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    job->setAutoDelete(true);
    // Without a secure backend the job fails instead of storing the secret in plain text.
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context, [promise, settled, settle](QKeychain::Job* j) {
        if (*settled) return;
        *settled = true;
        promise->addResult(settle(j));
        promise->finish();
    });
    QTimer::singleShot(deadlineMs, context, [promise, settled, timedOut] {
        // Reaching the deadline does not stop the job: a write already answered with false may
        // still land afterwards.
        if (*settled) return;
        *settled = true;
        promise->addResult(timedOut());
        promise->finish();
    });
    // Started last, so the finished handler is connected before the job can end.
    job->start();
    return promise->future();
}

} // namespace

QString dataFolderOf(const QString& databasePath) {
    return QFileInfo(databasePath).absolutePath();
}

QString KeychainTokenStore::keyFor(const QString& dataFolder) {
    // The absolute path as written (links not followed), so the key is the
    // same before and after the folder is made.
    const QString path = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    // For example, "/a/b/../c/" gives the shared key followed by ":/a/c"; other spellings of that
    // path reach the same entry.
    return QString::fromLatin1(sharedKey) + QLatin1Char(':') + path;
}

KeychainTokenStore::KeychainTokenStore(const QString& dataFolder, int deadlineMs, QObject* parent)
    : QObject(parent), ownKey_(keyFor(dataFolder)), deadlineMs_(deadlineMs) {}

QFuture<TokenRead> KeychainTokenStore::readKey(const QString& key) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(service));
    job->setKey(key);
    return runJob<TokenRead>(
        job, deadlineMs_, this,
        [](QKeychain::Job* j) {
            if (j->error() == QKeychain::NoError)
                return TokenRead{TokenRead::Outcome::Found, static_cast<QKeychain::ReadPasswordJob*>(j)->textData(), {}};
            // Kept apart from other errors because only NotFound makes read() try the shared
            // entry.
            if (j->error() == QKeychain::EntryNotFound) return TokenRead{TokenRead::Outcome::NotFound, {}, {}};
            return TokenRead{TokenRead::Outcome::Unavailable, {}, j->errorString()};
        },
        [] {
            return TokenRead{TokenRead::Outcome::Unavailable, {}, QStringLiteral("the secret service did not answer")};
        });
}

QFuture<TokenRead> KeychainTokenStore::read() {
    auto promise = std::make_shared<QPromise<TokenRead>>();
    promise->start();
    auto answer = [promise](TokenRead r) {
        promise->addResult(std::move(r));
        promise->finish();
    };
    readKey(ownKey_).then(this, [this, answer](TokenRead own) {
        // A found token or an unavailable keychain ends the read here. Otherwise a second job
        // starts with its own deadline, so with 5000 ms each the answer can take about 10000 ms.
        if (own.outcome != TokenRead::Outcome::NotFound) return answer(own);
        // Not in the folder's own entry: an earlier version kept it in the shared one.
        readKey(QString::fromLatin1(sharedKey)).then(this, [answer](TokenRead shared) {
            shared.entry = TokenEntry::Shared;
            answer(shared);
        });
    });
    return promise->future();
}

QFuture<bool> KeychainTokenStore::write(const QString& token, TokenEntry entry) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(service));
    job->setKey(entry == TokenEntry::Own ? ownKey_ : QString::fromLatin1(sharedKey));
    job->setTextData(token);
    return runJob<bool>(
        job, deadlineMs_, this, [](QKeychain::Job* j) { return j->error() == QKeychain::NoError; }, [] { return false; });
}

// An entry that is already missing counts as erased, so erasing twice succeeds. Only the folder's
// own entry is addressed.
QFuture<bool> KeychainTokenStore::erase() {
    auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(service));
    job->setKey(ownKey_);
    return runJob<bool>(
        job, deadlineMs_, this,
        [](QKeychain::Job* j) { return j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound; },
        [] { return false; });
}

} // namespace tavlo::auth
