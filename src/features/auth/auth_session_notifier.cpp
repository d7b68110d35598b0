/*
 * Mirrors the repository's session and notice, and signals when either differs from the copy held
 * here. Sign-in and refresh requests run in the repository first; when one ends, the copy is
 * renewed before the caller's future finishes, so a waiter reads the new state. An expiry renews
 * it at once instead. Requests for mail, providers or the browser start address are passed through
 * and leave the copy alone. Without a repository the calls end at once with nothing done.
 */
#include "auth_session_notifier.h"

#include "core/network/when_finished.h"

#include <QPromise>

namespace tavlo::auth {

AuthSessionNotifier::AuthSessionNotifier(AuthRepository* repository, QObject* parent)
    : QObject(parent), repository_(repository), state_(repository ? repository->session() : std::nullopt) {}

void AuthSessionNotifier::takeRepositoryState() {
    const std::optional<AuthSession> next = repository_ ? repository_->session() : std::nullopt;
    const SessionNotice notice = repository_ ? repository_->notice() : SessionNotice::None;
    // Both copies are set before the one signal, so a slot never sees a new session beside an old
    // notice. The notice counts alone too: a start that still has no session may have gained a
    // reason to show.
    if (next == state_ && notice == notice_) return;
    state_ = next;
    notice_ = notice;
    emit stateChanged();
}

template <class T> QFuture<T> AuthSessionNotifier::thenTakeState(QFuture<T> operation) {
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    whenFinished(this, operation, [this, p](QFuture<T> f) {
        takeRepositoryState();
        if constexpr (!std::is_void_v<T>) {
            // A future that was cancelled may have no result to read; the returned one then
            // finishes empty as well.
            if (f.resultCount()) p->addResult(f.result());
        }
        p->finish();
    });
    return p->future();
}

void AuthSessionNotifier::setSignInHeld(bool held) {
    if (signInHeld_ == held) return;
    signInHeld_ = held;
    emit stateChanged();
}

QFuture<void> AuthSessionNotifier::bootstrap() {
    if (!repository_) return QtFuture::makeReadyFuture();
    auto p = std::make_shared<QPromise<void>>();
    p->start();
    // The result of the repository's bootstrap is ignored: its session() hides a session held back
    // after a 401, and that is the view to show.
    whenFinished(this, repository_->bootstrap(), [this, p](auto) {
        takeRepositoryState();
        p->finish();
    });
    return p->future();
}

QFuture<void> AuthSessionNotifier::handleSessionExpired() {
    // One expiry is being handled, or one already ended the session.
    if (expiring_ || !repository_ || !repository_->session()) return QtFuture::makeReadyFuture();
    // A further 401 of the same burst stops at the check above and gets a finished future; it does
    // not wait for the running sign-out.
    expiring_ = true;
    auto p = std::make_shared<QPromise<void>>();
    p->start();
    const QFuture<void> signedOut = repository_->signOut(); // the session is none at once
    // Watchers hear of the lost session now, not after the stored form has been cleared.
    takeRepositoryState();
    whenFinished(this, signedOut, [this, p](QFuture<void>) {
        expiring_ = false;
        p->finish();
    });
    return p->future();
}

QFuture<bool> AuthSessionNotifier::adoptOAuthResult(const QString& link) {
    if (!repository_) return QtFuture::makeReadyFuture(false);
    return thenTakeState(repository_->adoptOAuthResult(link));
}

QFuture<std::optional<QString>> AuthSessionNotifier::signInWithEmail(const QString& email, const QString& password) {
    // No value would mean success, so a missing repository answers with the failure text and
    // status 0.
    if (!repository_) return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("通信に失敗しました (0)")));
    return thenTakeState(repository_->signInWithEmail(email, password));
}

QFuture<std::optional<QString>> AuthSessionNotifier::registerWithEmail(const QString& email, const QString& password) {
    if (!repository_) return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("通信に失敗しました (0)")));
    return thenTakeState(repository_->registerWithEmail(email, password));
}

QFuture<void> AuthSessionNotifier::refreshMe() {
    if (!repository_) return QtFuture::makeReadyFuture();
    return thenTakeState(repository_->refreshMe());
}

QFuture<bool> AuthSessionNotifier::requestPasswordReset(const QString& email) {
    return repository_ ? repository_->requestPasswordReset(email) : QtFuture::makeReadyFuture(false);
}

QFuture<bool> AuthSessionNotifier::resendVerificationEmail() {
    return repository_ ? repository_->resendVerificationEmail() : QtFuture::makeReadyFuture(false);
}

QFuture<QList<AuthProvider>> AuthSessionNotifier::fetchProviders() {
    return repository_ ? repository_->fetchProviders() : QtFuture::makeReadyFuture(QList<AuthProvider>());
}

std::optional<QString> AuthSessionNotifier::oauthStartUrl(const QString& provider) {
    return repository_ ? repository_->oauthStartUrl(provider) : std::nullopt;
}

void AuthSessionNotifier::cancelBrowserSignIn() {
    if (repository_) repository_->cancelBrowserSignIn();
}

} // namespace tavlo::auth
