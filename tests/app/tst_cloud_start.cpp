// The start-up's cloud side over the program's own account session against
// the fake service: the device registers at a first start and the router
// then leads to the sign-in page; a stored signed-in session is refreshed
// and stays; a refresh answered 401 signs out; a registration reply without
// its three texts still lets the start go on to the sync hooks; the expiry
// hook ends the session once for a burst of calls; a browser sign-in link
// leads to the library with "サインインしました".

#include "app/account_cloud_services.h"
#include "app/stelvan_app.h"
#include "fake_window.h"

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "fake_service_process.h"
#include "features/auth/auth_repository.h"
#include "features/sync/sync_engine.h"
#include "features/sync/sync_push_service.h"
#include "features/sync/upload_service.h"
#include "log_capture.h"
#include "map_token_store.h"
#include "seed_session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo;
using tavlo::testing::FakeServiceProcess;

namespace {

// Takes the future by value and moves it on, so a temporary can be passed straight in; the result
// is the future's value.
template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

/// The program's cloud side, counting the sync engine's hook connections.
class CountingCloud : public AccountCloudServices {
public:
    using AccountCloudServices::AccountCloudServices;
    int hookConnections = 0;
    // Counts first and then forwards, so the real hooks are still connected and a test can check
    // that start-up got this far exactly once.
    void connectSyncHooks() override {
        ++hookConnections;
        AccountCloudServices::connectSyncHooks();
    }
};

/// One start-up's graph over a fresh database, its account side real; or,
/// for a later start, over the folder and keyring of an earlier one.
struct Harness {
    // Declaration order matters from here on: members are built top to bottom and destroyed bottom
    // to top, so the temporary folder exists before the database opens in it and is removed only
    // after the database object is gone.
    QTemporaryDir dir;
    QString folder;
    db::AppDatabase db;
    settings::SettingsRepository settings{&db};
    settings::UiSettings ui;
    FakeWindow window;
    testing::MapTokenStore ownTokens;
    // Refers to ownTokens or to a keyring passed in by the test. A passed keyring must outlive the
    // harness, which is how a token survives from one start to the next.
    testing::MapTokenStore& tokens;
    AppHooks hooks;
    // The lambda looks the hook up when it is called, not when the repository is built, because
    // the hook is filled in only later, during the start.
    auth::AuthRepository repository{&db, &tokens, [this] { AppHooks::call(hooks.sessionExpiredHook); }};
    auth::AuthSessionNotifier session{&repository};
    LibraryRepair repair{&db};
    CountingCloud cloud{&repair, &session};
    // Tests set this before start() to act as if a profile had been chosen earlier; without it a
    // signed-in start ends at "/profiles".
    std::optional<qint64> activeProfile;
    bool authReady = false;
    // The inputs are gathered afresh on each evaluation, so the router holds no copy of the
    // session. Without a session the anonymous input is false, because s is tested before it is
    // dereferenced. Changing authReady or activeProfile does not by itself make the router look
    // again.
    Router router{[this] {
        const auto s = session.state();
        return RedirectInputs{authReady, s.has_value(), s && s->isAnonymous(), activeProfile.has_value()};
    }};
    std::unique_ptr<StelvanApp> app;
    // The sync side, as the composition root wires it (built on demand).
    std::unique_ptr<sync::SyncPushService> push;
    std::unique_ptr<sync::UploadService> uploads;
    std::unique_ptr<sync::SyncEngine> engine;

    // Optional, and called before start() by the tests that need syncing. The engine and the cloud
    // receive raw pointers while the harness keeps ownership, so uploads has to be made before the
    // engine that uses it.
    void withSync() {
        push = std::make_unique<sync::SyncPushService>(&db, &session);
        uploads = std::make_unique<sync::UploadService>(&repository, &db, folder);
        engine = std::make_unique<sync::SyncEngine>(&repository, &db, uploads.get(), folder + QStringLiteral("/media"));
        cloud.setSync({engine.get(), push.get(), nullptr});
    }

