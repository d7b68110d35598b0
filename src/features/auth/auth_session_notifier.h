#pragma once

// The account session as observable state for the pages, the router and the
// account badge. Every request that can change the session goes to the
// repository; once it has ended the state is set to the repository's
// session, and watchers are told only when that is another session.

#include "features/auth/auth_repository.h"
#include "features/auth/auth_session.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::auth {

class AuthSessionNotifier : public QObject, public SessionSource {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the composition root")
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString displayLabel READ displayLabel NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString email READ email NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool emailVerified READ emailVerified NOTIFY stateChanged FINAL)
    /// Why the run has no session although one may be stored (empty when
    /// there is nothing to tell): the sign-in page shows it.
    Q_PROPERTY(QString sessionNotice READ sessionNotice NOTIFY stateChanged FINAL)
public:
    /// Without a repository the state stays none: nothing signs in.
    explicit AuthSessionNotifier(AuthRepository* repository = nullptr, QObject* parent = nullptr);

    std::optional<AuthSession> state() const { return state_; }
    std::optional<AuthSession> session() const override { return state_; }
    bool signedIn() const { return state_ && state_->isSignedIn(); }
    QString displayLabel() const { return state_ ? state_->displayLabel() : QString(); }
    QString email() const { return state_ ? state_->email.value_or(QString()) : QString(); }
    bool emailVerified() const { return state_ && state_->emailVerified; }
    QString sessionNotice() const { return sessionNoticeText(notice_); }

    QFuture<void> bootstrap();
    /// Run by the expiry hook after a 401: one sign-out for a burst of them.
    QFuture<void> handleSessionExpired();
    QFuture<bool> adoptOAuthResult(const QString& link);
    QFuture<std::optional<QString>> signInWithEmail(const QString& email, const QString& password);
    QFuture<std::optional<QString>> registerWithEmail(const QString& email, const QString& password);
    QFuture<void> refreshMe();
    QFuture<bool> requestPasswordReset(const QString& email);
    QFuture<bool> resendVerificationEmail();
    QFuture<QList<AuthProvider>> fetchProviders();
    std::optional<QString> oauthStartUrl(const QString& provider);
    /// The browser sign-in is given up: its result, if it comes, is refused.
    void cancelBrowserSignIn();

    AuthRepository* repository() const { return repository_; }

    /// While held, the router leaves the sign-in page shown although the
    /// session is signed in (the page's verification notice is up).
    bool signInHeld() const { return signInHeld_; }
    void setSignInHeld(bool held);

signals:
    /// The session, or the sign-in page's hold, changed.
    void stateChanged();

private:
    void takeRepositoryState();
    template <class T> QFuture<T> thenTakeState(QFuture<T> operation);

    AuthRepository* repository_;
    std::optional<AuthSession> state_;
    SessionNotice notice_ = SessionNotice::None;
    bool expiring_ = false;
    bool signInHeld_ = false;
};

} // namespace tavlo::auth
