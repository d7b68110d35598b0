/*
 * Keeps one account session in step between memory, the settings database and the token storage,
 * and obtains or renews it through the service's HTTP endpoints. At start bootstrap() reads the
 * marks of an ended account, loads the stored session, then renews its token or registers the
 * device. Sign-ins by the user meet in userSignedIn(), which changes the memory state at once, and
 * persist(), which stores token and ids afterwards. signOut() reverses this and leaves marks that
 * userSignedIn() clears. Nearly all results arrive through futures, so state read before a request
 * may have changed when its callback runs.
 */
#include "auth_repository.h"

#include "core/db/app_database.h"
#include "core/network/tavlo_api.h"
#include "core/network/when_finished.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QTimer>

#include <exception>

namespace tavlo::auth {

using network::TavloApiClient;
using network::TavloResponse;

namespace {

// Shared ownership lets several callbacks hold the same promise, which QPromise itself forbids as
// a move-only type. If the last holder goes away before settle() ran, the QPromise destructor
// cancels the future, so a waiting caller sees a finished future without a result.
template <class T> std::shared_ptr<QPromise<T>> started() {
    auto p = std::make_shared<QPromise<T>>();
    p->start();
    return p;
}

// The result has to be added before finish(): a finished promise takes no more results, and the
// reader would find resultCount() at 0.
template <class T> void settle(const std::shared_ptr<QPromise<T>>& p, T value) {
    p->addResult(std::move(value));
    p->finish();
}

void settle(const std::shared_ptr<QPromise<void>>& p) {
    p->finish();
}

/// Whether a future ended without an error; `error` is set otherwise.
template <class T> bool succeeded(QFuture<T> f, QString* error) {
    // waitForFinished() rethrows an exception stored in the future, which the catch turns into
    // text. It does not block where this is used, because the callbacks pass futures that have
    // already ended.
    try {
        f.waitForFinished();
        // A future cancelled without an exception, such as one whose promise was destroyed, does
        // not throw above, so it needs its own test before anyone calls result().
        if (f.isCanceled()) {
            *error = QStringLiteral("cancelled");
            return false;
        }
        return true;
    } catch (...) {
        *error = exceptionText(std::current_exception());
        return false;
    }
}

/// `f`'s result, or `fallback` when it has none within `ms`.
template <class T> QFuture<T> within(QObject* context, QFuture<T> f, int ms, T fallback) {
    // Nothing to wait for: a future that ended without a result gives the fallback right away
    // instead of after the deadline.
    if (f.isFinished()) return f.resultCount() ? f : QtFuture::makeReadyFuture(fallback);
    auto p = started<T>();
    auto settled = std::make_shared<bool>(false);
    // The answer and the timer race for one promise, and the shared flag lets the first one win.
    // An answer that comes after the deadline is dropped here, but the underlying operation is not
    // cancelled and may still take effect.
    whenFinished(context, f, [p, settled, fallback](QFuture<T> done) {
        if (*settled) return;
        *settled = true;
        settle(p, done.resultCount() ? done.result() : fallback);
    });
    // With the context object given, the timer does not fire once that object has been destroyed.
    QTimer::singleShot(ms, context, [p, settled, fallback] {
        if (*settled) return;
        *settled = true;
        settle(p, fallback);
    });
    return p->future();
}

// An absent key, a null and a value of another type all give nullopt; an empty string still counts
// as text. Callers that need a non-empty value have to test for it themselves.
std::optional<QString> textOf(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

void logLine(const QString& text) {
    qWarning().noquote() << QStringLiteral("[AuthRepository] ") + text;
}

} // namespace

// Writes the session as a JSON object without its token, since only the five keys listed here are
// copied; the token goes to the token storage through persist(). The object is put together by
// hand because QJsonObject orders its keys by name, while this text keeps the order of the list. A
// key absent from toJson() comes out as null.
QString storedSessionText(const AuthSession& s) {
    auto value = [](const QJsonValue& v) {
        // A one-element array gives the value's own JSON text.
        const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        // Cuts off the brackets: the array ["u1"] is 6 bytes long, so mid(1, 4) leaves "u1" with
        // its quotes and any escapes intact.
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    const QJsonObject j = s.toJson();
    QStringList parts;
    for (const char* key : {"userUid", "deviceUid", "email", "provider", "emailVerified"})
        parts << value(QString::fromLatin1(key)) + QLatin1Char(':') + value(j.value(QLatin1String(key)));
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

AuthRepository::AuthRepository(db::AppDatabase* database, TokenStore* tokens, std::function<void()> expiredHook,
                               std::function<qint64()> nowMs, QObject* parent)
    : QObject(parent), db_(database), tokens_(tokens), expiredHook_(std::move(expiredHook)), nowMs_(std::move(nowMs)) {
    // An empty clock function is replaced here, so oauthStartUrl() and adoptOAuthResult() can call
    // nowMs_ without testing it.
    if (!nowMs_) nowMs_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

AuthRepository::~AuthRepository() = default;

// Builds a client in one of three token modes. A token passed in stays fixed for that client;
// without one, a client with the hook asks for the session's current token; with neither, the
// getter stays empty. The client is a child of the repository, so the caller either hands it to
// drop() after the answer or takes it over as apiWithToken() does.
TavloApiClient* AuthRepository::client(std::optional<QString> token, bool withHook) {
    TavloApiClient::UnauthorizedCallback onUnauthorized;
    if (withHook) {
        onUnauthorized = [this]() {
            // The hook is not waited for; it clears the session before it
            // waits for anything, so the caller already sees none.
            if (expiredHook_) expiredHook_();
            return QFuture<void>();
        };
    }
    TavloApiClient::TokenGetter getter;
    if (token)
        getter = [token] { return token; };
    else if (withHook)
        getter = [this]() -> std::optional<QString> {
            // Looked up each time the getter runs, so a client that lives long follows a later
            // sign-in, renewal or sign-out instead of keeping the token it was created with.
            const std::optional<AuthSession> s = session();
            return s ? std::optional<QString>(s->token) : std::nullopt;
        };
    auto* c = new TavloApiClient(std::move(getter), std::move(onUnauthorized), network::CoordinatorClock::system(), this);
    // Every client of the repository, those handed out included, sends
    // through the one manager.
    if (!network_) network_ = std::make_shared<QNetworkAccessManager>();
    c->shareNetwork(network_);
    return c;
}

// Called from inside the callback for the client's own request, so the deletion waits for the
// event loop; the client may still have code running further up the stack.
void AuthRepository::drop(TavloApiClient* c) {
    c->deleteLater();
}

std::unique_ptr<TavloApiClient> AuthRepository::apiWithToken() {
    std::unique_ptr<TavloApiClient> c(client(std::nullopt, true));
    // Without a parent the unique_ptr is the sole owner; otherwise the repository's destructor
    // would delete the client as well. The getter and the hook still capture the repository, so
    // the client must not be used after the repository is gone.
    c->setParent(nullptr);
    return c;
}

// A storage that stays silent past the deadline is reported as Unavailable and not as NotFound.
// The difference matters to bootstrapSession(), which registers a device after NotFound but must
// not after Unavailable.
QFuture<TokenRead> AuthRepository::readToken() {
    return within(this, tokens_->read(), tokenDeadlineMs_,
                  TokenRead{TokenRead::Outcome::Unavailable, {}, QStringLiteral("the secret service did not answer")});
}

// No answer within the deadline counts as not written, and persist() then leaves the stored ids
// alone.
QFuture<bool> AuthRepository::writeToken(const QString& token, TokenEntry entry) {
    return within(this, tokens_->write(token, entry), tokenDeadlineMs_, false);
}

// Joins the ids from the settings database with the token from the token storage. An empty Loaded
// means there is no usable session and lets bootstrapSession() go on towards registering the
// device; the unreadable flag stops it instead. Errors are logged and never passed on through the
// future.
QFuture<AuthRepository::Loaded> AuthRepository::loadFromLocal() {
    auto p = started<Loaded>();
    whenFinished(this, db_->getSetting(QString::fromLatin1(settingKey)), [this, p](QFuture<std::optional<QString>> f) {
        QString error;
        if (!succeeded(f, &error)) {
            logLine(QStringLiteral("load failed: ") + error);
            settle(p, Loaded{});
            return;
        }
        const std::optional<QString> text = f.result();
        // signOut() clears the setting by storing an empty text, so empty and absent mean the same
        // and neither is logged as a failure.
        if (!text || text->isEmpty()) {
            settle(p, Loaded{});
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
        if (!document.isObject()) {
            logLine(QStringLiteral("load failed: the stored session is not a JSON object"));
            settle(p, Loaded{});
            return;
        }
        const QJsonObject json = document.object();
        if (json.contains(QStringLiteral("token"))) {
            // Stored whole in clear by an earlier version: taken, then at
            // once stored again in the protected form.
            const std::optional<QString> token = textOf(json, "token");
            QString why;
            const std::optional<AuthSession> s = AuthSession::fromJson(json, token.value_or(QString()), &why);
            if (!s) {
                logLine(QStringLiteral("load failed: ") + why);
                settle(p, Loaded{});
                return;
            }
            // The session is handed on whether or not persist() could store it, but only after the
            // attempt has ended, so the later steps do not overlap with this write.
            whenFinished(this, persist(*s), [p, s](QFuture<bool>) { settle(p, Loaded{s}); });
            return;
        }
        whenFinished(this, readToken(), [p, json](QFuture<TokenRead> r) {
            const TokenRead read = r.resultCount() ? r.result() : TokenRead{};
            if (read.outcome != TokenRead::Outcome::Found) {
                if (read.outcome == TokenRead::Outcome::Unavailable) logLine(QStringLiteral("secure token storage unavailable"));
                logLine(QStringLiteral("load failed: ") + (read.outcome == TokenRead::Outcome::NotFound
                                                               ? QStringLiteral("no stored token")
                                                               : QStringLiteral("the stored token cannot be read")));
                // A keyring that did not answer leaves the stored session
                // as it is: it is read again at the next start.
                Loaded none;
                none.unreadable = read.outcome == TokenRead::Outcome::Unavailable;
                settle(p, none);
                return;
            }
            QString why;
            const std::optional<AuthSession> s = AuthSession::fromJson(json, read.token, &why);
            if (!s) logLine(QStringLiteral("load failed: ") + why);
            // The entry travels with the session because refreshToken() trusts a token from the
            // Shared entry only after the service has confirmed it. When fromJson() refused the
            // data, s is empty and the entry has no effect.
            settle(p, Loaded{s, read.entry});
        });
    });
    return p->future();
}

// Stores a session in two steps and has three outcomes: true when token and ids are both stored,
// false when the token was not taken and the setting stays untouched, and an exception when the
// token was written but the database failed. The caller sets session_ itself; this method changes
// only memoryOnly_.
QFuture<bool> AuthRepository::persist(const AuthSession& session) {
    auto p = started<bool>();
    // The token first: the JSON is stored only once the secret service took
    // it, so the stored ids and the stored token always belong to one session.
    whenFinished(this, writeToken(session.token, TokenEntry::Own), [this, p, session](QFuture<bool> written) {
        const bool ok = written.resultCount() && written.result();
        // Set anew by each attempt, so a later write that succeeds ends the memory-only state.
        memoryOnly_ = !ok;
        if (!ok) {
            // No secret service: the token lives in this run's memory only,
            // never in a clear copy, and the stored session stays as it was.
            logLine(QStringLiteral("secure token storage unavailable"));
            settle(p, false);
            return;
        }
        whenFinished(this, db_->setSetting(QString::fromLatin1(settingKey), storedSessionText(session)),
                     [p](QFuture<void> stored) {
                         QString error;
                         if (!succeeded(stored, &error)) {
                             // Passed on as an exception and not as false, because false stands
                             // for a refused token. refreshToken() logs the text; callers that
                             // ignore the future's content carry on with the session in memory.
                             p->setException(std::make_exception_ptr(std::runtime_error(error.toStdString())));
                             p->finish();
                             return;
                         }
                         settle(p, true);
                     });
    });
    return p->future();
}

// Runs three reads strictly one after another: the ended account, the ended device, then the
// session. The marks come first because bootstrapSession() may register a new device, and by then
// held_ must already say that an earlier account ended. The future always gives a value, which is
// empty when there is no session.
QFuture<std::optional<AuthSession>> AuthRepository::bootstrap() {
    auto p = started<std::optional<AuthSession>>();
    whenFinished(this, db_->getSetting(QString::fromLatin1(endedAccountKey)), [this, p](QFuture<std::optional<QString>> ended) {
        QString error;
        // userSignedIn() removes the mark by storing an empty text, so only non-empty text means
        // that the account is still held.
        held_ = succeeded(ended, &error) && !ended.result().value_or(QString()).isEmpty();
        if (held_) notice_ = SessionNotice::AccountEnded;
        whenFinished(this, db_->getSetting(QString::fromLatin1(endedDeviceKey)), [this, p](QFuture<std::optional<QString>> device) {
            QString why;
            const QString uid = succeeded(device, &why) ? device.result().value_or(QString()) : QString();
            // A device already noted in this run, by a signOut() while the reads were under way,
            // takes precedence over the stored one. The stored id is sent with the next sign-in,
            // hence the check of its form.
            if (endedDevice_.isEmpty() && network::isPlainToken(uid)) endedDevice_ = uid;
            whenFinished(this, bootstrapSession(), [p](QFuture<std::optional<AuthSession>> f) {
                settle(p, f.resultCount() ? f.result() : std::optional<AuthSession>());
            });
        });
    });
    return p->future();
}

// Chooses between three ways: an unreadable token storage ends the start without a session, a
// loaded session is renewed, and otherwise the device is registered if the token storage answers.
QFuture<std::optional<AuthSession>> AuthRepository::bootstrapSession() {
    auto p = started<std::optional<AuthSession>>();
    whenFinished(this, loadFromLocal(), [this, p](QFuture<Loaded> f) {
        const Loaded loaded = f.resultCount() ? f.result() : Loaded{};
        session_ = loaded.session;
        tokenEntry_ = loaded.entry;
        if (loaded.unreadable) {
            // Nothing is registered or overwritten: the next start with the
            // keyring back finds the account as it was.
            notice_ = SessionNotice::StoredSessionUnreadable;
            settle(p, std::optional<AuthSession>());
            return;
        }
        if (session_) {
            // Settles with session() and not with the loaded value, because refreshToken() may
            // have replaced the session or dropped it. After a 401 the result is empty, and no
            // device is registered in its place during this start.
            whenFinished(this, refreshToken(), [this, p](QFuture<void>) { settle(p, session()); });
            return;
        }
        // A device is registered only when its token can be kept: without a
        // secret service every start would register another account.
        whenFinished(this, readToken(), [this, p](QFuture<TokenRead> r) {
            // This read only probes whether the storage answers. NotFound is the normal case on a
            // first start and leads on to registerDevice().
            const TokenRead probe = r.resultCount() ? r.result() : TokenRead{};
            if (probe.outcome == TokenRead::Outcome::Unavailable) {
                logLine(QStringLiteral("secure token storage unavailable: the device is not registered"));
                memoryOnly_ = true;
                notice_ = SessionNotice::TokenCannotBeKept;
                settle(p, std::optional<AuthSession>());
                return;
            }
            whenFinished(this, registerDevice(), [this, p](QFuture<std::optional<AuthSession>>) { settle(p, session()); });
        });
    });
    return p->future();
}

// Asks the service for an anonymous account for this device. It does not go through
// userSignedIn(), so a session obtained here leaves held_ and the marks of an ended account in
// place.
QFuture<std::optional<AuthSession>> AuthRepository::registerDevice() {
    auto p = started<std::optional<AuthSession>>();
    TavloApiClient* c = client(QString());
    whenFinished(
        this,
        c->postJson(network::serviceUrl(QStringLiteral("/api/auth/device")),
                    QJsonObject{{QStringLiteral("platform"), QString::fromLatin1(network::platformName)}}),
        [this, p, c](QFuture<TavloResponse> f) {
            drop(c);
            const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
            if (!r.isSuccess()) {
                logLine(QStringLiteral("anonymous bootstrap failed: %1").arg(r.statusCode));
                settle(p, std::optional<AuthSession>());
                return;
            }
            const std::optional<QJsonObject> json = r.asJsonMap();
            const auto userUid = json ? textOf(*json, "userUid") : std::nullopt;
            const auto deviceUid = json ? textOf(*json, "deviceUid") : std::nullopt;
            const auto token = json ? textOf(*json, "token") : std::nullopt;
            // All three values are needed: the ids are stored with the session and the token
            // proves it later. If one is missing the whole answer is dropped and session_ stays as
            // it was.
            if (!userUid || !deviceUid || !token || !isAcceptableToken(*token)) {
                logLine(QStringLiteral("anonymous bootstrap failed: %1 without userUid, deviceUid and token").arg(r.statusCode));
                settle(p, std::optional<AuthSession>());
                return;
            }
            const AuthSession s{*userUid, *deviceUid, *token, std::nullopt, QStringLiteral("anonymous"), false};
            session_ = s;
            tokenEntry_ = TokenEntry::Own;
            // The account exists at the service by now, so the session is returned even when
            // persist() could not store it.
            whenFinished(this, persist(s), [p, s](QFuture<bool>) { settle(p, std::optional<AuthSession>(s)); });
        });
    return p->future();
}

// Exchanges the stored token for a new one. It needs session_ to hold a value, which
// bootstrapSession() checks before the call. A 401 signs out, an answer for the same account
// replaces and stores the session, and an answer for another account is refused. Other failures
// keep a session from the Own entry, so a start without a network still has its account.
QFuture<void> AuthRepository::refreshToken() {
    auto p = started<void>();
    const AuthSession stored = *session_;
    const TokenEntry entry = tokenEntry_;
    // A token of the entry that earlier versions shared between data folders
    // may be another folder's: it is used only once the service confirmed
    // that it belongs to this session's account.
    auto unconfirmed = [this, p, entry](const QString& why) {
        // Returns true when it has settled the promise itself. Callers therefore write "if not
        // unconfirmed, settle", which settles once on either path; for a token of the Own entry it
        // does nothing and the session stays.
        if (entry != TokenEntry::Shared) return false;
        logLine(QStringLiteral("load failed: the token of the shared entry was not confirmed: ") + why);
        session_.reset();
        notice_ = SessionNotice::TokenNotConfirmed;
        settle(p);
        return true;
    };
    TavloApiClient* c = client(stored.token);
    whenFinished(
        this, c->postJson(network::serviceUrl(QStringLiteral("/api/auth/refresh")), QJsonObject{}),
        [this, p, c, stored, entry, unconfirmed](QFuture<TavloResponse> f) {
            drop(c);
            const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
            // The service no longer accepts the token, so this is the one failure that ends the
            // session for both entries. It is tested before the body is read, as the body has no
            // influence on it.
            if (r.statusCode == 401) {
                whenFinished(this, signOut(), [p](QFuture<void>) { settle(p); });
                return;
            }
            const std::optional<QJsonObject> json = r.isSuccess() ? r.asJsonMap() : std::nullopt;
            const QJsonValue tokenValue = json ? json->value(QStringLiteral("token")) : QJsonValue();
            if (!json || tokenValue.isUndefined() || tokenValue.isNull()) {
                if (!unconfirmed(QStringLiteral("status %1").arg(r.statusCode))) settle(p);
                return;
            }
            // Reads one field with three outcomes: absent or null keeps the current value, the
            // right type replaces it, and a wrong type keeps it but raises the flag. With a stored
            // provider of "anonymous", null leaves "anonymous" without complaint, while the number
            // 5 makes the whole answer be rejected below.
            auto pick = [&](const char* key, auto current, auto read, bool* wrongType) {
                const QJsonValue v = json->value(QLatin1String(key));
                if (v.isUndefined() || v.isNull()) return current;
                const auto value = read(v);
                if (!value) *wrongType = true;
                return value ? *value : current;
            };
            auto text = [](const QJsonValue& v) { return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt; };
            // A token with characters or a length that isAcceptableToken() refuses is handled like
            // a wrong type, so it never reaches the storage.
            bool wrongType = !tokenValue.isString() || !isAcceptableToken(tokenValue.toString());
            const QString account = pick("userUid", stored.userUid, text, &wrongType);
            AuthSession next = stored;
            next.token = tokenValue.toString();
            next.provider = pick("provider", stored.provider, text, &wrongType);
            next.email = pick(
                "email", stored.email,
                [](const QJsonValue& v) {
                    // The outer optional says whether the type was right, the inner one is the
                    // address itself. pick() unwraps only the outer one, so the result fits the
                    // optional email field.
                    return v.isString() ? std::optional<std::optional<QString>>(v.toString()) : std::nullopt;
                },
                &wrongType);
            next.emailVerified = pick(
                "emailVerified", stored.emailVerified,
                [](const QJsonValue& v) { return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt; }, &wrongType);
            // One bad field discards the complete answer, its new token included; next has only
            // been filled locally and session_ is still the old one.
            if (wrongType) {
                logLine(QStringLiteral("token refresh skipped: a value of the wrong type"));
                if (!unconfirmed(QStringLiteral("a value of the wrong type"))) settle(p);
                return;
            }
            if (account != stored.userUid) {
                // The token is another account's (another data folder
                // signed in with it): refused. The stored session stays,
                // and the renewed token goes back where it was read, so
                // the session it belongs to keeps a token that works.
                logLine(QStringLiteral("token refresh refused: the token belongs to another account"));
                session_.reset();
                notice_ = SessionNotice::OtherAccountsToken;
                whenFinished(this, writeToken(next.token, entry), [p](QFuture<bool>) { settle(p); });
                return;
            }
            session_ = next;
            // persist() writes to the Own entry, so a token that came from the Shared entry counts
            // as Own once the service has confirmed it.
            tokenEntry_ = TokenEntry::Own;
            whenFinished(this, persist(next), [p](QFuture<bool> stored) {
                QString error;
                if (!succeeded(stored, &error)) logLine(QStringLiteral("token refresh skipped: ") + error);
                settle(p);
            });
        });
    return p->future();
}

// Ends the session in memory at once and in storage step by step. The ids are copied before the
// reset because the marks written further down need them. The future settles after the setting was
// cleared and the token erased, also when one of these steps failed.
QFuture<void> AuthRepository::signOut() {
    const QString ended = session_ ? session_->userUid : QString();
    const QString endedDevice = session_ ? session_->deviceUid : QString();
    // Must be read before held_ is set below. If account A ended and was marked, and a device
    // session B registered meanwhile ends too, this is true and both marks keep pointing to A.
    const bool alreadyHeld = held_;
    session_.reset();
    memoryOnly_ = false;
    // Until the user signs in, nothing that was synced with the account
    // goes anywhere: not even into a device session registered meanwhile.
    held_ = true;
    notice_ = SessionNotice::AccountEnded;
    auto p = started<void>();
    // The mark first (the first ended account stays), then the stored session.
    if (!alreadyHeld && !ended.isEmpty()) db_->setSetting(QString::fromLatin1(endedAccountKey), ended);
    // The device the account knows: the first ended session's, like the mark.
    if (endedDevice_.isEmpty() && !alreadyHeld && !endedDevice.isEmpty()) {
        endedDevice_ = endedDevice;
        db_->setSetting(QString::fromLatin1(endedDeviceKey), endedDevice);
    }
    // An empty text is stored, which loadFromLocal() reads as no session. The token is erased
    // after that, whether or not the clearing succeeded.
    whenFinished(this, db_->setSetting(QString::fromLatin1(settingKey), QString()), [this, p](QFuture<void> cleared) {
        QString error;
        if (!succeeded(cleared, &error)) logLine(QStringLiteral("sign-out could not clear the stored session: ") + error);
        whenFinished(this, tokens_->erase(), [p](QFuture<bool>) { settle(p); });
    });
    return p->future();
}

// Updates provider, email and verification from the service and stores the result, while ids and
// token stay the same. Without a session, or after a failed request, the future simply settles and
// nothing changes.
QFuture<void> AuthRepository::refreshMe() {
    auto p = started<void>();
    if (!session_) {
        settle(p);
        return p->future();
    }
    TavloApiClient* c = client(std::nullopt, true);
    whenFinished(this, c->getJson(network::serviceUrl(QStringLiteral("/api/auth/me"))), [this, p, c](QFuture<TavloResponse> f) {
        drop(c);
        const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
        const std::optional<QJsonObject> json = r.isSuccess() ? r.asJsonMap() : std::nullopt;
        // The session is tested again because it may have ended while the request was under way,
        // for instance through the hook for a refused token. The copy below would otherwise read
        // an empty optional.
        if (!json || !session_) {
            settle(p);
            return;
        }
        AuthSession next = *session_;
        next.provider = textOf(*json, "provider").value_or(session_->provider);
        // Unlike in refreshToken(), an absent email clears the stored one, and emailVerified
        // becomes false unless the service sends a real true. Only the provider keeps its old
        // value when absent.
        next.email = textOf(*json, "email");
        const QJsonValue verified = json->value(QStringLiteral("emailVerified"));
        next.emailVerified = verified.isBool() && verified.toBool();
        session_ = next;
        whenFinished(this, persist(next), [p](QFuture<bool>) { settle(p); });
    });
    return p->future();
}

// The shared step of the three sign-ins by the user: adoptSession(), adoptOAuthResult() and
// emailAuth(). It takes effect before anything is stored and lifts the hold left by signOut(). It
// must run only after the service's answer was accepted, because it also clears the ended device
// that signInDeviceUid() offers to the sign-in request.
void AuthRepository::userSignedIn(const AuthSession& session) {
    session_ = session;
    tokenEntry_ = TokenEntry::Own;
    notice_ = SessionNotice::None;
    if (held_) {
        held_ = false;
        db_->setSetting(QString::fromLatin1(endedAccountKey), QString());
    }
    if (!endedDevice_.isEmpty()) {
        endedDevice_.clear();
        db_->setSetting(QString::fromLatin1(endedDeviceKey), QString());
    }
}

std::optional<QString> AuthRepository::signInDeviceUid() const {
    // If device d1 was signed out and d2 was registered meanwhile, the answer is d1, so the
    // service gets the id it knew with the ended account.
    if (!endedDevice_.isEmpty()) return endedDevice_;
    return session_ ? std::optional<QString>(session_->deviceUid) : std::nullopt;
}

// The session is in use as soon as this returns; the future only tells that the attempt to store
// it has ended, not that it succeeded.
QFuture<void> AuthRepository::adoptSession(const AuthSession& session) {
    userSignedIn(session);
    auto p = started<void>();
    whenFinished(this, persist(session), [p](QFuture<bool>) { settle(p); });
    return p->future();
}

// Returns nothing when the provider id is not a plain token or no address could be built. Each
// call that passes the first check starts a new attempt at the gate, and its state goes into the
// address so that the returning link can be matched.
std::optional<QString> AuthRepository::oauthStartUrl(const QString& provider) {
    if (!network::isPlainToken(provider)) return std::nullopt;
    const bool anonymous = session_ && session_->isAnonymous();
    const std::optional<QString> device = signInDeviceUid();
    // A new attempt: the result of an earlier one no longer counts.
    const QString state = gate_.begin(device);
    const std::optional<QString> url = network::TavloApi::oauthStart(
        provider, anonymous ? std::optional<QString>(session_->userUid) : std::nullopt, device, state);
    if (!url) {
        // No browser will be opened for this attempt, so the gate must not go on waiting for its
        // link.
        gate_.cancel();
        return std::nullopt;
    }
    browserStartMs_ = nowMs_();
    return url;
}

QFuture<bool> AuthRepository::adoptOAuthResult(const QString& link) {
    // Only within the window after the start URL was built, only once (the
    // gate's mark ends with the first link, whatever it holds), and only a
    // result of the sign-in this device started.
    const bool inTime = !gate_.pending() || nowMs_() - browserStartMs_ <= browserSignInWindowMs;
    OAuthRefusal why = OAuthRefusal::None;
    // Has to come after inTime was computed: take() ends the pending attempt, and with nothing
    // pending inTime would be true even for a link that came too late.
    const std::optional<OAuthResult> result = gate_.take(link, &why);
    QString refusal = refusalText(why);
    // These tests apply only when the gate gave a result; a link the gate refused keeps the gate's
    // own reason. Being late is reported before unusable ids or token.
    if (result && !inTime) refusal = QStringLiteral("the sign-in was started more than 10 minutes ago");
    else if (result && (!network::isPlainToken(result->userUid) || !network::isPlainToken(result->deviceUid) ||
                        !isAcceptableToken(result->token)))
        refusal = QStringLiteral("the link's ids or token are not usable");
    if (!refusal.isEmpty()) {
        logLine(QStringLiteral("browser sign-in refused: ") + refusal);
        return QtFuture::makeReadyFuture(false);
    }
    auto p = started<bool>();
    // Email and provider are placeholders until refreshMe() fetches them from the service.
    const AuthSession s{result->userUid, result->deviceUid, result->token, std::nullopt, QStringLiteral("unknown"), false};
    userSignedIn(s);
    // persist() ends before refreshMe() starts, because refreshMe() stores the session again and
    // the two writes must not cross. The result is true even if either fails, since the user is
    // already signed in in memory.
    whenFinished(this, persist(s),
                 [this, p](QFuture<bool>) { whenFinished(this, refreshMe(), [p](QFuture<void>) { settle(p, true); }); });
    return p->future();
}

QFuture<std::optional<QString>> AuthRepository::signInWithEmail(const QString& email, const QString& password) {
    return emailAuth(QStringLiteral("/api/auth/email/login"), email, password);
}

QFuture<std::optional<QString>> AuthRepository::registerWithEmail(const QString& email, const QString& password) {
    return emailAuth(QStringLiteral("/api/auth/email/register"), email, password);
}

// Common path of login and registration. An empty optional means success; a text is the message of
// the failure. On failure the current session and the ended marks stay as they were, because
// userSignedIn() is reached only after the answer was checked.
QFuture<std::optional<QString>> AuthRepository::emailAuth(const QString& path, const QString& email, const QString& password) {
    QJsonObject body{{QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("platform"), QString::fromLatin1(network::platformName)}};
    if (session_) body.insert(QStringLiteral("anonymousUid"), session_->userUid);
    // Read before the request, while the ended device is still known; userSignedIn() clears it
    // after success.
    if (const std::optional<QString> device = signInDeviceUid()) body.insert(QStringLiteral("deviceUid"), *device);
    auto p = started<std::optional<QString>>();
    TavloApiClient* c = client(QString());
    whenFinished(this, c->postJson(network::serviceUrl(path), body), [this, p, c](QFuture<TavloResponse> f) {
        drop(c);
        const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
        // Parsed before the status is tested, because a refusal may carry its reason in "error".
        // Without that text the message shows the status code.
        const std::optional<QJsonObject> json = r.asJsonMap();
        if (!r.isSuccess()) {
            const std::optional<QString> error = json ? textOf(*json, "error") : std::nullopt;
            settle(p, std::optional<QString>(error.value_or(QStringLiteral("通信に失敗しました (%1)").arg(r.statusCode))));
            return;
        }
        const auto userUid = json ? textOf(*json, "userUid") : std::nullopt;
        const auto deviceUid = json ? textOf(*json, "deviceUid") : std::nullopt;
        const auto token = json ? textOf(*json, "token") : std::nullopt;
        if (!userUid || !deviceUid || !token || !isAcceptableToken(*token)) {
            settle(p, std::optional<QString>(QStringLiteral("応答を解釈できませんでした")));
            return;
        }
        const QJsonValue verified = json->value(QStringLiteral("emailVerified"));
        const AuthSession s{*userUid,
                            *deviceUid,
                            *token,
                            textOf(*json, "email"),
                            QStringLiteral("email"),
                            verified.isBool() && verified.toBool()};
        userSignedIn(s);
        whenFinished(this, persist(s), [this, p](QFuture<bool>) {
            whenFinished(this, refreshMe(), [p](QFuture<void>) { settle(p, std::optional<QString>()); });
        });
    });
    return p->future();
}

// True means that the service accepted the request. A refusal and a connection that failed both
// give false.
QFuture<bool> AuthRepository::requestPasswordReset(const QString& email) {
    auto p = started<bool>();
    TavloApiClient* c = client(QString());
    whenFinished(this,
                 c->postJson(network::serviceUrl(QStringLiteral("/api/auth/email/request-reset")),
                             QJsonObject{{QStringLiteral("email"), email}}),
                 [this, p, c](QFuture<TavloResponse> f) {
                     drop(c);
                     settle(p, f.resultCount() && f.result().isSuccess());
                 });
    return p->future();
}

// Needs a session, since the request identifies the account by its token alone. A refused token
// goes through the hook like in refreshMe().
QFuture<bool> AuthRepository::resendVerificationEmail() {
    if (!session_) return QtFuture::makeReadyFuture(false);
    auto p = started<bool>();
    TavloApiClient* c = client(std::nullopt, true);
    whenFinished(this, c->postJson(network::serviceUrl(QStringLiteral("/api/auth/email/resend")), QJsonObject{}),
                 [this, p, c](QFuture<TavloResponse> f) {
                     drop(c);
                     settle(p, f.resultCount() && f.result().isSuccess());
                 });
    return p->future();
}

// Always gives a list, which is empty after any failure, so an empty result does not tell whether
// the service offers no providers or could not be reached.
QFuture<QList<AuthProvider>> AuthRepository::fetchProviders() {
    auto p = started<QList<AuthProvider>>();
    TavloApiClient* c = client(QString());
    whenFinished(this, c->getJson(network::serviceUrl(QStringLiteral("/api/auth/providers"))),
                 [this, p, c](QFuture<TavloResponse> f) {
                     drop(c);
                     const TavloResponse r = f.resultCount() ? f.result() : TavloResponse::failed();
                     const std::optional<QJsonObject> json = r.asJsonMap();
                     QList<AuthProvider> providers;
                     const QJsonValue list = json ? json->value(QStringLiteral("providers")) : QJsonValue();
                     // An absent or null list passes silently and toArray() turns it into an empty
                     // one; only another type is logged.
                     if (!list.isUndefined() && !list.isNull() && !list.isArray()) {
                         logLine(QStringLiteral("fetchProviders failed: providers is not a list"));
                         settle(p, QList<AuthProvider>());
                         return;
                     }
                     for (const QJsonValue& entry : list.toArray()) {
                         // Entries are judged in three ways: something that is no object is
                         // skipped, an object without text id or label discards the whole list,
                         // and an id that is no plain token leaves out just that provider.
                         if (!entry.isObject()) continue;
                         const QJsonObject o = entry.toObject();
                         const auto id = textOf(o, "id");
                         const auto label = textOf(o, "label");
                         if (!id || !label) {
                             logLine(QStringLiteral("fetchProviders failed: an entry without text id and label"));
                             settle(p, QList<AuthProvider>());
                             return;
                         }
                         // Provider ids go into the start address: only plain tokens are offered.
                         if (network::isPlainToken(*id)) providers.append({*id, *label});
                     }
                     settle(p, providers);
                 });
    return p->future();
}

QString sessionNoticeText(SessionNotice notice) {
    switch (notice) {
    case SessionNotice::None:
        return {};
    case SessionNotice::StoredSessionUnreadable:
        return QStringLiteral("キーリング（パスワードの保管場所）が応答しないため、保存されたアカウントを読み込めませんでした。"
                              "アカウントはそのまま残っています。キーリングが使えるようになってから、もう一度起動してください。");
    case SessionNotice::TokenCannotBeKept:
        return QStringLiteral("キーリング（パスワードの保管場所）が使えないため、サインイン情報を保存できません。"
                              "この端末はまだ登録していません。");
    case SessionNotice::OtherAccountsToken:
        return QStringLiteral(
            "保存されたサインイン情報が別のアカウントのものだったため、使いませんでした。もう一度サインインしてください。");
    case SessionNotice::AccountEnded:
        return QStringLiteral("この端末はアカウントから外されたか、サインインの期限が切れました。"
                              "サインインするまで、この端末のライブラリはどこにも送りません。");
    case SessionNotice::TokenNotConfirmed:
        return QStringLiteral(
            "サービスにつながらないため、保存されたアカウントを確かめられませんでした。次回の起動でもう一度確かめます。");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new notice has no text.
    return {};
}

// Accepts 1 to 4096 characters, each a visible ASCII character. A length of 4097 fails, and so
// does "ab c", because the space is 0x20 and lies just below the range; line breaks fail the same
// way. Tokens from registration, renewal, email sign-in and the browser link are checked here
// before they are used.
bool isAcceptableToken(const QString& token) {
    if (token.isEmpty() || token.size() > 4096) return false;
    for (const QChar c : token)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    return true;
}

} // namespace tavlo::auth