    // With no arguments this is a first start in its own folder with an empty keyring. With an
    // earlier folder and keyring it opens the same database file again, so the earlier harness
    // should be destroyed first, as the inner scopes in the tests do.
    explicit Harness(const QString& earlierFolder = {}, testing::MapTokenStore* keyring = nullptr)
        : folder(earlierFolder.isEmpty() ? dir.path() : earlierFolder), db(folder + QStringLiteral("/stelvan.sqlite")),
          tokens(keyring ? *keyring : ownTokens) {
        // Opened here rather than in start(), because tests seed a session into the database
        // before starting.
        wait(db.ensureOpen());
        // This connection is what moves the router to "/sign-in" when a session ends while the
        // program runs.
        QObject::connect(&session, &auth::AuthSessionNotifier::stateChanged, &router, &Router::refresh);
    }
    // Users go before what they use: the app holds pointers to nearly all other members, and the
    // engine points at uploads. The database is closed last, once none of them can still ask for
    // it.
    ~Harness() {
        app.reset();
        engine.reset();
        uploads.reset();
        push.reset();
        db.close();
    }
    // Returns false if the bootstrap does not finish within 20 seconds. Call it after seeding,
    // withSync() and setting activeProfile, since the start acts on all of them.
    bool start() {
        StelvanAppDeps d;
        d.database = &db;
        d.settings = &settings;
        d.uiSettings = &ui;
        d.window = &window;
        d.router = &router;
        d.hooks = &hooks;
        d.setActiveProfile = [this](std::optional<qint64> id) { activeProfile = id; };
        // authReady is a plain bool with no change signal, so the router has to be told to
        // evaluate its redirect again.
        d.setAuthReady = [this] {
            authReady = true;
            router.refresh();
        };
        d.cloud = &cloud;
        d.runCloudStart = true;
        d.timings.revealWaitMs = 300;
        app = std::make_unique<StelvanApp>(std::move(d));
        // The spy's wait() counts only signals that arrive while it is waiting, so this relies on
        // the bootstrap finishing from the event loop and not inside app->start().
        QSignalSpy done(app.get(), &StelvanApp::bootstrapFinished);
        app->start();
        return done.wait(20000);
    }
    QString stored() { return wait(db.getSetting(QStringLiteral("auth.session"))).value_or(QStringLiteral("<none>")); }
};

} // namespace

