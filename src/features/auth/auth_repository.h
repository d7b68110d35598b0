#pragma once

// AuthRepository keeps the current account session, stores it (the JSON
// under the setting "auth.session", the token in the token store, never in
// clear), and runs every sign-in, refresh and sign-out exchange with the
// service, each through a REST client of its own.
//
// Everything runs on the UI thread's event loop.

#include "features/auth/auth_session.h"
#include "features/auth/browser_sign_in.h"
#include "features/auth/token_store.h"

#include "core/network/tavlo_api_client.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::auth {

/// Why the run has no session although one may be stored, as the sign-in
/// page tells the user.
enum class SessionNotice {
    None,
    /// A session is stored but the secret service did not answer: it is
    /// kept as it is for the next start.
    StoredSessionUnreadable,
    /// No secret service answered: no token could be kept, so the device
    /// was not registered.
    TokenCannotBeKept,
    /// The stored token belongs to another account than the stored session.
    OtherAccountsToken,
    /// The token of the entry shared by earlier versions could not be
    /// confirmed as this session's (the service did not answer).
    TokenNotConfirmed,
    /// The account's session ended by a 401 (the device was removed, or the
    /// session expired): nothing is synced until the user signs in.
    AccountEnded,
};

/// The sign-in page's text for `notice`; empty for none.
QString sessionNoticeText(SessionNotice notice);

/// A sign-in provider the service offers.
struct AuthProvider {
    QString id;
    QString label;
    bool operator==(const AuthProvider&) const = default;
};

class AuthRepository : public QObject, public SessionSource {
    Q_OBJECT
public:
    static constexpr const char* settingKey = "auth.session";
    /// The userUid of the account whose session ended by a 401, kept until
    /// the user signs in to an account; empty or missing otherwise.
    static constexpr const char* endedAccountKey = "auth.endedAccount";
    /// The deviceUid of the session that ended by a 401, kept like
    /// `endedAccountKey`: signing in again names this device, so the
    /// account does not list the same computer twice.
    static constexpr const char* endedDeviceKey = "auth.endedDevice";
    /// How long after its start URL was built a browser sign-in result is taken.
    static constexpr qint64 browserSignInWindowMs = 10 * 60 * 1000;

    /// `expiredHook` is called (not waited for) when an authenticated call
    /// gets a 401. `nowMs` gives the wall-clock time in milliseconds.
    AuthRepository(db::AppDatabase* database, TokenStore* tokens, std::function<void()> expiredHook,
                   std::function<qint64()> nowMs = {}, QObject* parent = nullptr);
    ~AuthRepository() override;

    /// The current session, as every caller outside the repository sees it:
    /// none while the account's session has ended by a 401 and the user has
    /// not signed in since. A device session registered meanwhile is kept
    /// for the sign-in but handed to nobody, so nothing that was synced with
    /// the ended account goes into an account the user did not choose.
    std::optional<AuthSession> session() const override { return held_ ? std::nullopt : session_; }
    /// Whether the sync waits for the user to sign in after a 401.
    bool heldAfterEndedSession() const { return held_; }

    /// The stored session (refreshed when the service answers), or a new
    /// anonymous device session when none is stored; none when the device
    /// registration fails or the refresh gets a 401.
    QFuture<std::optional<AuthSession>> bootstrap();
    /// Ends the session locally: none at once, then the stored form cleared.
    QFuture<void> signOut();
    /// Re-reads the account from the service.
    QFuture<void> refreshMe();
    /// Makes `session` current and stores it.
    QFuture<void> adoptSession(const AuthSession& session);
    /// Whether a browser sign-in result was adopted from `link`.
    QFuture<bool> adoptOAuthResult(const QString& link);
    /// None on success, else the text to show.
    QFuture<std::optional<QString>> signInWithEmail(const QString& email, const QString& password);
    QFuture<std::optional<QString>> registerWithEmail(const QString& email, const QString& password);
    QFuture<bool> requestPasswordReset(const QString& email);
    QFuture<bool> resendVerificationEmail();
    /// The service's providers whose ids are plain tokens, in its order.
    QFuture<QList<AuthProvider>> fetchProviders();
    /// The browser sign-in start address for `provider`, with a new random
    /// state, and the pending mark set (an earlier sign-in's result is then
    /// refused); none for an id that is not a plain token.
    std::optional<QString> oauthStartUrl(const QString& provider);
    /// The browser sign-in is given up (the browser did not open, or the
    /// user left the sign-in page): a result that comes later is refused.
    void cancelBrowserSignIn() { gate_.cancel(); }
    bool browserSignInPending() const { return gate_.pending(); }

    /// A new client for one authenticated call: the current session's token
    /// at each send, the expiry hook on a 401. The caller owns it.
    std::unique_ptr<network::TavloApiClient> apiWithToken();

    /// True when the token of this run is kept in memory only (no secret
    /// service answered).
    bool tokenInMemoryOnly() const { return memoryOnly_; }
    /// Why there is no session this run, if a reason is known.
    SessionNotice notice() const { return notice_; }
    /// How long a call of the token store may take before it counts as
    /// unavailable (the keychain store has a deadline of its own as well).
    void setTokenDeadlineMs(int ms) { tokenDeadlineMs_ = ms; }

private:
    struct Loaded {
        std::optional<AuthSession> session;
        /// Where the session's token was read.
        TokenEntry entry = TokenEntry::Own;
        /// The stored session is kept but its token could not be read.
        bool unreadable = false;
    };
    QFuture<Loaded> loadFromLocal();
    QFuture<std::optional<AuthSession>> bootstrapSession();
    /// The token into the secret service, then (only once it took it) the
    /// JSON under the setting; true when both are stored.
    QFuture<bool> persist(const AuthSession& session);
    QFuture<TokenRead> readToken();
    QFuture<bool> writeToken(const QString& token, TokenEntry entry);
    QFuture<std::optional<AuthSession>> registerDevice();
    /// A session the user signed in to: the wait after an ended one is over.
    void userSignedIn(const AuthSession& session);
    /// The deviceUid a sign-in names: the one of the session that ended by
    /// a 401, else the current session's; none without either.
    std::optional<QString> signInDeviceUid() const;
    QFuture<void> refreshToken();
    QFuture<std::optional<QString>> emailAuth(const QString& path, const QString& email, const QString& password);
    /// A client of this repository's own, dropped once `future` has ended.
    network::TavloApiClient* client(std::optional<QString> token, bool withHook = false);
    void drop(network::TavloApiClient* client);

    db::AppDatabase* db_;
    TokenStore* tokens_;
    std::function<void()> expiredHook_;
    std::function<qint64()> nowMs_;
    std::optional<AuthSession> session_;
    BrowserSignInGate gate_;
    qint64 browserStartMs_ = 0;
    bool memoryOnly_ = false;
    SessionNotice notice_ = SessionNotice::None;
    /// Where the current session's token was read at start.
    TokenEntry tokenEntry_ = TokenEntry::Own;
    int tokenDeadlineMs_ = 6000;
    bool held_ = false;
    /// The device of the session that ended by a 401 (empty: none).
    QString endedDevice_;
    /// The one network manager of every client made here (made with the first).
    std::shared_ptr<QNetworkAccessManager> network_;
};

/// Whether `token` may be a session's token: printable ASCII (no blank) of
/// at most 4,096 characters, so it can go into a header as it is.
bool isAcceptableToken(const QString& token);

/// The stored text of `session`: its JSON, keys in the stored order.
QString storedSessionText(const AuthSession& session);

} // namespace tavlo::auth
