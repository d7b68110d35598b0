/*
 * Checks the sign-in form, sends registration, log-in, password reset and browser sign-in through
 * the session, and moves on by navigate_. Requests to sign in or reset are turned away while busy_
 * is set, and each sets it before calling the session, so two of them never overlap. Replies
 * arrive through whenFinished and end in an error text, a signal to the page or a navigation. A
 * registration also holds the page from the moment it is sent until it fails, its notice is closed
 * or the controller is destroyed.
 */
#include "sign_in_controller.h"

#include "core/labels/graphemes.h"
#include "core/network/when_finished.h"

#include <QRegularExpression>
#include <QVariantMap>

namespace tavlo::auth {

QString validateEmail(const QString& text) {
    static const QRegularExpression shape(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("メールアドレスを入力してください");
    if (!shape.match(trimmed).hasMatch()) return QStringLiteral("メールアドレスの形式が正しくありません");
    return {};
}

QString validatePassword(const QString& text, bool registering) {
    static const QRegularExpression digitsOnly(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression lettersOnly(QStringLiteral("^[a-zA-Z]+$"));
    if (text.isEmpty()) return QStringLiteral("パスワードを入力してください");
    // Logging in asks only for a non-empty password; the strength rules below apply to new ones,
    // so an existing password that breaks them can still be sent.
    if (!registering) return {};
    if (text.size() < 8) return QStringLiteral("8文字以上にしてください");
    if (digitsOnly.match(text).hasMatch() || lettersOnly.match(text).hasMatch())
        return QStringLiteral("英字と数字を組み合わせてください");
    return {};
}

QString clipToGraphemes(const QString& text, int limit) {
    return labels::clipToGraphemes(text, limit);
}

SignInController::SignInController(AuthSessionNotifier* session, OpenUrl openUrl, Navigate navigate, QObject* parent)
    : QObject(parent), session_(session), openUrl_(std::move(openUrl)), navigate_(std::move(navigate)) {}

SignInController::SignInController(QObject* parent) : QObject(parent) {}

void SignInController::setSession(AuthSessionNotifier* session) {
    if (session_ == session) return;
    session_ = session;
    emit partsChanged();
}

void SignInController::setUrlOpener(tavlo::auth::UrlOpener* opener) {
    if (opener_ == opener) return;
    opener_ = opener;
    // Looks at opener_ when called, not when set: an opener destroyed meanwhile yields false,
    // which startOAuth reports as a browser that did not open.
    openUrl_ = [this](const QUrl& url) { return opener_ && opener_->open(url); };
    emit partsChanged();
}

void SignInController::setRouter(QObject* router) {
    if (router_ == router) return;
    router_ = router;
    navigate_ = [this](const QString& location) {
        // Called by name, so the router must expose an invokable "go" taking a QString. Once the
        // router is destroyed, navigating does nothing.
        if (router_) QMetaObject::invokeMethod(router_, "go", Q_ARG(QString, location));
    };
    emit partsChanged();
}

QVariantList SignInController::providers() const {
    QVariantList list;
    for (const AuthProvider& p : providers_)
        list.append(QVariantMap{{QStringLiteral("id"), p.id}, {QStringLiteral("label"), p.label}});
    return list;
}

void SignInController::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

void SignInController::setError(const QString& text) {
    if (errorText_ == text) return;
    errorText_ = text;
    emit errorTextChanged();
}

void SignInController::loadProviders() {
    if (!session_) return;
    whenFinished(this, session_->fetchProviders(), [this](QFuture<QList<AuthProvider>> f) {
        // A future that ended without a result has nothing to read, so the list becomes empty and
        // the page is still told.
        providers_ = f.resultCount() ? f.result() : QList<AuthProvider>();
        emit providersChanged();
    });
}

void SignInController::submit(const QString& email, const QString& password) {
    if (busy_ || !session_) return;
    const QString emailError = validateEmail(email);
    const QString passwordError = validatePassword(password, registering_);
    // Both fields are checked before returning, so their messages appear together; a message that
    // has become empty is stored here too, which clears it on the page.
    if (emailError != emailError_ || passwordError != passwordError_) {
        emailError_ = emailError;
        passwordError_ = passwordError;
        emit validationChanged();
    }
    if (!emailError.isEmpty() || !passwordError.isEmpty()) return;
    setBusy(true);
    setError({});
    const QString address = email.trimmed();
    // The reply is handled by the mode the request was sent in, even if a busyChanged handler
    // switches the mode first.
    const bool registering = registering_;
    // A registration's notice is read on this page: the router keeps it
    // shown until the notice is closed.
    if (registering) holdPage(true);
    const auto request =
        registering ? session_->registerWithEmail(address, password) : session_->signInWithEmail(address, password);
    whenFinished(this, request, [this, address, registering](QFuture<std::optional<QString>> f) {
        setBusy(false);
        const std::optional<QString> failure =
            f.resultCount() ? f.result() : std::optional<QString>(QStringLiteral("通信に失敗しました (0)"));
        // An empty optional means success; a failure releases the hold so that the page is no
        // longer kept.
        if (failure) {
            holdPage(false);
            setError(*failure);
            return;
        }
        if (registering) {
            emit verifyNoticeRequested(address);
            return;
        }
        if (navigate_) navigate_(QStringLiteral("/library"));
    });
}

void SignInController::verifyNoticeClosed() {
    holdPage(false);
    if (navigate_) navigate_(QStringLiteral("/library"));
}

void SignInController::holdPage(bool held) {
    // Repeated calls with the same value stop here, so the destructor or a failed log-in can
    // release without knowing whether a hold was taken.
    if (heldPage_ == held) return;
    heldPage_ = held;
    if (session_) session_->setSignInHeld(held);
}

SignInController::~SignInController() {
    holdPage(false);
    // The page is left: a browser sign-in started here is given up.
    if (session_) session_->cancelBrowserSignIn();
}

void SignInController::forgotPassword(const QString& email) {
    if (busy_ || !session_) return;
    const QString address = email.trimmed();
    if (address.isEmpty() || !address.contains(QLatin1Char('@'))) {
        setError(QStringLiteral("メールアドレスを入力してから押してください"));
        return;
    }
    setBusy(true);
    // The reply's value is not read: the same signal goes out whichever way it ends.
    whenFinished(this, session_->requestPasswordReset(address), [this](QFuture<bool>) {
        setBusy(false);
        emit resetSentRequested();
    });
}

void SignInController::startOAuth(const QString& providerId) {
    if (busy_ || !session_) return;
    setBusy(true);
    setError({});
    const std::optional<QString> url = session_->oauthStartUrl(providerId);
    // Evaluated left to right: without an address or an opener nothing is called and opened is
    // false.
    const bool opened = url && openUrl_ && openUrl_(QUrl(*url, QUrl::StrictMode));
    setBusy(false);
    if (!opened) {
        // Nothing waits for a result of a browser that never opened.
        session_->cancelBrowserSignIn();
        setError(QStringLiteral("ブラウザを開けませんでした: Exception: 起動失敗"));
    }
}

void SignInController::joinByQr() {
    if (busy_) return;
    if (navigate_) navigate_(QStringLiteral("/devices?scan=1"));
}

void SignInController::switchMode() {
    if (busy_) return;
    registering_ = !registering_;
    emit modeChanged();
    setError({});
}

} // namespace tavlo::auth