// One fake service process serves all the tests, while each test builds its own harnesses.
// Accounts registered with the service therefore outlive a test, and each test uses its own e-mail
// address except where it returns to the same account on purpose.
class TestCloudStart : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    // Runs before each test. Faults and logged requests are kept by the shared service, so without
    // clearing them one test's injected 401 or request count would leak into the next.
    void init() {
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.clearRequests());
    }

    void firstStartRegistersTheDeviceThenAsksForSignIn() {
        Harness h;
        QVERIFY(h.start());
        // Exactly one: a repeated registration would be as wrong as a missing one.
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/auth/device")).size(), 1);
        QVERIFY(h.session.state() && h.session.state()->isAnonymous());
        QVERIFY(h.authReady);
        // A session exists at this point, but an anonymous one does not count as signed in, so the
        // router still asks for the sign-in.
        QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
        QCOMPARE(h.cloud.hookConnections, 1);
        QVERIFY(h.hooks.sessionExpiredHook);
        // The stored form holds no token; the token went to the secret service.
        const QJsonObject stored = QJsonDocument::fromJson(h.stored().toUtf8()).object();
        QCOMPARE(stored.value(QStringLiteral("provider")).toString(), QStringLiteral("anonymous"));
        QVERIFY(!stored.contains(QStringLiteral("token")));
        QCOMPARE(h.tokens.token, h.session.state()->token);
    }

    void registrationReplyWithoutItsTextsStillReachesTheHooks() {
        // The reply carries only userUid, so there is no complete session to keep. The fault has
        // to be in place before the start sends its registration.
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/auth/device"}, {"body", R"({"userUid":"u-1"})"}}));
        testing::LogCapture log;
        Harness h;
        QVERIFY(h.start());
        QVERIFY(!h.session.state());
        QCOMPARE(h.stored(), QStringLiteral("<none>"));
        QCOMPARE(h.cloud.hookConnections, 1);
        QVERIFY(log.linesStartingWith(QStringLiteral("[Bootstrap] sync init failed")).isEmpty());
        QVERIFY(h.authReady);
        QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
    }

    void storedSignedInSessionIsRefreshedAndStays() {
        Harness h;
        QVERIFY(seed::seedSignedInSession(&h.db, &h.tokens, QStringLiteral("stay@tavlo.test"), QStringLiteral("dance2024")).ok);
        // Seeding itself talks to the service, so the log is cleared to make the counts below
        // cover the start alone.
        QVERIFY(fake_.clearRequests());
        QVERIFY(h.start());
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/auth/refresh")).size(), 1);
        QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/device")).isEmpty());
        QVERIFY(h.session.signedIn());
        QCOMPARE(h.session.email(), QStringLiteral("stay@tavlo.test"));
        QCOMPARE(h.router.path(), QStringLiteral("/profiles")); // no profile chosen yet; not the sign-in page
    }

    void refreshAnswered401LeadsToSignIn() {
        Harness h;
        QVERIFY(seed::seedSignedInSession(&h.db, &h.tokens, QStringLiteral("gone@tavlo.test"), QStringLiteral("dance2024")).ok);
        // With a profile already chosen, the missing session is the only reason left for the
        // router to leave the library.
        h.activeProfile = 1;
        QVERIFY(fake_.addFault({{"path", "/api/auth/refresh"}, {"status", 401}, {"body", R"({"error":"expired"})"}}));
        QVERIFY(h.start());
        QVERIFY(!h.session.state());
        QCOMPARE(h.stored(), QString());
        QVERIFY(!h.tokens.token);
        QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
    }

    void expiryHookEndsTheSessionOnce() {
        Harness h;
        QVERIFY(seed::seedSignedInSession(&h.db, &h.tokens, QStringLiteral("burst@tavlo.test"), QStringLiteral("dance2024")).ok);
        h.activeProfile = 1;
        QVERIFY(h.start());
        // Being on a page that needs a session makes the later move to "/sign-in" visible as an
        // effect of the hook.
        h.router.go(QStringLiteral("/library"));
        QCOMPARE(h.router.path(), QStringLiteral("/library"));
        // Created after the start, so the state changes made while starting are not counted.
        QSignalSpy changes(&h.session, &auth::AuthSessionNotifier::stateChanged);
        // Stands for several requests failing at nearly the same time, each reporting the expiry
        // before the first report has been dealt with.
        for (int i = 0; i < 3; ++i)
            AppHooks::call(h.hooks.sessionExpiredHook);
        // The session ends asynchronously, so the stored text is polled; by the time it is empty,
        // the signal count and the route can be compared directly.
        QTRY_COMPARE(h.stored(), QString());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
    }

    void browserSignInLinkLeadsToTheLibrary() {
        Harness h;
        h.activeProfile = 1;
        QVERIFY(h.start());
        QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
        // The account's session as the browser sign-in hands it back.
        const auto [status, body] =
            fake_.call("POST", QStringLiteral("/api/auth/email/register"),
                       {{"email", "browser@tavlo.test"}, {"password", "dance2024"}, {"platform", "windows"}});
        QCOMPARE(status, 200);
        const QJsonObject account = QJsonDocument::fromJson(body).object();
        const QString link = QStringLiteral("tavlo://auth?token=%1&userUid=%2&deviceUid=%3")
                                 .arg(account.value("token").toString(), account.value("userUid").toString(),
                                      account.value("deviceUid").toString());
        // No browser sign-in pending: refused.
        h.app->handleIncomingUri(link);
        // A refused link gives nothing to wait for, so the test allows some time for a wrong
        // sign-in to show before checking that nothing changed.
        QTest::qWait(300);
        QVERIFY(h.session.state()->isAnonymous());
        QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));

        // The browser opens the start address; the service sends it back to
        // the program with the account's session for this device.
        QVERIFY(fake_.setState({{"oauthIdentity", QJsonObject{{"email", "browser@tavlo.test"}}}}));
        // Asking for the start address is what makes a sign-in pending. The link above had valid
        // account values too and differs in that no such request came before it.
        const std::optional<QString> start = h.session.oauthStartUrl(QStringLiteral("google"));
        QVERIFY(start);
        const QString back = fake_.browserSignIn(*start);
        // The identity is reset because the service is shared and would otherwise hand it to a
        // later browser sign-in.
        QVERIFY(fake_.setState({{"oauthIdentity", QJsonValue::Null}}));
        QVERIFY(back.startsWith(QStringLiteral("tavlo://auth?")));
        h.app->handleIncomingUri(back);
        QTRY_COMPARE_WITH_TIMEOUT(h.router.path(), QStringLiteral("/library"), 15000);
        // The session now belongs to the registered account and no longer to the anonymous user of
        // the start.
        QCOMPARE(h.session.state()->userUid, account.value("userUid").toString());
        QCOMPARE(h.app->notice(), QStringLiteral("サインインしました"));
        QVERIFY(h.session.signedIn());
        QCOMPARE(h.session.email(), QStringLiteral("browser@tavlo.test")); // read back from /api/auth/me
    }

    // Three starts share one folder and keyring: one seeds the account, one gets no answer from
    // the keyring, and one must find the account intact. Each sits in its own scope so that its
    // database is closed before the next opens the file.
    void keyringNotAnsweringAtStartKeepsTheAccountForTheNextStart() {
        QTemporaryDir folder;
        testing::MapTokenStore keyring;
        QString storedText;
        QString userUid;
        {
            Harness first(folder.path(), &keyring);
            QVERIFY(seed::seedSignedInSession(&first.db, &keyring, QStringLiteral("slowkeyring@tavlo.test"),
                                              QStringLiteral("dance2024"))
                        .ok);
            // Kept as the exact text, so the frozen start can be shown to leave the stored session
            // unchanged byte for byte.
            storedText = first.stored();
            userUid = QJsonDocument::fromJson(storedText.toUtf8()).object().value(QStringLiteral("userUid")).toString();
            QVERIFY(!userUid.isEmpty());
        }
        QVERIFY(fake_.clearRequests());
        {
            // The keyring is frozen for this whole start; the service answers.
            keyring.silent = true;
            testing::LogCapture log;
            Harness h(folder.path(), &keyring);
            h.activeProfile = 1;
            QVERIFY(h.start());
            // Registering here would store an anonymous session over the account's, and the
            // refresh has no token to send, so neither request may go out.
            QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/device")).isEmpty());
            QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/refresh")).isEmpty());
            QCOMPARE(h.stored(), storedText);
            // No session in memory although one is stored: the account is set aside for this run,
            // not signed out.
            QVERIFY(!h.session.state());
            QVERIFY(h.session.sessionNotice().contains(QStringLiteral("キーリング")));
            QVERIFY(h.authReady);
            QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
            QVERIFY(!log.linesStartingWith(QStringLiteral("[AuthRepository] load failed")).isEmpty());
            keyring.answerHeld(); // it wakes up after the run gave up on it
        }
        // Checked again after the harness is gone, so a late keyring answer that set off a
        // registration would be caught as well.
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/auth/device")).size(), 0);
        {
            Harness next(folder.path(), &keyring);
            next.activeProfile = 1;
            QVERIFY(next.start());
            QVERIFY(next.session.signedIn());
            QCOMPARE(next.session.state()->userUid, userUid);
            QCOMPARE(next.session.email(), QStringLiteral("slowkeyring@tavlo.test"));
            QVERIFY(next.session.sessionNotice().isEmpty());
            QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/device")).isEmpty());
            QCOMPARE(next.router.path(), QStringLiteral("/library"));
        }
    }

    /// What this device sent to the sync and upload endpoints since the log was cleared.
    QList<QJsonObject> syncRequests() {
        QList<QJsonObject> out;
        for (const QJsonObject& r : fake_.requests()) {
            const QString path = r.value(QStringLiteral("path")).toString();
            if (path.startsWith(QStringLiteral("/api/sync/")) || path.startsWith(QStringLiteral("/api/uploads")) ||
                path.startsWith(QStringLiteral("/api/videos/")))
                out.append(r);
        }
        return out;
    }

    void withoutASecretServiceNoStartRegistersOrSendsAnything() {
        QTemporaryDir folder;
        testing::MapTokenStore keyring;
        QString storedText;
        // Lists the profiles' cloud ids and then the playlists', each ordered by row id, so two
        // lists can be compared directly. With two profiles and one playlist it gives three texts;
        // a row without a cloud id gives an empty one.
        auto cloudIds = [](db::AppDatabase& db) {
            return wait(db.run([](db::SqlConnection& c) {
                QStringList ids;
                for (const char* sql : {"SELECT cloud_profile_id FROM profiles ORDER BY id",
                                        "SELECT cloud_playlist_id FROM playlists ORDER BY id"}) {
                    const db::ResultSet rs = c.query(QString::fromLatin1(sql));
                    for (int r = 0; r < rs.rowCount(); ++r)
                        ids << rs.at(r, 0).toString();
                }
                return ids;
            }));
        };
        QStringList idsBefore;
        {
            // A device that synced its library with its account.
            Harness first(folder.path(), &keyring);
            QVERIFY(seed::seedSignedInSession(&first.db, &keyring, QStringLiteral("nokeyring@tavlo.test"),
                                              QStringLiteral("dance2024"))
                        .ok);
            first.withSync();
            first.activeProfile = 1;
            QVERIFY(first.start());
            QVERIFY(first.session.signedIn());
            storedText = first.stored();
            idsBefore = cloudIds(first.db);
            // An empty entry would mean a row that was never synced; the comparison below would
            // then prove little, since there would be no id to lose.
            QVERIFY(!idsBefore.isEmpty() && !idsBefore.contains(QString()));
        }
        // Then the secret service is gone, for three starts.
        keyring.available = false;
        // Each start is compared with the same values from the first one, so a slow loss over
        // several starts would show as well as a sudden one.
        for (int start = 0; start < 3; ++start) {
            QVERIFY(fake_.clearRequests());
            Harness h(folder.path(), &keyring);
            h.withSync();
            h.activeProfile = 1;
            QVERIFY(h.start());
            // Asks for a sync round directly, so that the empty request list does not merely mean
            // that no round was due yet.
            wait(h.engine->kick());
            QVERIFY(!h.session.state());
            QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/device")).isEmpty());
            const QList<QJsonObject> sent = syncRequests();
            // The message may be built even when the check passes, so the first element is read
            // only if there is one.
            QVERIFY2(sent.isEmpty(), qPrintable(sent.isEmpty() ? QString() : sent[0].value("path").toString()));
            QCOMPARE(h.stored(), storedText);
            QCOMPARE(cloudIds(h.db), idsBefore);
            QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
            QVERIFY(!h.session.sessionNotice().isEmpty());
        }
        // With the secret service back, the account is there as it was.
        keyring.available = true;
        // Built without the sync side: the session and the kept ids are all that is checked here.
        Harness back(folder.path(), &keyring);
        back.activeProfile = 1;
        QVERIFY(back.start());
        QVERIFY(back.session.signedIn());
        QCOMPARE(cloudIds(back.db), idsBefore);
    }

    // Follows one device through four stages: synced, removed while running, restarted twice
    // without a sign-in, and signed in again. Folder and keyring carry over throughout, so each
    // stage depends on what the one before it left behind.
    void removedDeviceSendsNothingUntilTheUserSignsIn() {
        QTemporaryDir folder;
        testing::MapTokenStore keyring;
        QString userUid;
        {
            // The family's device, signed in, its library pushed to the account.
            Harness first(folder.path(), &keyring);
            QVERIFY(
                seed::seedSignedInSession(&first.db, &keyring, QStringLiteral("removed@tavlo.test"), QStringLiteral("dance2024"))
                    .ok);
            first.withSync();
            first.activeProfile = 1;
            // Cleared after seeding and before the start, so the "/api/sync/changes" requests
            // found below come from this start's own push.
            QVERIFY(fake_.clearRequests());
            QVERIFY(first.start());
            QVERIFY(first.session.signedIn());
            userUid = first.session.state()->userUid;
            QVERIFY(!fake_.requestsTo(QStringLiteral("/api/sync/changes")).isEmpty());
            // Another device of the account removes this one.
            const auto [status, body] =
                fake_.call("POST", "/api/devices/" + first.session.state()->deviceUid + "/revoke", {}, keyring.token->toUtf8());
            QCOMPARE(status, 200);
            // Its next sync call gets the 401 and ends the session.
            first.engine->kick();
            QTRY_VERIFY_WITH_TIMEOUT(!first.session.state(), 15000);
            QVERIFY(first.session.sessionNotice().contains(QStringLiteral("サインインするまで")));
            QCOMPARE(first.router.path(), QStringLiteral("/sign-in"));
        }
        QString anonymousToken;
        for (int start = 0; start < 2; ++start) {
            // The next starts: the device registers anonymously (once), and
            // nothing of the library is sent anywhere, ticks or not.
            QVERIFY(fake_.clearRequests());
            Harness h(folder.path(), &keyring);
            h.withSync();
            h.activeProfile = 1;
            QVERIFY(h.start());
            // The first pass registers and expects 1. The second finds what that registration left
            // behind and expects 0.
            QCOMPARE(fake_.requestsTo(QStringLiteral("/api/auth/device")).size(), start == 0 ? 1 : 0);
            // The registration leaves a token in the keyring but no session in the program, so
            // nothing can sync under the anonymous user.
            QVERIFY(!h.session.state());
            QCOMPARE(h.router.path(), QStringLiteral("/sign-in"));
            QVERIFY(h.session.sessionNotice().contains(QStringLiteral("サインインするまで")));
            wait(h.engine->kick()); // as the library page or the indicator would
            // Both routes to the service are tried, the engine's round and the initial push,
            // because either alone could send the library.
            wait(h.push->pushInitialStateIfNeeded());
            const QList<QJsonObject> sent = syncRequests();
            QVERIFY2(sent.isEmpty(), qPrintable(sent.isEmpty() ? QString() : sent[0].value("path").toString()));
            anonymousToken = keyring.token.value_or(QString());
        }
        // Shows that the registration really produced a token, so the silence above was not just
        // for want of one.
        QVERIFY(!anonymousToken.isEmpty());
        {
            // The user signs in on the sign-in page: the library goes to that account again.
            QVERIFY(fake_.clearRequests());
            Harness h(folder.path(), &keyring);
            h.withSync();
            h.activeProfile = 1;
            QVERIFY(h.start());
            // An empty optional is the result of a successful sign-in; a text would be shown as
            // the difference by the comparison.
            QCOMPARE(wait(h.session.signInWithEmail(QStringLiteral("removed@tavlo.test"), QStringLiteral("dance2024"))),
                     std::optional<QString>());
            QVERIFY(h.session.signedIn());
            QCOMPARE(h.session.state()->userUid, userUid);
            QVERIFY(h.session.sessionNotice().isEmpty());
            wait(h.engine->kick());
            const QList<QJsonObject> sent = syncRequests();
            QVERIFY(!sent.isEmpty());
            // The keyring holds the token of the new sign-in by now, so a request still carrying
            // the anonymous one would fail here. The check on an empty list comes first because
            // this loop would pass without running.
            for (const QJsonObject& r : sent)
                QCOMPARE(r.value("headers").toObject().value("authorization").toString(),
                         QStringLiteral("Bearer ") + *keyring.token);
        }
        {
            // And the start after that is signed in as before the removal.
            Harness h(folder.path(), &keyring);
            h.activeProfile = 1;
            QVERIFY(h.start());
            QVERIFY(h.session.signedIn());
            QCOMPARE(h.router.path(), QStringLiteral("/library"));
        }
    }
};

// Runs the tests under a core application without a GUI, which still provides the event loop that
// the spies and polling need.
QTEST_GUILESS_MAIN(TestCloudStart)
#include "tst_cloud_start.moc"
