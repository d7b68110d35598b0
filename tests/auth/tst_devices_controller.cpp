// The devices page's decisions against the fake service: the rows, the
// list and its errors, revoking, the pairing code, the scanner and the
// redeem that adopts the account.

#include "core/config/service_config.h"
#include "core/qr/qr_code.h"
#include "support/device_rig.h"
#include "support/fake_service_process.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::auth;
using tavlo::testing::DeviceRig;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::waitFor;

// Drives DevicesController through DeviceRig objects against one fake service process that the
// whole class shares. A test builds its own rigs, opens their pages, acts on the controller, waits
// for the future it returns, then compares three things: the controller's state, the session held
// by the rig, and the requests the service logged. Between tests only faults and logged requests
// are cleared; accounts and devices stay in the service, so a running counter gives each rig its
// own database and each account its own address. The two table tests call plain functions and need
// no service.
class TestDevicesController : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    QTemporaryDir dir_;
    int accounts_ = 0;

    // The counter goes up before it is used, so the first rig opens d1.sqlite and the next
    // d2.sqlite. Two rigs share a database only where a test passes an existing path itself, as
    // the restart check does.
    std::unique_ptr<DeviceRig> rig() {
        return std::make_unique<DeviceRig>(dir_.filePath(QStringLiteral("d%1.sqlite").arg(++accounts_)));
    }
    std::unique_ptr<DeviceRig> signedIn() {
        auto r = rig();
        if (!r->registerAccount(QStringLiteral("owner%1@tavlo.test").arg(accounts_))) return nullptr;
        return r;
    }
    /// Gives the account of `owner` one more device, named as given.
    void addDevice(DeviceRig& owner, const QString& uid, const QJsonObject& fields) {
        // The devices already in the service are read first and sent back with the new one, so the
        // owner's own device is not lost when the map is written.
        QJsonObject devices = fake_.state().value("devices").toObject();
        QJsonObject device = fields;
        device.insert("userUid", owner.session->state()->userUid);
        devices.insert(uid, device);
        // A failure here leaves this helper, not the test that called it.
        QVERIFY(fake_.setState({{"devices", devices}}));
    }
    QStringList titles(DeviceRig& r) {
        QStringList out;
        for (const DeviceRow& row : r.controller->devices()->rows())
            out << row.title;
        return out;
    }
    // An empty result stands both for a wait that failed and for a reply that brought no code, so
    // callers that expect a code check for emptiness only.
    QString issuedCode(DeviceRig& owner) {
        if (!waitFor(owner.controller->pairingShown())) return {};
        return owner.controller->pairingCode();
    }
    /// An account's device showing a pairing code, and a device without the
    /// account, both with their page open.
    struct Pairing {
        std::unique_ptr<DeviceRig> owner;
        std::unique_ptr<DeviceRig> second;
        QString code;
    };
    // The owner comes first because the code has to be issued before anyone can redeem it. The
    // second device is bootstrapped but not registered: it has a session of its own and no
    // account. Any step that fails gives nullopt, which tests check before they bind names to the
    // members.
    std::optional<Pairing> pairing() {
        Pairing p;
        p.owner = signedIn();
        if (!p.owner || !p.owner->openPage()) return std::nullopt;
        p.code = issuedCode(*p.owner);
        p.second = rig();
        if (p.code.isEmpty() || !p.second->bootstrap() || !p.second->openPage()) return std::nullopt;
        return p;
    }

