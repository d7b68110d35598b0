// The account session's repository and notifier against the fake service,
// over a real database file; the secret service stands in as a map that can
// be made unavailable.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_session_notifier.h"
#include "support/fake_service_process.h"
#include "support/log_capture.h"
#include "support/map_token_store.h"

#include <QDirIterator>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::auth;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::LogCapture;
using tavlo::testing::MapTokenStore;

namespace {

// Waits for a future and hands out its result. It works for futures without a result too, as a
// void function may return a void expression.
template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

// Log checks filter by this prefix, so lines written by other parts of the program do not disturb
// the counts.
const QString repoPrefix = QStringLiteral("[AuthRepository] ");

} // namespace

// One fake service process serves all the tests. init() gives each test a new folder, database and
// token store but clears only the faults and the request list of the service, so its accounts
// stay. A test that registers therefore needs an address no other test uses, and one that changes
// the service's state puts it back.
class TestAuthRepository : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<db::AppDatabase> db_;
    MapTokenStore tokens_;
    // The repositories read this clock in milliseconds through a callback, so a test can let
    // minutes pass without waiting. init() does not set it back.
    qint64 now_ = 1'800'000'000'000;
    int hookCalls_ = 0;
    // What the program would do when a call is answered with 401. It is looked up at the moment of
    // the call, so a test can set it after the repository was made.
    std::function<void()> hook_;

    // Each call stands for a new start of the program: the new repository knows only what earlier
    // ones left in the database and the token store.
    std::unique_ptr<AuthRepository> repository() {
        return std::make_unique<AuthRepository>(
            db_.get(), &tokens_,
            [this] {
                ++hookCalls_;
                // hook_ is empty in tests that do not sign out through it, and calling an empty
                // std::function would throw.
                if (hook_) hook_();
            },
            [this] { return now_; });
    }
    QString stored() { return wait(db_->getSetting(QStringLiteral("auth.session"))).value_or(QStringLiteral("<none>")); }
    void store(const QString& text) { wait(db_->setSetting(QStringLiteral("auth.session"), text)); }
    // Points the program at port 1 of this machine, where no service is expected. Requests then
    // end without a reply, which shows up as status 0.
    void offline() { qputenv(config::serviceUrlVariable, "http://127.0.0.1:1"); }
    void online() { qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8()); }
    /// The random state a browser sign-in's start address carries.
    static QString stateOf(const QString& startUrl) {
        return QUrlQuery(QUrl(startUrl)).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }
    /// A registered anonymous session, stored.
    AuthSession registered() {
        auto repo = repository();
        return wait(repo->bootstrap()).value();
    }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        db_ = std::make_unique<db::AppDatabase>(dir_->filePath("stelvan.sqlite"));
        wait(db_->ensureOpen());
        // The store is emptied by assignment, so the object and its address stay the same while
        // token, flags and counters start afresh.
        tokens_ = MapTokenStore();
        hookCalls_ = 0;
        hook_ = {};
        online();
        // A fault left by an earlier test would answer this one's requests, and old requests would
        // spoil the counts.
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.clearRequests());
    }
    // The database is closed and destroyed here, before the next init() replaces the temporary
    // folder that holds its file.
    void cleanup() {
        db_->close();
        db_.reset();
        qunsetenv(config::serviceUrlVariable);
    }

    void sessionJson() {
        const AuthSession s{"u1", "d1", "secret", std::nullopt, "anonymous", false};
        // The text holds every field but the token. That is why fromJson() takes the token as a
        // separate argument.
        QCOMPARE(
            storedSessionText(s),
            QStringLiteral(
                "{\"userUid\":\"u1\",\"deviceUid\":\"d1\",\"email\":null,\"provider\":\"anonymous\",\"emailVerified\":false}"));
        QString error;
        QCOMPARE(AuthSession::fromJson(s.toJson(), "secret", &error), std::optional<AuthSession>(s));
        // Only the two uids are required. A missing provider means anonymous, a missing address
        // none, and a missing emailVerified false.
        const auto defaults = AuthSession::fromJson(QJsonObject{{"userUid", "u"}, {"deviceUid", "d"}}, "t", &error);
        QVERIFY(defaults);
        QCOMPARE(defaults->provider, QStringLiteral("anonymous"));
        QVERIFY(!defaults->emailVerified);
        QVERIFY(!defaults->email);
        // Refused in turn: a missing device, a user uid that is a number, a flag given as text,
        // and an empty token.
        QVERIFY(!AuthSession::fromJson(QJsonObject{{"userUid", "u"}}, "t", &error));
        QVERIFY(!AuthSession::fromJson(QJsonObject{{"userUid", 1}, {"deviceUid", "d"}}, "t", &error));
        QVERIFY(!AuthSession::fromJson(QJsonObject{{"userUid", "u"}, {"deviceUid", "d"}, {"emailVerified", "yes"}}, "t", &error));
        QVERIFY(!AuthSession::fromJson(QJsonObject{{"userUid", "u"}, {"deviceUid", "d"}}, "", &error));
    }

    // An address that is not empty wins over the provider. An empty one counts as none, so the
    // Google row falls back to the provider's label, and a provider without a label of its own
    // gets the general one.
    void displayLabels_data() {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<QString>("label");
        QTest::newRow("email wins") << "google" << std::optional<QString>("a@b.jp") << "a@b.jp";
        QTest::newRow("empty email") << "google" << std::optional<QString>("") << "Google アカウント";
        QTest::newRow("anonymous") << "anonymous" << std::optional<QString>() << "この端末のみ（未登録）";
        QTest::newRow("apple") << "apple" << std::optional<QString>() << "Apple アカウント";
        QTest::newRow("microsoft") << "microsoft" << std::optional<QString>() << "Microsoft アカウント";
        QTest::newRow("line") << "line" << std::optional<QString>() << "LINE アカウント";
        QTest::newRow("facebook") << "facebook" << std::optional<QString>() << "Facebook アカウント";
        QTest::newRow("other") << "paired" << std::optional<QString>() << "アカウント";
    }
    void displayLabels() {
        QFETCH(QString, provider);
        QFETCH(std::optional<QString>, email);
        QFETCH(QString, label);
        QCOMPARE((AuthSession{"u", "d", "t", email, provider, false}).displayLabel(), label);
    }

    void firstStartRegistersTheDevice() {
        auto repo = repository();
        const std::optional<AuthSession> s = wait(repo->bootstrap());
        QVERIFY(s);
        QCOMPARE(s->provider, QStringLiteral("anonymous"));
        QCOMPARE(repo->session(), s);
        const QList<QJsonObject> sent = fake_.requestsTo("/api/auth/device");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value("body").toString(), QStringLiteral("{\"platform\":\"windows\"}"));
        // There is no token yet, so the registration must go out without one.
        QVERIFY(!sent[0].value("headers").toObject().contains("authorization"));
        // The JSON holds no token; the token is in the store.
        QCOMPARE(stored(), storedSessionText(*s));
        QVERIFY(!stored().contains(s->token));
        QCOMPARE(tokens_.token, std::optional<QString>(s->token));
    }

    void firstStartOffline() {
        offline();
        LogCapture log;
        auto repo = repository();
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>());
        // Status 0 means that no reply came at all. Nothing is stored either, so the next start is
        // a first start again.
        QCOMPARE(log.linesStartingWith(repoPrefix), QStringList{repoPrefix + "anonymous bootstrap failed: 0"});
        QCOMPARE(stored(), QStringLiteral("<none>"));
        QVERIFY(!tokens_.token);
    }

    void registrationReplyWithoutTheThreeTexts() {
        // The reply lacks the token, one of the three texts a session needs.
        QVERIFY(fake_.addFault({{"path", "/api/auth/device"}, {"body", "{\"userUid\":\"u\",\"deviceUid\":\"d\"}"}}));
        LogCapture log;
        auto repo = repository();
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>());
        // The log names status 200: the request itself succeeded and only its content was
        // unusable.
        QCOMPARE(log.linesStartingWith(repoPrefix + "anonymous bootstrap failed: 200").size(), 1);
        QCOMPARE(stored(), QStringLiteral("<none>"));
    }

    // A refresh that gets no reply is no verdict on the session, so it is kept as stored. Only a
    // 401 ends it, as another test shows.
    void storedSessionOfflineStays() {
        const AuthSession s = registered();
        offline();
        auto repo = repository();
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>(s));
    }

    // A reply is taken as a whole or not at all. Without a token, or with a field of the wrong
    // type, everything stays as it was: the last row brings "new-4", yet "old" is kept because
    // emailVerified is a text. In an accepted reply, missing and null fields keep their old
    // values.
    void refreshes_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<bool>("verified");
        QTest::newRow("only a token") << QJsonObject{{"token", "new-1"}} << "new-1"
                                      << "email" << std::optional<QString>("a@b.jp") << true;
        QTest::newRow("nulls keep") << QJsonObject{{"token", "new-2"},
                                                   {"email", QJsonValue::Null},
                                                   {"provider", QJsonValue::Null}}
                                    << "new-2"
                                    << "email" << std::optional<QString>("a@b.jp") << true;
        QTest::newRow("all fields")
            << QJsonObject{{"token", "new-3"}, {"email", "c@d.jp"}, {"provider", "google"}, {"emailVerified", false}} << "new-3"
            << "google" << std::optional<QString>("c@d.jp") << false;
        QTest::newRow("no token keeps") << QJsonObject{{"email", "x@y.jp"}} << "old"
                                        << "email" << std::optional<QString>("a@b.jp") << true;
        QTest::newRow("wrong type keeps") << QJsonObject{{"token", "new-4"}, {"emailVerified", "yes"}} << "old"
                                          << "email" << std::optional<QString>("a@b.jp") << true;
    }
    void refreshes() {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, token);
        QFETCH(QString, provider);
        QFETCH(std::optional<QString>, email);
        QFETCH(bool, verified);
        const AuthSession s{"u1", "d1", "old", QStringLiteral("a@b.jp"), "email", true};
        // The session is written directly, its JSON and its token apart, so the start finds
        // exactly the values the rows are compared with.
        store(storedSessionText(s));
        tokens_.token = QStringLiteral("old");
        QVERIFY(fake_.addFault({{"path", "/api/auth/refresh"}, {"body", reply}}));
        auto repo = repository();
        const std::optional<AuthSession> got = wait(repo->bootstrap());
        const QList<QJsonObject> sent = fake_.requestsTo("/api/auth/refresh");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value("headers").toObject().value("authorization").toString(), QStringLiteral("Bearer old"));
        QCOMPARE(sent[0].value("body").toString(), QStringLiteral("{}"));
        QVERIFY(got);
        QCOMPARE(got->token, token);
        QCOMPARE(got->provider, provider);
        QCOMPARE(got->email, email);
        QCOMPARE(got->emailVerified, verified);
        // The token store must follow the session, or the next start would send a token that was
        // already replaced.
        QCOMPARE(tokens_.token, std::optional<QString>(token));
    }

    void refreshAnswered401SignsOut() {
        const AuthSession s = registered();
        QVERIFY(fake_.addFault({{"path", "/api/auth/refresh"}, {"status", 401}, {"body", "{}"}}));
        auto repo = repository();
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>());
        // A sign-out leaves an empty text, not a missing setting.
        QCOMPARE(stored(), QString());
        QVERIFY(!tokens_.token);
        // The start deals with this 401 itself; the hook is for calls made later with the
        // session's token.
        QCOMPARE(hookCalls_, 0);
        Q_UNUSED(s);
    }

    void unusableStoredSessions_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty object") << "{}";
        QTest::newRow("not json") << "session?";
        QTest::newRow("array") << "[]";
        // This text is a usable session by itself. It fails because the token store has nothing to
        // go with it.
        QTest::newRow("no stored token") << "{\"userUid\":\"u\",\"deviceUid\":\"d\"}";
    }
    void unusableStoredSessions() {
        QFETCH(QString, text);
        store(text);
        LogCapture log;
        auto repo = repository();
        const std::optional<AuthSession> s = wait(repo->bootstrap());
        QCOMPARE(log.linesStartingWith(repoPrefix + "load failed: ").size(), 1);
        // A stored session that cannot be used does not block the start: after one log line the
        // device is registered as on a first start.
        QVERIFY(s);
        QCOMPARE(s->provider, QStringLiteral("anonymous"));
        QCOMPARE(fake_.requestsTo("/api/auth/device").size(), 1);
    }

    void legacyClearTokenIsMovedToTheStore() {
        // A real token of the fake, stored whole in clear.
        const AuthSession s = registered();
        // Leaves the clear text in the database as the only place where the token can be found.
        tokens_.token.reset();
        QJsonObject legacy = s.toJson();
        legacy.insert("token", s.token);
        store(QString::fromUtf8(QJsonDocument(legacy).toJson(QJsonDocument::Compact)));
        // Without the service, the same session can only come from the stored text, so moving the
        // token needs no refresh to succeed.
        offline();
        auto repo = repository();
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>(s));
        QVERIFY(!stored().contains("token"));
        QCOMPARE(tokens_.token, std::optional<QString>(s.token));
    }

    void noSecretServiceRegistersNothingAndKeepsNoTokenInClear() {
        tokens_.available = false;
        LogCapture log;
        auto repo = repository();
        // A start that cannot keep a token registers no device.
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>());
        // A device registered now would be lost at the next start, as its token could not be kept,
        // and each start would leave another one at the service.
        QVERIFY(fake_.requestsTo("/api/auth/device").isEmpty());
        QCOMPARE(repo->notice(), SessionNotice::TokenCannotBeKept);
        QCOMPARE(stored(), QStringLiteral("<none>"));
        // A sign-in on the page still works for this run, its token in memory only.
        QCOMPARE(wait(repo->registerWithEmail("nokeyring@example.jp", "password1")), std::optional<QString>());
        const AuthSession s = repo->session().value();
        // The sign-in succeeds although the token could not be stored; it lasts only as long as
        // this repository.
        QVERIFY(repo->tokenInMemoryOnly());
        QCOMPARE(repo->notice(), SessionNotice::None);
        QVERIFY(log.linesStartingWith(repoPrefix + "secure token storage unavailable").size() >= 1);
        // Without the token no JSON is stored either.
        QCOMPARE(stored(), QStringLiteral("<none>"));
        // Closed before the scan, so that the files are read as the program leaves them.
        db_->close();
        // No file of the data folder holds the token.
        for (const QString& root : {dir_->path(), QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))}) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                // Searches the raw bytes of each file, so a copy in a database page or a side file
                // would be found too, and names the file if there is one.
                QVERIFY2(!file.readAll().contains(s.token.toUtf8()), qPrintable(file.fileName()));
            }
        }
        // The same file is opened again, so the next repository sees what this run left.
        db_ = std::make_unique<db::AppDatabase>(dir_->filePath("stelvan.sqlite"));
        // The next run without a secret service registers nothing again.
        auto next = repository();
        QCOMPARE(wait(next->bootstrap()), std::optional<AuthSession>());
        QVERIFY(fake_.requestsTo("/api/auth/device").isEmpty());
    }

    /// The keyring at start: silent (frozen, or locked behind a prompt) or
    /// unavailable, with a stored session or without one.
    void keyringNotAnsweringAtStart_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("withStoredSession");
        QTest::newRow("silent, stored session") << true << true;
        QTest::newRow("unavailable, stored session") << false << true;
        QTest::newRow("silent, nothing stored") << true << false;
        QTest::newRow("unavailable, nothing stored") << false << false;
    }
    // A keyring that does not answer must never be taken for an empty one. With a stored session
    // that mistake would replace the account by a new anonymous device, so both rows with a
    // session check that everything is still there afterwards.
    void keyringNotAnsweringAtStart() {
        QFETCH(bool, silent);
        QFETCH(bool, withStoredSession);
        std::optional<AuthSession> s;
        if (withStoredSession) {
            auto first = repository();
            // The accounts stay at the service from row to row, so the two rows with a session
            // register slow1 and slow2.
            static int account = 0;
            QCOMPARE(wait(first->registerWithEmail(QStringLiteral("slow%1@example.jp").arg(++account), "password1")),
                     std::optional<QString>());
            s = first->session();
        }
        const QString before = stored();
        const std::optional<QString> tokenBefore = tokens_.token;
        const int writesBefore = tokens_.writes;
        // Registering the account above made requests of its own; they must not count as requests
        // of the start under test.
        QVERIFY(fake_.clearRequests());
        if (silent)
            tokens_.silent = true;
        else
            tokens_.available = false;
        LogCapture log;
        auto repo = repository();
        // Keeps the rows with a silent keyring short: the start gives up on it after 400 ms.
        repo->setTokenDeadlineMs(400);
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>());
        // The two notices tell the user different things: an account is there but cannot be read
        // now, or there is none and a new one could not be kept.
        QCOMPARE(repo->notice(), withStoredSession ? SessionNotice::StoredSessionUnreadable : SessionNotice::TokenCannotBeKept);
        // Nothing registered, refreshed or overwritten.
        QVERIFY(fake_.requests().isEmpty());
        QCOMPARE(stored(), before);
        tokens_.answerHeld(); // the frozen keyring wakes up late
        tokens_.available = true;
        // An answer that comes after the deadline must have no effect: neither the token nor the
        // number of writes may change.
        QCOMPARE(tokens_.token, tokenBefore);
        QCOMPARE(tokens_.writes, writesBefore);
        // The failed load is asked for only where a session was stored; without one the log is
        // left open.
        QVERIFY(!log.linesStartingWith(repoPrefix + "load failed").isEmpty() || !withStoredSession);
        // The next start with the keyring back finds the account as it was.
        auto next = repository();
        const std::optional<AuthSession> again = wait(next->bootstrap());
        QVERIFY(again);
        if (withStoredSession) {
            QCOMPARE(again->userUid, s->userUid);
            QCOMPARE(again->email, s->email);
            // The account came back from the store and was not registered anew. In the other case
            // this is a true first start, with exactly one registration.
            QVERIFY(fake_.requestsTo("/api/auth/device").isEmpty());
        } else {
            QCOMPARE(fake_.requestsTo("/api/auth/device").size(), 1);
        }
        QCOMPARE(next->notice(), SessionNotice::None);
    }

    void slowKeyringThatAnswersWithinTheDeadlineSignsIn() {
        auto first = repository();
        QCOMPARE(wait(first->registerWithEmail("slowbutthere@example.jp", "password1")), std::optional<QString>());
        const AuthSession s = first->session().value();
        // Every call of the keyring answers only after a while (a loaded machine).
        tokens_.silent = true;
        // Plays a slow keyring: every 700 ms it answers the calls held so far and then goes silent
        // again, so that the next call is held as well. The start makes more than one call and
        // each has to wait for its own round.
        QTimer pump;
        QObject::connect(&pump, &QTimer::timeout, [this] {
            if (tokens_.hasHeldCalls()) {
                tokens_.answerHeld();
                tokens_.silent = true;
            }
        });
        pump.start(700);
        auto repo = repository();
        // The deadline leaves room for several rounds of the pump, 3000 ms against 700, so being
        // slow must not be taken for being silent.
        repo->setTokenDeadlineMs(3000);
        const std::optional<AuthSession> got = wait(repo->bootstrap());
        pump.stop();
        // Answers whatever is still held, as the pump no longer does.
        tokens_.answerHeld();
        QVERIFY(got);
        QCOMPARE(got->userUid, s.userUid);
        QCOMPARE(repo->notice(), SessionNotice::None);
        QVERIFY(!repo->tokenInMemoryOnly());
        QCOMPARE(tokens_.token, std::optional<QString>(got->token));
        QCOMPARE(stored(), storedSessionText(*got));
        QVERIFY(fake_.requestsTo("/api/auth/device").isEmpty());
    }

    void refreshedJsonIsStoredOnlyAfterTheKeyringTookTheToken() {
        auto first = repository();
        QCOMPARE(wait(first->registerWithEmail("late@example.jp", "password1")), std::optional<QString>());
        const QString before = stored();
        const QString oldToken = *tokens_.token;
        QVERIFY(fake_.addFault(
            {{"path", "/api/auth/refresh"}, {"body", QJsonObject{{"token", "renewed-1"}, {"email", "renamed@example.jp"}}}}));
        // The keyring can still be read but takes no new token, so the refresh succeeds and only
        // the storing fails.
        tokens_.acceptsWrites = false;
        auto repo = repository();
        const std::optional<AuthSession> got = wait(repo->bootstrap());
        // The run goes on with the renewed token; what is stored stays one session.
        QVERIFY(got);
        QCOMPARE(got->token, QStringLiteral("renewed-1"));
        QVERIFY(repo->tokenInMemoryOnly());
        // JSON and token have to belong together. With the new JSON stored, the next start would
        // find the new address beside the old token, so the JSON stays back until the token has
        // been written.
        QCOMPARE(stored(), before);
        QCOMPARE(tokens_.token, std::optional<QString>(oldToken));
    }

    /// The token read at start names another account when it is refreshed:
    /// refused, whether it came from the folder's own entry or the shared one.
    void refreshNamingAnotherAccountIsRefused_data() {
        QTest::addColumn<bool>("shared");
        QTest::newRow("own entry") << false;
        QTest::newRow("shared entry of earlier versions") << true;
    }
    void refreshNamingAnotherAccountIsRefused() {
        QFETCH(bool, shared);
        // Folder A's account, and B's token in the keyring (another folder signed in with B).
        auto a = repository();
        QCOMPARE(wait(a->registerWithEmail(QStringLiteral("a-%1@example.jp").arg(int(shared)), "password1")),
                 std::optional<QString>());
        const QString storedA = stored();
        // Registers B by a direct call to the service, so that this folder's database and token
        // store do not learn of it. Only its token is taken over.
        const auto [status, body] =
            fake_.call("POST", "/api/auth/email/register",
                       {{"email", QStringLiteral("b-%1@example.jp").arg(int(shared))}, {"password", "password1"}});
        QCOMPARE(status, 200);
        const QString tokenB = QJsonDocument::fromJson(body).object().value("token").toString();
        // A's own token goes first, so the start can find only B's token, in the entry the row
        // names.
        tokens_.token.reset();
        (shared ? tokens_.shared : tokens_.token) = tokenB;
        LogCapture log;
        auto repo = repository();
        QCOMPARE(wait(repo->bootstrap()), std::optional<AuthSession>());
        QCOMPARE(repo->notice(), SessionNotice::OtherAccountsToken);
        QCOMPARE(log.linesStartingWith(repoPrefix + "token refresh refused").size(), 1);
        // A's stored session is untouched by the refusal. Signing in to A again remains possible,
        // and no new device takes its place.
        QCOMPARE(stored(), storedA);
        QVERIFY(fake_.requestsTo("/api/auth/device").isEmpty());
        // The renewed token of B went back where it was read: B's folder keeps working.
        const std::optional<QString> back = shared ? tokens_.shared : tokens_.token;
        // The refresh replaced B's token at the service. Had the new one been thrown away with the
        // refusal, B's folder would be left with the old one.
        QVERIFY(back && *back != tokenB);
        QCOMPARE(fake_.call("GET", "/api/auth/me", {}, back->toUtf8()).first, 200);
        // In the shared case the folder's own entry stays empty: a token that belongs to another
        // account is not moved into it.
        if (shared) QVERIFY(!tokens_.token);
    }

    void sharedEntryTokenIsMovedToTheFolderOnceConfirmed() {
        auto first = repository();
        QCOMPARE(wait(first->registerWithEmail("move@example.jp", "password1")), std::optional<QString>());
        const AuthSession s = first->session().value();
        // As an earlier version left it: the token in the shared entry only.
        tokens_.shared = tokens_.token;
        // With its own entry empty, the folder has to fall back on the shared one.
        tokens_.token.reset();
        offline();
        auto unconfirmed = repository();
        QCOMPARE(wait(unconfirmed->bootstrap()), std::optional<AuthSession>());
        // Offline nobody can say whose token the shared entry holds. It is neither used nor moved,
        // unlike a token from the folder's own entry, which keeps its session offline.
        QCOMPARE(unconfirmed->notice(), SessionNotice::TokenNotConfirmed);
        QVERIFY(!tokens_.token);
        online();
        auto repo = repository();
        const std::optional<AuthSession> got = wait(repo->bootstrap());
        QVERIFY(got);
        QCOMPARE(got->userUid, s.userUid);
        // The refresh named the account of the stored JSON, so the token now belongs to this
        // folder and is written to its own entry.
        QCOMPARE(tokens_.token, std::optional<QString>(got->token));
        QCOMPARE(stored(), storedSessionText(*got));
    }

    /// How the account's session ended: the refresh at start answered 401
    /// (the device was removed), or a call of the run did (the expiry hook).
    void endedSessionHoldsUntilTheUserSignsIn_data() {
        QTest::addColumn<bool>("duringTheRun");
        QTest::newRow("401 on the refresh at start") << false;
        QTest::newRow("401 on a call of the run") << true;
    }
    void endedSessionHoldsUntilTheUserSignsIn() {
        QFETCH(bool, duringTheRun);
        const QString email = QStringLiteral("ended%1@example.jp").arg(int(duringTheRun));
        std::optional<AuthSession> account;
        {
            auto first = repository();
            QCOMPARE(wait(first->registerWithEmail(email, "password1")), std::optional<QString>());
            account = first->session();
        }
        // Removes the device with the account's own token. From here on the service answers that
        // token with 401.
        QVERIFY(fake_.call("POST", "/api/devices/" + account->deviceUid + "/revoke", {}, tokens_.token->toUtf8()).first == 200);
        {
            auto repo = repository();
            AuthSessionNotifier notifier(repo.get());
            hook_ = [&notifier] { notifier.handleSessionExpired(); };
            // A 503 on the refresh does not end the session, so the start still comes up signed in
            // and the 401 is first met by the later call.
            if (duringTheRun) QVERIFY(fake_.addFault({{"path", "/api/auth/refresh"}, {"status", 503}, {"body", "{}"}}));
            wait(notifier.bootstrap());
            if (duringTheRun) {
                QVERIFY(notifier.signedIn());
                auto api = repo->apiWithToken();
                QCOMPARE(wait(api->getJson(fake_.url("/api/sync/version"))).statusCode, 401);
                // The hook starts the sign-out and nobody holds its future, so the test has to
                // wait until the stored session is emptied.
                QTRY_COMPARE(stored(), QString());
            }
            QVERIFY(!notifier.hasSession());
            QCOMPARE(repo->notice(), SessionNotice::AccountEnded);
            QVERIFY(!notifier.sessionNotice().isEmpty());
        }
        // The hook refers to a notifier that ended with the block above, so it must not be called
        // any more.
        hook_ = {};
        // The ended account is remembered in the database. This is what lets the next start tell
        // an ended session from a first start.
        QCOMPARE(wait(db_->getSetting("auth.endedAccount")), std::optional<QString>(account->userUid));
        // The next start registers a device session, but hands it to nobody.
        QVERIFY(fake_.clearRequests());
        auto next = repository();
        QCOMPARE(wait(next->bootstrap()), std::optional<AuthSession>());
        QCOMPARE(fake_.requestsTo("/api/auth/device").size(), 1);
        QVERIFY(!next->session());
        QCOMPARE(next->notice(), SessionNotice::AccountEnded);
        auto api = next->apiWithToken();
        wait(api->getJson(fake_.url("/api/sync/version")));
        // The device session is registered but not used: a request sent while the user has not
        // decided carries no token.
        QVERIFY(!fake_.requestsTo("/api/sync/version").last().value("headers").toObject().contains("authorization"));
        // The start after that keeps waiting (no second registration) ...
        auto again = repository();
        QCOMPARE(wait(again->bootstrap()), std::optional<AuthSession>());
        // Still the one registration of the start before, as the requests were cleared only ahead
        // of that one.
        QCOMPARE(fake_.requestsTo("/api/auth/device").size(), 1);
        // ... until the user signs in to an account on the sign-in page.
        QCOMPARE(wait(again->signInWithEmail(email, "password1")), std::optional<QString>());
        QCOMPARE(again->session()->userUid, account->userUid);
        QCOMPARE(again->notice(), SessionNotice::None);
        // Signing in lifts the hold. A missing setting and an empty one mean the same here.
        QCOMPARE(wait(db_->getSetting("auth.endedAccount")).value_or(QString()), QString());
        auto signedIn = repository();
        const std::optional<AuthSession> back = wait(signedIn->bootstrap());
        QVERIFY(back && back->isSignedIn());
        QCOMPARE(signedIn->notice(), SessionNotice::None);
    }

    /// Signing in again after the account's session ended by a 401 (its
    /// token expired; the device is still the account's) names the device
    /// the account knows, in the same run and at a later start, so the
    /// account keeps listing this computer once.
    void signingInAgainAfter401NamesTheSameDevice_data() {
        QTest::addColumn<bool>("afterRestart");
        QTest::addColumn<bool>("byBrowser");
        QTest::newRow("e-mail, same run") << false << false;
        QTest::newRow("e-mail, next start") << true << false;
        QTest::newRow("browser, same run") << false << true;
        QTest::newRow("browser, next start") << true << true;
    }
    void signingInAgainAfter401NamesTheSameDevice() {
        QFETCH(bool, afterRestart);
        QFETCH(bool, byBrowser);
        const QString email = QStringLiteral("again%1%2@example.jp").arg(int(afterRestart)).arg(int(byBrowser));
        // Sets who the fake's browser sign-in will be, so that both ways of signing in lead to the
        // row's own address.
        QVERIFY(fake_.setState({{"oauthIdentity", QJsonObject{{"email", email}}}}));
        // Brings both ways to one yes or no: the browser way answers true on success, the e-mail
        // way answers with no error text.
        auto signIn = [&](AuthRepository* repo) {
            if (byBrowser) return wait(repo->adoptOAuthResult(fake_.browserSignIn(repo->oauthStartUrl("google").value())));
            return wait(repo->signInWithEmail(email, "password1")) == std::nullopt;
        };
        auto first = repository();
        AuthSessionNotifier notifier(first.get());
        hook_ = [&notifier] { notifier.handleSessionExpired(); };
        wait(notifier.bootstrap());
        if (byBrowser)
            QVERIFY(signIn(first.get()));
        else
            QCOMPARE(wait(first->registerWithEmail(email, "password1")), std::optional<QString>());
        // The user and the device of this first sign-in are what the second one is measured
        // against.
        const AuthSession account = first->session().value();
        QVERIFY(account.isSignedIn());
        // The token expires at the service: the next call gets a 401.
        QJsonObject tokens = fake_.state().value("tokens").toObject();
        QVERIFY(tokens.contains(account.token));
        tokens.remove(account.token);
        QVERIFY(fake_.setState({{"tokens", tokens}}));
        auto api = first->apiWithToken();
        QCOMPARE(wait(api->getJson(fake_.url("/api/sync/version"))).statusCode, 401);
        QTRY_VERIFY(!notifier.hasSession());
        hook_ = {};

        // Declared outside the block because the plain pointer below may refer to it until the end
        // of the test.
        std::unique_ptr<AuthRepository> later;
        AuthRepository* again = first.get();
        if (afterRestart) {
            later = repository();
            QCOMPARE(wait(later->bootstrap()), std::optional<AuthSession>()); // held until the user signs in
            again = later.get();
        }
        // The checks below take the last request to an address, which must come from the second
        // sign-in and not from the first.
        QVERIFY(fake_.clearRequests());
        QVERIFY(signIn(again));
        QCOMPARE(again->session()->userUid, account.userUid);
        QCOMPARE(again->session()->deviceUid, account.deviceUid);
        // The device travels differently: the browser way puts it in the query of the start
        // address, the e-mail way in the body of the login.
        if (byBrowser) {
            const QString start = fake_.requestsTo("/api/auth/oauth/google/start").last().value("query").toString();
            QCOMPARE(QUrlQuery(start).queryItemValue("deviceUid"), account.deviceUid);
        } else {
            const QJsonObject body = QJsonDocument::fromJson(
                                         fake_.requestsTo("/api/auth/email/login").last().value("body").toString().toUtf8())
                                         .object();
            QCOMPARE(body.value("deviceUid").toString(), account.deviceUid);
        }
        const auto [status, me] = fake_.call("GET", "/api/auth/me", {}, again->session()->token.toUtf8());
        QCOMPARE(status, 200);
        const QJsonArray devices = QJsonDocument::fromJson(me).object().value("devices").toArray();
        // Had the sign-in named no device, or a new one, the account would now list two.
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().toObject().value("deviceUid").toString(), account.deviceUid);
        // Signed in again: the next sign-out remembers whatever device it has then.
        QCOMPARE(wait(db_->getSetting("auth.endedDevice")).value_or(QString()), QString());
        // The service is shared with the later tests, so its identity is taken back.
        QVERIFY(fake_.setState({{"oauthIdentity", QJsonValue::Null}}));
    }

    void emailLoginBodies() {
        auto none = repository();
        // This repository was never started and has no session, so the body holds neither an
        // anonymous user nor a device. The result is not looked at: only what was sent counts.
        wait(none->signInWithEmail("a@b.jp", "pw"));
        QJsonObject body =
            QJsonDocument::fromJson(fake_.requestsTo("/api/auth/email/login").last().value("body").toString().toUtf8()).object();
        QCOMPARE(body, (QJsonObject{{"email", "a@b.jp"}, {"password", "pw"}, {"platform", "windows"}}));
        QVERIFY(!fake_.requestsTo("/api/auth/email/login").last().value("headers").toObject().contains("authorization"));

        auto anon = repository();
        const AuthSession s = wait(anon->bootstrap()).value();
        wait(anon->signInWithEmail("a@b.jp", "pw"));
        body =
            QJsonDocument::fromJson(fake_.requestsTo("/api/auth/email/login").last().value("body").toString().toUtf8()).object();
        // An anonymous session is named in the body, so that the service can connect it with the
        // account. Its token is still not sent.
        QCOMPARE(body.value("anonymousUid").toString(), s.userUid);
        QCOMPARE(body.value("deviceUid").toString(), s.deviceUid);
        QVERIFY(!fake_.requestsTo("/api/auth/email/login").last().value("headers").toObject().contains("authorization"));
    }

    // The service's own text is shown only if it is a text. Any other failed status gives the
    // general text with the number, 0 for a dropped connection. A 200 whose body is no usable
    // session is reported as unreadable, not as a failed connection.
    void emailFailureTexts_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("401 with error") << QJsonObject{{"status", 401}, {"body", "{\"error\":\"違います\"}"}} << "違います";
        QTest::newRow("401 error not text") << QJsonObject{{"status", 401}, {"body", "{\"error\":3}"}}
                                            << "通信に失敗しました (401)";
        QTest::newRow("500 html") << QJsonObject{{"status", 500}, {"contentType", "text/html"}, {"body", "<h1>x</h1>"}}
                                  << "通信に失敗しました (500)";
        QTest::newRow("200 empty") << QJsonObject{{"body", ""}} << "応答を解釈できませんでした";
        QTest::newRow("200 without token") << QJsonObject{{"body", "{\"userUid\":\"u\",\"deviceUid\":\"d\"}"}}
                                           << "応答を解釈できませんでした";
        QTest::newRow("dropped") << QJsonObject{{"drop", true}} << "通信に失敗しました (0)";
    }
    void emailFailureTexts() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, text);
        fault.insert("path", "/api/auth/email/login");
        QVERIFY(fake_.addFault(fault));
        auto repo = repository();
        QCOMPARE(wait(repo->signInWithEmail("a@b.jp", "pw")), std::optional<QString>(text));
        // A failed sign-in leaves no half-made session, neither in memory nor in the database.
        QVERIFY(!repo->session());
        QCOMPARE(stored(), QStringLiteral("<none>"));
    }

    void registrationAndMeThroughTheFake() {
        auto repo = repository();
        AuthSessionNotifier notifier(repo.get());
        wait(notifier.bootstrap());
        // The start has registered an anonymous session, but that does not count as signed in.
        QVERIFY(!notifier.signedIn());
        QCOMPARE(wait(notifier.registerWithEmail("yuki@example.jp", "password1")), std::optional<QString>());
        QVERIFY(notifier.signedIn());
        QCOMPARE(notifier.email(), QStringLiteral("yuki@example.jp"));
        QCOMPARE(notifier.state()->provider, QStringLiteral("email"));
        QVERIFY(!notifier.emailVerified());
        // The registration is followed by one request for the account's details; the start before
        // it made none.
        QCOMPARE(fake_.requestsTo("/api/auth/me").size(), 1);
        // A second registration of the address is refused with the service's text.
        auto other = repository();
        QCOMPARE(wait(other->registerWithEmail("yuki@example.jp", "password1")),
                 std::optional<QString>(QStringLiteral("このメールアドレスは登録済みです")));
        // The refused registration does not stand in the way of a sign-in with the same
        // repository.
        QCOMPARE(wait(other->signInWithEmail("yuki@example.jp", "password1")), std::optional<QString>());
        QCOMPARE(wait(other->signInWithEmail("yuki@example.jp", "wrong")),
                 std::optional<QString>(QStringLiteral("メールアドレスまたはパスワードが違います")));
        QVERIFY(wait(notifier.resendVerificationEmail()));
    }

    // This reply is taken as the full truth about the account: a missing address means there is
    // none. In a refresh reply the same gap would keep the old address.
    void meWithoutEmailClearsIt() {
        auto repo = repository();
        QCOMPARE(wait(repo->registerWithEmail("aoi@example.jp", "password1")), std::optional<QString>());
        QCOMPARE(repo->session()->email, std::optional<QString>("aoi@example.jp"));
        QVERIFY(fake_.addFault({{"path", "/api/auth/me"}, {"body", "{\"provider\":\"email\",\"emailVerified\":true}"}}));
        wait(repo->refreshMe());
        QCOMPARE(repo->session()->email, std::optional<QString>());
        QVERIFY(repo->session()->emailVerified);
        QVERIFY(stored().contains("\"email\":null"));
    }

    void browserSignIn() {
        auto repo = repository();
        const AuthSession anon = wait(repo->bootstrap()).value();
        const QString fields = QStringLiteral("tavlo://auth?token=tok-A1&userUid=user-1&deviceUid=") + anon.deviceUid;
        // No attempt is pending, so there is no state the link could match.
        QVERIFY(!wait(repo->adoptOAuthResult(fields + "&state=0123"))); // no provider pressed yet
        const std::optional<QString> start = repo->oauthStartUrl("google");
        QVERIFY(start);
        QVERIFY(start->contains("anonymousUid=" + anon.userUid));
        QVERIFY(start->contains("deviceUid=" + anon.deviceUid));
        // A complete link: the start address's state comes back, and the device is the one the
        // attempt was made for.
        const QString link = fields + "&state=" + stateOf(*start);
        QVERIFY(fake_.addFault({{"path", "/api/auth/me"}, {"body", "{\"provider\":\"google\",\"email\":\"g@example.jp\"}"}}));
        QVERIFY(wait(repo->adoptOAuthResult(link)));
        QCOMPARE(repo->session()->token, QStringLiteral("tok-A1"));
        QCOMPARE(repo->session()->provider, QStringLiteral("google"));
        // The request for the account's details already goes out with the token from the link, not
        // with the anonymous one.
        QCOMPARE(fake_.requestsTo("/api/auth/me").last().value("headers").toObject().value("authorization").toString(),
                 QStringLiteral("Bearer tok-A1"));
        // A state is used up by its first success, so opening the same link again does nothing.
        QVERIFY(!wait(repo->adoptOAuthResult(link))); // only once
        // A signed-in session sends no anonymousUid.
        const std::optional<QString> again = repo->oauthStartUrl("google");
        QVERIFY(!again->contains("anonymousUid"));
        QVERIFY(stateOf(*again) != stateOf(*start)); // every attempt its own
        // Moves the clock on by 11 × 60 × 1000 = 660,000 ms. The next link has the right state and
        // the right device, so only the age of the attempt can refuse it.
        now_ += 11 * 60 * 1000;
        QVERIFY(!wait(repo->adoptOAuthResult(QStringLiteral("tavlo://auth?token=tok-B&userUid=user-2&deviceUid=") +
                                             anon.deviceUid + "&state=" + stateOf(*again))));
        QCOMPARE(repo->session()->token, QStringLiteral("tok-A1"));
        // A slash in the provider would change the path of the start address, so no address is
        // made.
        QVERIFY(!repo->oauthStartUrl("bad/provider"));
    }

    /// Links that do not belong to the sign-in this device started.
    void browserResultOfAnotherSignIn_data() {
        QTest::addColumn<QString>("stateGiven"); // "ours", "earlier", "none" or a text
        QTest::addColumn<QString>("deviceGiven"); // "ours" or a text
        QTest::addColumn<QString>("why");
        QTest::newRow("without state") << "none" << "ours" << "does not bring back the state";
        QTest::newRow("another state") << "0123456789abcdef0123456789abcdef" << "ours" << "does not bring back the state";
        QTest::newRow("the earlier attempt's state") << "earlier" << "ours" << "does not bring back the state";
        QTest::newRow("our state, another device") << "ours" << "dev-of-someone-else" << "names another device";
    }
    void browserResultOfAnotherSignIn() {
        QFETCH(QString, stateGiven);
        QFETCH(QString, deviceGiven);
        QFETCH(QString, why);
        LogCapture log;
        auto repo = repository();
        const AuthSession anon = wait(repo->bootstrap()).value();
        // Two attempts in a row: the second replaces the first, whose state is then as useless as
        // any other text.
        const QString earlier = stateOf(repo->oauthStartUrl("google").value());
        const QString ours = stateOf(repo->oauthStartUrl("google").value());
        QString link = QStringLiteral("tavlo://auth?token=tok-X&userUid=user-x&deviceUid=") +
                       (deviceGiven == "ours" ? anon.deviceUid : deviceGiven);
        if (stateGiven == "ours")
            link += "&state=" + ours;
        else if (stateGiven == "earlier")
            link += "&state=" + earlier;
        else if (stateGiven != "none")
            link += "&state=" + stateGiven;
        QVERIFY(!wait(repo->adoptOAuthResult(link)));
        // The refused link must leave the running session and its stored token alone.
        QCOMPARE(repo->session(), std::optional<AuthSession>(anon));
        QCOMPARE(tokens_.token, std::optional<QString>(anon.token));
        const QStringList refused = log.linesStartingWith(repoPrefix + "browser sign-in refused: ");
        QCOMPARE(refused.size(), 1);
        QVERIFY2(refused.first().contains(why), qPrintable(refused.first()));
        // The reason is logged, but never the token the link carried.
        for (const QString& line : log.lines())
            QVERIFY(!line.contains("tok-X"));
    }

    /// The whole round through the service's start address, with a service
    /// that echoes the state and with one that does not (its contract does
    /// not promise it): without the state the result is refused.
    void browserSignInThroughTheService_data() {
        QTest::addColumn<bool>("echoed");
        QTest::newRow("state echoed") << true;
        QTest::newRow("state not echoed") << false;
    }
    void browserSignInThroughTheService() {
        QFETCH(bool, echoed);
        QVERIFY(fake_.setBehaviour({{"oauthStateNotEchoed", !echoed}}));
        LogCapture log;
        auto repo = repository();
        const AuthSession anon = wait(repo->bootstrap()).value();
        const QString link = fake_.browserSignIn(repo->oauthStartUrl("google").value());
        // Set back at once, before any check can end the test, because the later tests use the
        // same service.
        QVERIFY(fake_.setBehaviour({{"oauthStateNotEchoed", false}}));
        QVERIFY2(link.startsWith("tavlo://auth?"), qPrintable(link));
        QCOMPARE(link.contains("state="), echoed);
        // A service that does not return the state cannot complete a sign-in: the result looks
        // just like a link from somewhere else.
        QCOMPARE(wait(repo->adoptOAuthResult(link)), echoed);
        QCOMPARE(log.linesStartingWith(repoPrefix + "browser sign-in refused: ").size(), echoed ? 0 : 1);
        if (!echoed) {
            QCOMPARE(repo->session(), std::optional<AuthSession>(anon));
            return;
        }
        QCOMPARE(repo->session()->provider, QStringLiteral("google"));
        QCOMPARE(repo->session()->deviceUid, anon.deviceUid);
        // The account lists this computer once: the device it already was.
        const auto [status, me] = fake_.call("GET", "/api/auth/me", {}, repo->session()->token.toUtf8());
        QCOMPARE(status, 200);
        const QJsonArray devices = QJsonDocument::fromJson(me).object().value("devices").toArray();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().toObject().value("deviceUid").toString(), anon.deviceUid);
    }

    // The percent signs are decoded before the check: a%2Fb becomes a/b and a%20b contains a
    // space. The long token has 4097 characters.
    void browserSignInFields_data() {
        QTest::addColumn<QString>("link");
        QTest::newRow("user not a plain token") << "tavlo://auth?token=t&userUid=a%2Fb&deviceUid=d";
        QTest::newRow("device not a plain token") << "tavlo://auth?token=t&userUid=u&deviceUid=..";
        QTest::newRow("token with a space") << "tavlo://auth?token=a%20b&userUid=u&deviceUid=d";
        QTest::newRow("token too long") << "tavlo://auth?token=" + QString(4097, 'a') + "&userUid=u&deviceUid=d";
        QTest::newRow("missing token") << "tavlo://auth?userUid=u&deviceUid=d";
    }
    void browserSignInFields() {
        QFETCH(QString, link);
        LogCapture log;
        auto repo = repository();
        // Each link gets the valid state of a fresh attempt, so it is the bad field that refuses
        // it and not the state.
        QVERIFY(!wait(repo->adoptOAuthResult(link + "&state=" + stateOf(repo->oauthStartUrl("google").value()))));
        QVERIFY(!repo->session());
        // The link holds the token, so no log line may quote it, not even to explain the refusal.
        for (const QString& line : log.lines())
            QVERIFY(!line.contains("tavlo://"));
    }

    void burstOf401sSignsOutOnce() {
        auto repo = repository();
        AuthSessionNotifier notifier(repo.get());
        hook_ = [&notifier] { notifier.handleSessionExpired(); };
        wait(notifier.bootstrap());
        QVERIFY(notifier.hasSession());
        QSignalSpy changes(&notifier, &AuthSessionNotifier::stateChanged);
        QVERIFY(fake_.addFault({{"path", "/api/sync/version"}, {"status", 401}, {"body", "{}"}}));
        // The clients are kept until all the replies are in, as each request belongs to its
        // client. The vector of pointers also leaves them in place while it grows.
        std::vector<std::unique_ptr<network::TavloApiClient>> clients;
        std::vector<QFuture<network::TavloResponse>> replies;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(repo->apiWithToken());
            replies.push_back(clients.back()->getJson(fake_.url("/api/sync/version")));
        }
        for (auto& r : replies)
            QCOMPARE(wait(r).statusCode, 401);
        // The repository does not filter; it is the notifier that must turn three calls into one
        // sign-out.
        QCOMPARE(hookCalls_, 3); // every 401 calls the hook
        // The token is erased some time after the replies, so this waits for it. One erase and one
        // change of state show that the second and third calls found the sign-out already under
        // way.
        QTRY_COMPARE(tokens_.erases, 1);
        QCOMPARE(changes.count(), 1);
        QVERIFY(!notifier.hasSession());
        QCOMPARE(stored(), QString());
    }

    void fakeKeepsItsModelInItsStateFile() {
        QTemporaryDir stateDir;
        const QString file = stateDir.filePath("state.json");
        QString token;
        {
            FakeServiceProcess first;
            QVERIFY(first.start({"--state", file}));
            const auto [status, body] = first.call("POST", "/api/auth/device", {{"platform", "windows"}});
            QCOMPARE(status, 200);
            token = QJsonDocument::fromJson(body).object().value("token").toString();
            QVERIFY(!token.isEmpty());
            QCOMPARE(
                first.call("POST", "/api/auth/email/register", {{"email", "keep@example.jp"}, {"password", "password1"}}).first,
                200);
        }
        FakeServiceProcess again;
        QVERIFY(again.start({"--state", file}));
        // The token from before the restart is still accepted.
        QCOMPARE(again.call("GET", "/api/auth/me", {}, token.toUtf8()).first, 200);
        QCOMPARE(again.call("POST", "/api/auth/email/login", {{"email", "keep@example.jp"}, {"password", "password1"}}).first,
                 200);
        // Without the file the model starts empty.
        FakeServiceProcess memory;
        QVERIFY(memory.start());
        // The same token is unknown to a service without the file, so the success above did come
        // from the file.
        QCOMPARE(memory.call("GET", "/api/auth/me", {}, token.toUtf8()).first, 401);
        // Passwords are kept only as salted hashes.
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray kept = stored.readAll();
        // Finding the address shows that the account really is in the file; without that, the
        // missing password would prove nothing.
        QVERIFY(kept.contains("keep@example.jp"));
        QVERIFY(!kept.contains("password1"));
    }

    void passwordResetAndProviders() {
        auto repo = repository();
        QVERIFY(wait(repo->requestPasswordReset("a@b.jp")));
        // An address without an @ is answered with false.
        QVERIFY(!wait(repo->requestPasswordReset("no-at")));
        QCOMPARE(wait(repo->fetchProviders()), (QList<AuthProvider>{{"google", "Google"}, {"apple", "Apple"}}));
        // Of the three entries one is good: "x/y" is no plain id and 3 is no object. Bad entries
        // are left out one by one and do not spoil the list.
        QVERIFY(fake_.setState({{"providers", QJsonArray{QJsonObject{{"id", "line"}, {"label", "LINE"}},
                                                         QJsonObject{{"id", "x/y"}, {"label", "Bad"}}, QJsonValue(3)}}}));
        QCOMPARE(wait(repo->fetchProviders()), (QList<AuthProvider>{{"line", "LINE"}}));
        LogCapture log;
        // Here the list itself is a text, so nothing can be saved from it: the result is empty and
        // the failure is logged once.
        QVERIFY(fake_.addFault({{"path", "/api/auth/providers"}, {"body", "{\"providers\":\"google\"}"}}));
        QCOMPARE(wait(repo->fetchProviders()), QList<AuthProvider>());
        QCOMPARE(log.linesStartingWith(repoPrefix + "fetchProviders failed: ").size(), 1);
        // Takes the changed providers back, since the service goes on serving the other tests.
        QVERIFY(fake_.setState({{"providers", QJsonValue::Null}}));
    }
};

// Network replies and timers need an event loop, but nothing here opens a window.
QTEST_GUILESS_MAIN(TestAuthRepository)
#include "tst_auth_repository.moc"
