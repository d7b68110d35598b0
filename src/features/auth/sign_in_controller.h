#pragma once

// The decisions of the sign-in page: the card's mode, busy flag and error
// text, the form's validation, and the e-mail, password-reset and browser
// sign-in flows through AuthSessionNotifier. The page draws these and
// forwards the user's intent; answers that arrive after the page went away
// (the controller with it) are dropped.

#include "features/auth/auth_session_notifier.h"
#include "features/auth/url_opener.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavlo::auth {

/// Messages of the form's validation; empty when the field passes.
QString validateEmail(const QString& text);
QString validatePassword(const QString& text, bool registering);
/// At most `limit` user-perceived characters of `text`.
QString clipToGraphemes(const QString& text, int limit = 128);

class SignInController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// Set by the page: the session, the browser opener and the router
    /// (its `go`), each once.
    Q_PROPERTY(tavlo::auth::AuthSessionNotifier* session READ session WRITE setSession NOTIFY partsChanged FINAL)
    Q_PROPERTY(tavlo::auth::UrlOpener* urlOpener READ urlOpener WRITE setUrlOpener NOTIFY partsChanged FINAL)
    Q_PROPERTY(QObject* router READ router WRITE setRouter NOTIFY partsChanged FINAL)
    Q_PROPERTY(int passwordLimit READ passwordLimit CONSTANT FINAL)
    Q_PROPERTY(bool registering READ registering NOTIFY modeChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged FINAL)
    Q_PROPERTY(QString emailError READ emailError NOTIFY validationChanged FINAL)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY validationChanged FINAL)
    Q_PROPERTY(QVariantList providers READ providers NOTIFY providersChanged FINAL)
public:
    /// Opens an address in the system browser; false when it could not.
    using OpenUrl = std::function<bool(const QUrl&)>;
    /// Goes to a location of the router.
    using Navigate = std::function<void(const QString&)>;

    SignInController(AuthSessionNotifier* session, OpenUrl openUrl, Navigate navigate, QObject* parent = nullptr);
    /// The page's form: its parts are set as properties.
    explicit SignInController(QObject* parent = nullptr);
    ~SignInController() override;

    AuthSessionNotifier* session() const { return session_; }
    void setSession(AuthSessionNotifier* session);
    tavlo::auth::UrlOpener* urlOpener() const { return opener_; }
    void setUrlOpener(tavlo::auth::UrlOpener* opener);
    QObject* router() const { return router_; }
    void setRouter(QObject* router);
    static constexpr int passwordLimitGraphemes = 128;
    int passwordLimit() const { return passwordLimitGraphemes; }
    /// The typed password cut to the limit in user-perceived characters.
    Q_INVOKABLE QString clipPassword(const QString& text) const { return clipToGraphemes(text, passwordLimitGraphemes); }

    bool registering() const { return registering_; }
    bool busy() const { return busy_; }
    QString errorText() const { return errorText_; }
    QString emailError() const { return emailError_; }
    QString passwordError() const { return passwordError_; }
    QVariantList providers() const;

    /// Asks the service for its sign-in providers.
    Q_INVOKABLE void loadProviders();
    /// Register or log in with the typed texts (the e-mail is trimmed).
    Q_INVOKABLE void submit(const QString& email, const QString& password);
    Q_INVOKABLE void forgotPassword(const QString& email);
    /// Opens the provider's sign-in in the system browser; a browser that
    /// does not open leaves nothing pending.
    Q_INVOKABLE void startOAuth(const QString& providerId);
    /// Joins an account by the pairing code another device shows: the
    /// devices page with its scanner open.
    Q_INVOKABLE void joinByQr();
    /// Switches between registering and logging in; clears the error.
    Q_INVOKABLE void switchMode();
    /// The verification notice was closed: on to the library.
    Q_INVOKABLE void verifyNoticeClosed();

signals:
    void partsChanged();
    void modeChanged();
    void busyChanged();
    void errorTextChanged();
    void validationChanged();
    void providersChanged();
    /// Show "確認メールを送りました" for the address; close reports back.
    void verifyNoticeRequested(const QString& address);
    /// Show "メールを送信しました".
    void resetSentRequested();

private:
    void setBusy(bool busy);
    void setError(const QString& text);
    void holdPage(bool held);

    QPointer<AuthSessionNotifier> session_;
    QPointer<tavlo::auth::UrlOpener> opener_;
    QPointer<QObject> router_;
    OpenUrl openUrl_;
    Navigate navigate_;
    bool registering_ = true;
    bool busy_ = false;
    bool heldPage_ = false;
    QString errorText_;
    QString emailError_;
    QString passwordError_;
    QList<AuthProvider> providers_;
};

} // namespace tavlo::auth