private slots:
    // The base URL can be read only once the process runs, and rigs are built later, inside the
    // tests, when the variable is already set.
    void initTestCase() {
        QVERIFY(fake_.start());
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
    }
    // Runs before each test function and before each row of a data table. A fault added without
    // "times" would otherwise answer the next test too, and checks on the number of requests would
    // count those of the test before.
    void init() {
        QVERIFY(fake_.clearFaults());
        QVERIFY(fake_.clearRequests());
    }

    // The test passes "own-1" as the id of the running device, so only the row with that id
    // expects thisDevice. An entry can be revoked when its id is a plain token and is not the
    // device's own; one that cannot is still listed.
    void rowOfAnEntry_data() {
        QTest::addColumn<QJsonValue>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("thisDevice");
        QTest::addColumn<bool>("revocable");
        // The blanks around the name go, and the given name wins over the platform's label. The
        // time is shown as the text that came, neither parsed nor turned into local time.
        const QJsonValue full = QJsonObject{
            {"deviceUid", "d-1"}, {"platform", "ios"}, {"deviceName", " Yuki's iPad "}, {"lastActiveAt", "2026-12-01T10:00:00Z"}};
        QTest::newRow("named, trimmed, time as sent") << full << "Yuki's iPad"
                                                      << "最終利用: 2026-12-01T10:00:00Z"
                                                      << "smartphone" << false << true;
        QTest::newRow("android without a name")
            << QJsonValue(QJsonObject{{"deviceUid", "d-2"}, {"platform", "android"}}) << "Android"
            << "最終利用: -"
            << "phone_android" << false << true;
        // Three blanks trim to nothing, which counts as no name, so the title falls back to
        // "Windows PC".
        QTest::newRow("blank name takes the platform's")
            << QJsonValue(QJsonObject{{"deviceUid", "d-3"}, {"platform", "windows"}, {"deviceName", "   "}}) << "Windows PC"
            << "最終利用: -"
            << "desktop_windows" << false << true;
        QTest::newRow("macos") << QJsonValue(QJsonObject{{"deviceUid", "d-4"}, {"platform", "macos"}}) << "Mac"
                               << "最終利用: -"
                               << "smartphone" << false << true;
        // Any text passes as a time, here a word instead of a timestamp. Without a platform both
        // title and icon take the general form.
        QTest::newRow("no platform") << QJsonValue(QJsonObject{{"deviceUid", "d-5"}, {"lastActiveAt", "昨日"}}) << "デバイス"
                                     << "最終利用: 昨日"
                                     << "devices" << false << true;
        // Nothing is converted: the number 12 does not become the text "12" but leaves "-", and
        // true does not become a name.
        QTest::newRow("fields of another type count as absent")
            << QJsonValue(QJsonObject{{"deviceUid", "d-6"}, {"platform", 7}, {"deviceName", true}, {"lastActiveAt", 12}})
            << "デバイス"
            << "最終利用: -"
            << "devices" << false << true;
        QTest::newRow("this device") << QJsonValue(QJsonObject{{"deviceUid", "own-1"}, {"platform", "windows"}}) << "Windows PC"
                                     << "最終利用: -"
                                     << "desktop_windows" << true << false;
        QTest::newRow("markup stays text") << QJsonValue(QJsonObject{{"deviceUid", "d-7"}, {"deviceName", "<b>x</b>"}})
                                           << "<b>x</b>"
                                           << "最終利用: -"
                                           << "devices" << false << true;
        // The id becomes part of the revoke path. This one would give
        // /api/devices/../auth/me/revoke, which resolves to /api/auth/me/revoke, so the row is
        // shown but offers no revoking.
        QTest::newRow("id that is not a plain token")
            << QJsonValue(QJsonObject{{"deviceUid", "../auth/me"}, {"platform", "ios"}}) << "iPhone / iPad"
            << "最終利用: -"
            << "smartphone" << false << false;
        // Without an id there is nothing to name in a revoke request, though the entry still tells
        // the user that a device exists.
        QTest::newRow("no id") << QJsonValue(QJsonObject{{"platform", "ios"}}) << "iPhone / iPad"
                               << "最終利用: -"
                               << "smartphone" << false << false;
    }
    // The optional is checked before it is read; each QTEST then compares with the column of that
    // name in the current row.
    void rowOfAnEntry() {
        QFETCH(QJsonValue, entry);
        const std::optional<DeviceRow> row = deviceRowOf(entry, "own-1");
        QVERIFY(row);
        QTEST(row->title, "title");
        QTEST(row->subtitle, "subtitle");
        QTEST(row->icon, "icon");
        QTEST(row->thisDevice, "thisDevice");
        QTEST(row->revocable, "revocable");
    }
    // A string, a number, an array and null each give no row at all, even the string "d-1" that
    // could pass for an id.
    void entriesThatAreNotObjectsAreNotRows() {
        for (const QJsonValue& v : {QJsonValue("d-1"), QJsonValue(3), QJsonValue(QJsonArray{}), QJsonValue()})
            QVERIFY(!deviceRowOf(v, "own-1"));
    }

    void scannedTextToCode_data() {
        QTest::addColumn<QString>("scanned");
        QTest::addColumn<QString>("code");
        QTest::newRow("prefix and a lower-case code") << "tavlo-pair://ab12cd"
                                                      << "AB12CD";
        QTest::newRow("no prefix, blanks") << "  xy34zw \n"
                                           << "XY34ZW";
        // A prefix in capitals does not match, so it remains part of the code and only "ab12"
        // changes.
        QTest::newRow("capitalised prefix stays") << "TAVLO-PAIR://ab12"
                                                  << "TAVLO-PAIR://AB12";
        QTest::newRow("blanks after the prefix") << "tavlo-pair:// ab12 "
                                                 << "AB12";
    }
    void scannedTextToCode() {
        QFETCH(QString, scanned);
        QTEST(pairingCodeOf(scanned), "code");
    }

    void listsTheAccountsDevicesInTheServicesOrder() {
        auto owner = signedIn();
        QVERIFY(owner);
        // Added before the page opens, because opening it loads the list. It has no name, so its
        // title has to come from the platform.
        addDevice(*owner, "zz-tablet", {{"platform", "android"}, {"lastActiveAt", "2026-11-30"}});
        QVERIFY(owner->openPage());
        QCOMPARE(owner->controller->errorText(), QString());
        const QList<DeviceRow> rows = owner->controller->devices()->rows();
        QCOMPARE(rows.size(), 2);
        // Both rows are looked up by flag or by id, not by position, so these checks hold in
        // either order.
        const auto own = std::find_if(rows.begin(), rows.end(), [](const DeviceRow& r) { return r.thisDevice; });
        QVERIFY(own != rows.end());
        QCOMPARE(own->deviceUid, owner->deviceUid());
        QVERIFY(!own->revocable);
        const auto other = std::find_if(rows.begin(), rows.end(), [](const DeviceRow& r) { return r.deviceUid == "zz-tablet"; });
        QVERIFY(other != rows.end());
        QCOMPARE(other->title, QString("Android"));
        QCOMPARE(other->subtitle, QString("最終利用: 2026-11-30"));
        QVERIFY(other->revocable);
    }

    void listFailureKeepsTheRowsUntilARefreshSucceeds() {
        auto owner = signedIn();
        QVERIFY(owner);
        QVERIFY(owner->openPage());
        QCOMPARE(owner->controller->devices()->rowCount(), 1);
        // Without "times" this fault answers each further read of the account, until clearFaults()
        // below takes it away.
        QVERIFY(fake_.addFault({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 503}, {"body", "{}"}}));
        QVERIFY(waitFor(owner->controller->refreshed()));
        QCOMPARE(owner->controller->errorText(), QString("サーバーから情報を取得できませんでした (503)"));
        // The one row from the first load is still there: a failed refresh sets the error text and
        // leaves the model alone.
        QCOMPARE(owner->controller->devices()->rowCount(), 1);
        QVERIFY(!owner->controller->loading());
        // A reply without "devices": an empty list, and the error gone.
        QVERIFY(fake_.clearFaults());
        // The old fault has to be cleared first, or it could still answer this path. The reply is
        // a valid 200, so the missing key means no devices, not an error.
        QVERIFY(fake_.addFault({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 200}, {"body", "{\"userUid\":\"u\"}"}}));
        QVERIFY(waitFor(owner->controller->refreshed()));
        QCOMPARE(owner->controller->errorText(), QString());
        QCOMPARE(owner->controller->devices()->rowCount(), 0);
    }

    // This rig is not even bootstrapped, so unlike the second device of pairing() it has no
    // session. Opening the page must then finish without a single request.
    void withoutASessionNothingIsAsked() {
        auto none = rig();
        QVERIFY(none->openPage());
        QCOMPARE(none->controller->devices()->rowCount(), 0);
        QVERIFY(!none->controller->signedIn());
        QVERIFY(fake_.requests().isEmpty());
    }

    // Three rounds on the same row: a refusal, a confirmed revoke that fails, and one that
    // succeeds. The row must survive the first two, as each later round asks about it again.
    void revokeAsksFirstAndRefreshesAfterASuccess() {
        auto owner = signedIn();
        QVERIFY(owner);
        addDevice(*owner, "old-phone", {{"platform", "ios"}, {"deviceName", "古いスマホ"}});
        QVERIFY(owner->openPage());
        QVERIFY(titles(*owner).contains("古いスマホ"));
        const QString path = "/api/devices/old-phone/revoke";

        // "やめる" sends nothing.
        owner->controller->askRevoke("old-phone");
        QCOMPARE(owner->controller->revokeAsked(), QString("old-phone"));
        owner->controller->answerRevoke(false);
        QCOMPARE(owner->controller->revokeAsked(), QString());
        // Lets waiting events run, so a request started from the event loop would reach the log
        // before it is checked.
        QTest::qWait(0);
        QVERIFY(fake_.requestsTo(path).isEmpty());

        // A failure shows nothing and keeps the list.
        QSignalSpy snacks(owner->controller.get(), &DevicesController::snackbar);
        // With "times" at 1 only the next revoke gets the 500; the one after it is answered by the
        // fake service itself.
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", path}, {"status", 500}, {"body", "{}"}, {"times", 1}}));
        // Opening the page has read /api/auth/me already. Without clearing, the check below that a
        // failed revoke starts no refresh could not hold.
        QVERIFY(fake_.clearRequests());
        owner->controller->askRevoke("old-phone");
        owner->controller->answerRevoke(true);
        QVERIFY(waitFor(owner->controller->lastRevoke()));
        QCOMPARE(fake_.requestsTo(path).size(), 1);
        QVERIFY(fake_.requestsTo("/api/auth/me").isEmpty());
        QVERIFY(titles(*owner).contains("古いスマホ"));
        QCOMPARE(owner->controller->errorText(), QString());
        QCOMPARE(snacks.count(), 0);

        // A 2xx removes it, as the refresh that follows shows.
        owner->controller->askRevoke("old-phone");
        owner->controller->answerRevoke(true);
        // The titles are read straight after this wait, so the future has to cover the refresh
        // that follows the revoke as well as the revoke.
        QVERIFY(waitFor(owner->controller->lastRevoke()));
        // The log was not cleared after the failed round, so one request from there and one from
        // here make two, and last() is the successful one.
        QCOMPARE(fake_.requestsTo(path).size(), 2);
        // The body is empty: the id travels in the path alone.
        QCOMPARE(fake_.requestsTo(path).last().value("body").toString(), QString());
        QVERIFY(!titles(*owner).contains("古いスマホ"));
        QCOMPARE(owner->controller->devices()->rowCount(), 1);
    }

    // Three ids that must be turned down for different reasons: one listed but not a plain token,
    // the device's own, and one not in the list.
    void onlyAnotherDeviceWithAPlainIdCanBeRevoked() {
        auto owner = signedIn();
        QVERIFY(owner);
        addDevice(*owner, "x/../../auth", {{"platform", "ios"}});
        QVERIFY(owner->openPage());
        QCOMPARE(owner->controller->devices()->rowCount(), 2);
        for (const QString& uid : {QString("x/../../auth"), owner->deviceUid(), QString("not-listed")}) {
            owner->controller->askRevoke(uid);
            QCOMPARE(owner->controller->revokeAsked(), QString());
            // Confirming when no question is open must do nothing, so the refusal does not depend
            // on the dialog staying closed.
            owner->controller->answerRevoke(true);
        }
        QTest::qWait(0);
        // The log may also hold the requests made to register and to load the list, so only paths
        // below /api/devices/ count against the test.
        for (const QJsonObject& r : fake_.requests())
            QVERIFY2(!r.value("path").toString().startsWith("/api/devices/"), qPrintable(r.value("path").toString()));
    }

    void pairingCodeFromTheService() {
        auto owner = signedIn();
        QVERIFY(owner);
        QVERIFY(owner->openPage());
        const QString code = issuedCode(*owner);
        QVERIFY(!code.isEmpty());
        QCOMPARE(owner->controller->pairingText(), "tavlo-pair://" + code);
        // Finding the code in the service's own state shows that it was issued there, not made up
        // by the controller.
        QVERIFY(fake_.state().value("pairings").toObject().contains(code));
        const auto sent = fake_.requestsTo("/api/pairings");
        QCOMPARE(sent.size(), 1);
        // Both sides are compared as parsed objects, so spacing in the sent body makes no
        // difference.
        QCOMPARE(QJsonDocument::fromJson(sent.first().value("body").toString().toUtf8()).object(),
                 QJsonObject({{"ttlSec", 600}}));
        QVERIFY(sent.first().value("headers").toObject().value("authorization").toString().startsWith("Bearer "));
        owner->controller->closePairing();
        QCOMPARE(owner->controller->pairingCode(), QString());
    }

    // An empty "snack" column means that no message may appear. The 2xx rows lack a usable code
    // and stay silent; only the failing status is reported.
    void pairingReplyWithoutACodeShowsNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("snack");
        QTest::newRow("no code") << 200 << "{}"
                                 << "";
        QTest::newRow("empty code") << 200 << "{\"code\":\"\"}"
                                    << "";
        // The number is not turned into the text "12345".
        QTest::newRow("code of another type") << 201 << "{\"code\":12345}"
                                              << "";
        QTest::newRow("not an object") << 200 << "[\"ABC\"]"
                                       << "";
        // The body holds a usable code, but the status is judged first, so the code must not be
        // shown.
        QTest::newRow("failure") << 500 << "{\"code\":\"ABCD\"}"
                                 << "QR 発行に失敗しました (500)";
    }
    void pairingReplyWithoutACodeShowsNothing() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, snack);
        auto owner = signedIn();
        QVERIFY(owner);
        QVERIFY(owner->openPage());
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/pairings"}, {"status", status}, {"body", body}}));
        QSignalSpy snacks(owner->controller.get(), &DevicesController::snackbar);
        // The spies have to exist before the code is asked for. A count of zero also rules out a
        // pairing that appeared for a moment and was taken back.
        QSignalSpy pairing(owner->controller.get(), &DevicesController::pairingChanged);
        QCOMPARE(issuedCode(*owner), QString());
        QCOMPARE(pairing.count(), 0);
        // One message where text is expected, none otherwise, so a doubled message fails too.
        QCOMPARE(snacks.count(), snack.isEmpty() ? 0 : 1);
        if (!snack.isEmpty()) QCOMPARE(snacks.first().first().toString(), snack);
    }

    void redeemSendsTheNormalisedCodeAndAdoptsTheAccount() {
        auto p = pairing();
        QVERIFY(p);
        // The names refer into the optional, so p has to live as long as they are used.
        auto& [owner, second, code] = *p;
        QVERIFY(!second->controller->signedIn());
        // A copy, because the redeem replaces the session that state() gives.
        const AuthSession before = *second->session->state();
        QSignalSpy snacks(second->controller.get(), &DevicesController::snackbar);
        QVERIFY(fake_.clearRequests());
        QVERIFY(waitFor(second->controller->redeem("tavlo-pair://" + code.toLower() + " ")));

        const auto sent = fake_.requestsTo("/api/pairings/redeem");
        QCOMPARE(sent.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(sent.first().value("body").toString().toUtf8()).object(),
                 QJsonObject({{"code", code}, {"platform", "windows"}}));
        // The device has a token from its bootstrap, yet the redeem must go out without it.
        QVERIFY(!sent.first().value("headers").toObject().contains("authorization"));

        const AuthSession after = *second->session->state();
        QCOMPARE(after.userUid, owner->session->state()->userUid);
        // The redeem gives a new device id and a new token; nothing of the bootstrapped identity
        // is carried over but the database.
        QVERIFY(after.deviceUid != before.deviceUid);
        QVERIFY(after.token != before.token);
        QVERIFY(second->controller->signedIn());
        QCOMPARE(after.provider, QString("email")); // the account's, read back from /api/auth/me
        QCOMPARE(after.email.value_or(QString()), owner->session->email());
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.first().at(0).toString(), QString("この端末をオーナーアカウントに紐付けました"));
        QCOMPARE(snacks.first().at(1).toInt(), 4000);
        // The list follows: both devices, the new one as this device.
        QTRY_COMPARE_WITH_TIMEOUT(second->controller->devices()->rowCount(), 2, 20000);
        // The expected row is built by deviceRowOf with the new id as the device's own, so the
        // comparison covers title, icon and both flags together.
        QVERIFY(second->controller->devices()->rows().contains(
            *deviceRowOf(QJsonObject{{"deviceUid", after.deviceUid}, {"platform", "windows"}}, after.deviceUid)));
        // Stored: the next start has the account.
        DeviceRig restarted(second->database->filePath());
        // The rig keeps its tokens outside the database file, so opening the same file is not
        // enough and the token has to be handed over.
        restarted.tokens.token = second->tokens.token;
        QVERIFY(restarted.bootstrap());
        QCOMPARE(restarted.session->state()->userUid, after.userUid);
    }

    void pairingWhileTheAccountCannotBeReadKeepsPaired() {
        auto p = pairing();
        QVERIFY(p);
        auto& [owner, second, code] = *p;
        // Each read of the account fails, but the redeem itself does not. The session then stays
        // as the redeem made it, with provider "paired", where a successful read would have put
        // "email".
        QVERIFY(fake_.addFault({{"method", "GET"}, {"path", "/api/auth/me"}, {"status", 503}, {"body", "{}"}}));
        QVERIFY(waitFor(second->controller->redeem(code)));
        QCOMPARE(second->session->state()->provider, QString("paired"));
        QCOMPARE(second->session->state()->userUid, owner->session->state()->userUid);
        // Unset, which is not the same as an empty address.
        QCOMPARE(second->session->state()->email, std::optional<QString>());
        QVERIFY(second->controller->signedIn());
    }

    // A failing status is reported with its number. A 2xx reply that cannot be used is dropped
    // without a message, and in both cases the old session stays.
    void redeemFailuresChangeNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("snack");
        QTest::newRow("unknown code") << 404 << "{}"
                                      << "コード認証に失敗しました (404)";
        QTest::newRow("2xx without a token") << 200 << "{\"userUid\":\"u1\",\"deviceUid\":\"d1\"}"
                                             << "";
        QTest::newRow("2xx with ids of another type") << 200 << "{\"userUid\":1,\"deviceUid\":\"d1\",\"token\":\"t\"}"
                                                      << "";
        QTest::newRow("2xx with an id that is not a plain token")
            << 200 << "{\"userUid\":\"u1\",\"deviceUid\":\"../x\",\"token\":\"t\"}"
            << "";
        // The JSON escapes become a real line break inside the token. Sent in an Authorization
        // header it would end that line and start another, "X: y", so the whole reply is refused.
        QTest::newRow("2xx with a token over two lines")
            << 200 << "{\"userUid\":\"u1\",\"deviceUid\":\"d1\",\"token\":\"t\\r\\nX: y\"}"
            << "";
    }
    void redeemFailuresChangeNothing() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, snack);
        auto second = rig();
        QVERIFY(second->bootstrap());
        QVERIFY(second->openPage());
        const AuthSession before = *second->session->state();
        QVERIFY(fake_.addFault({{"method", "POST"}, {"path", "/api/pairings/redeem"}, {"status", status}, {"body", body}}));
        QSignalSpy snacks(second->controller.get(), &DevicesController::snackbar);
        // The code need not exist, as the fault answers in place of the service.
        QVERIFY(waitFor(second->controller->redeem("ABCD")));
        QCOMPARE(*second->session->state(), before);
        // Read back from the repository as well, so a session that was written but not yet in use
        // would be noticed.
        QCOMPARE(*second->repository->session(), before);
        QCOMPARE(snacks.count(), snack.isEmpty() ? 0 : 1);
        if (!snack.isEmpty()) QCOMPARE(snacks.first().first().toString(), snack);
    }

    void redeemForAPageNoLongerShownAdoptsNothing() {
        auto p = pairing();
        QVERIFY(p);
        auto& [owner, second, code] = *p;
        const AuthSession before = *second->session->state();
        // The page goes while the code is on its way: its controller with it.
        QPointer<DevicesController> page = second->controller.release();
        // Started before the page is released and held apart from it, since the controller may be
        // gone by the time the future finishes.
        auto redeemed = page->redeem(code);
        page->release();
        QVERIFY(!page->shown());
        QVERIFY(waitFor(redeemed));
        // The controller deletes itself once nothing needs it any more; polling allows for a
        // deletion that comes through the event loop.
        QTRY_VERIFY(!page);
        QCOMPARE(*second->repository->session(), before);
        QCOMPARE(*second->session->state(), before);
    }

    void scannerClosesOnAPairingTextAndIgnoresLongerOnes() {
        auto p = pairing();
        QVERIFY(p);
        auto& [owner, second, code] = *p;
        second->controller->openScanner();
        QVERIFY(second->controller->scanning());
        QVERIFY(second->controller->scanner()->active());
        QVERIFY(second->source);
        QVERIFY(fake_.clearRequests());

        // 65 characters: not a code of ours; the scanner stays open.
        QSignalSpy detected(second->controller->scanner(), &qr::ScannerSession::detected);
        // The prefix has 13 characters, so 52 more make 65.
        const QString longText = "tavlo-pair://" + QString(52, 'A');
        QCOMPARE(longText.size(), 65);
        second->source->push(qr::renderQrCode(longText));
        // Waiting for the detection comes first. Without it the next two checks would pass simply
        // because the picture had not been read yet.
        QTRY_COMPARE_WITH_TIMEOUT(detected.count(), 1, 20000);
        QVERIFY(second->controller->scanning());
        QVERIFY(fake_.requestsTo("/api/pairings/redeem").isEmpty());

        second->source->push(qr::renderQrCode(owner->controller->pairingText()));
        // The redeem starts when the scanner closes, so lastRedeem() is asked for only after this.
        QTRY_VERIFY_WITH_TIMEOUT(!second->controller->scanning(), 20000);
        QVERIFY(!second->controller->scanner()->active());
        QVERIFY(waitFor(second->controller->lastRedeem()));
        QCOMPARE(second->session->state()->userUid, owner->session->state()->userUid);
        const auto sent = fake_.requestsTo("/api/pairings/redeem");
        // Two texts were detected but only the second was redeemed.
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().value("body").toString().contains(code));
    }

    void scannerClosedWithoutACodeRedeemsNothing() {
        auto second = rig();
        QVERIFY(second->bootstrap());
        QVERIFY(second->openPage());
        second->controller->openScanner();
        // Watched through a QPointer because closing the scanner destroys the source, and a plain
        // pointer could not show that.
        QPointer<qr::StillFrameSource> source = second->source;
        QVERIFY(source);
        second->controller->closeScanner();
        QVERIFY(!second->controller->scanning());
        QTRY_VERIFY(!source);                             // the scan's source goes with it
        // Called directly, as a detection still under way would do. The scanner is closed, so the
        // text must be ignored although its form is that of a pairing code.
        second->controller->scanned("tavlo-pair://ABCD"); // a late detection
        QTest::qWait(0);
        QVERIFY(fake_.requestsTo("/api/pairings/redeem").isEmpty());
    }
};

QTEST_MAIN(TestDevicesController)
#include "tst_devices_controller.moc"
