// The update check against the fake service: the version comparison, the
// version file's rules, the schedule of checks (start, hook, timer), the
// 24-hour rule, one dialog a version a run, and the hook's owner.

#include "core/db/app_database.h"
#include "features/settings/providers/settings_keys.h"
#include "features/update/update_checker.h"
#include "features/update/update_info.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "support/process_memory.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tavlo;
using namespace tavlo::update;
using db::await;

namespace {

// The installed version that each check in these tests compares against.
const QString current = QStringLiteral("2.3.5");

// A valid file with no optional dates or fallback address. The download address follows the
// version, so "2.4.0" gives a name ending in TavloSetup-2.4.0.run and two versions never share
// one.
QJsonObject versionFile(const QString& version) {
    return {{QStringLiteral("version"), version},
            {QStringLiteral("downloadUrl"),
             QStringLiteral("https://downloads.example/TavloSetup-") + version + QStringLiteral(".run")},
            {QStringLiteral("releaseNotes"), QStringLiteral("いろいろ直しました")}};
}

// One run of the application in small: a provider that fetches, a scheduler, the hooks, and a
// listener tying them together. Building a second Rig stands for a restart, with an empty database
// and no versions shown. The listener is declared last, so it is destroyed first, while the
// members it points to still exist.
struct Rig {
    testing::FakeServiceProcess* fake;
    QTemporaryDir dir;
    // Uses dir, so dir has to stay declared above it.
    db::AppDatabase database{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    pagetest::ManualTimerSource timers;
    UpdateCheckProvider provider;
    UpdateCheckScheduler scheduler{&timers};
    AppHooks hooks;
    ShownVersions shown;
    // Wall clock for the 24-hour rule. It is separate from timers: advancing the timers does not
    // move it, and changing it fires no timer.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(10, 0));
    std::unique_ptr<UpdateCheckListenerController> listener;

    explicit Rig(testing::FakeServiceProcess* f, ShownVersions shownBefore = {})
        : fake(f), provider(versionFileUrl(QUrl(f->baseUrl())), current), shown(std::move(shownBefore)) {
        listener = makeListener();
    }
    // Listeners made here share the Rig's provider, hooks and set of shown versions, so two of
    // them can compete for the same hook.
    std::unique_ptr<UpdateCheckListenerController> makeListener() {
        UpdateCheckListenerController::Deps d;
        d.provider = &provider;
        d.scheduler = &scheduler;
        d.hooks = &hooks;
        d.shown = &shown;
        d.database = &database;
        d.timers = &timers;
        // Read at each call, so a test can change now after the listener exists.
        d.now = [this] { return now; };
        d.makeDialog = [](const UpdateInfo& info) {
            UpdateDialogController::Deps deps;
            deps.currentVersion = current;
            return std::make_unique<UpdateDialogController>(info, deps);
        };
        return std::make_unique<UpdateCheckListenerController>(d);
    }
    int versionRequests() { return int(fake->requestsTo(QStringLiteral("/version.json")).size()); }
    // Waits for at least n requests and then insists on exactly n. A check too many therefore
    // fails the next wait, even if the step that caused it was not checked itself. The count runs
    // from the start of the test, since init() clears the log.
    bool waitChecks(int n) {
        return QTest::qWaitFor([&] { return versionRequests() >= n; }) && versionRequests() == n;
    }
};

} // namespace

class TestUpdateChecker : public QObject {
    Q_OBJECT
    testing::FakeServiceProcess fake;

    // Sets what /version.json returns from now on. A null value means there is no file, which the
    // service answers with 404.
    void offer(const QJsonValue& file) {
        QVERIFY(fake.setState({{QStringLiteral("update"), QJsonObject{{QStringLiteral("versionFile"), file}}}}));
    }

private slots:
    void initTestCase() { QVERIFY(fake.start()); }
    // Runs before each data row too, so a fault or a request of one row cannot reach the next.
    // Tests that offer nothing themselves start without a version file.
    void init() {
        QVERIFY(fake.clearFaults());
        QVERIFY(fake.clearRequests());
        offer(QJsonValue());
    }

    void versionComparison_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("newer");
        QTest::newRow("2.3.6") << "2.3.6" << true;
        // A missing piece counts as 0: "2.4" is read as 2.4.0, and 4 beats 3 in the second place.
        QTest::newRow("2.4") << "2.4" << true;
        QTest::newRow("3") << "3" << true;
        // Compared as text, "10" would sort before "2" and the update would be missed.
        QTest::newRow("10.0.0 (numeric)") << "10.0.0" << true;
        QTest::newRow("2.3.5") << "2.3.5" << false;
        // What follows "+" is left out of the comparison, so this equals 2.3.5.
        QTest::newRow("2.3.5+9") << "2.3.5+9" << false;
        // Three pieces are compared. The fourth does not make a version newer.
        QTest::newRow("2.3.5.1") << "2.3.5.1" << false;
        QTest::newRow("2.3.4") << "2.3.4" << false;
        QTest::newRow("1.99.99") << "1.99.99" << false;
        // "v2" is no number and counts 0, so the comparison is 0 against 2 and the file is treated
        // as older.
        QTest::newRow("v2.4.0 (first piece counts 0)") << "v2.4.0" << false;
        // Read as 2.3.0, which lies below 2.3.5.
        QTest::newRow("2.3.x6 (unreadable piece counts 0)") << "2.3.x6" << false;
        QTest::newRow("2.10.0+build.7") << "2.10.0+build.7" << true;
    }
    void versionComparison() {
        QFETCH(QString, offered);
        QFETCH(bool, newer);
        QCOMPARE(isNewerVersion(offered, current), newer);
    }

    // The version file's rules, read through a real check.
    void versionFiles_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QJsonValue>("file");
        // The version the provider should hold after the check. Empty means it holds no offer.
        QTest::addColumn<QString>("offered");
        // Works on a copy, so good stays intact for the other rows. Undefined removes the key
        // while null is stored as null, which lets the rows tell a missing field from an empty
        // one.
        const auto with = [](QJsonObject o, const QString& key, const QJsonValue& v) {
            if (v.isUndefined())
                o.remove(key);
            else
                o.insert(key, v);
            return o;
        };
        const QJsonObject good = versionFile(QStringLiteral("2.4.0"));
        const QJsonObject none;
        QTest::newRow("newer") << none << QJsonValue(good) << "2.4.0";
        QTest::newRow("404") << none << QJsonValue() << "";
        // The body alone would be a valid offer, so the status has to be what rejects it.
        QTest::newRow("500 with a good body")
            << QJsonObject{{QStringLiteral("path"), QStringLiteral("/version.json")},
                           {QStringLiteral("status"), 500},
                           {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(good).toJson())}}
            << QJsonValue(good) << "";
        QTest::newRow("no downloadUrl") << none << QJsonValue(with(good, QStringLiteral("downloadUrl"), QJsonValue::Undefined))
                                        << "";
        // A field of the wrong type voids the whole file. Text that is no date, in the next row,
        // is tolerated and the offer stands.
        QTest::newRow("releaseDate a number") << none << QJsonValue(with(good, QStringLiteral("releaseDate"), 20261216)) << "";
        QTest::newRow("releaseDate unparsable text")
            << none << QJsonValue(with(good, QStringLiteral("releaseDate"), QStringLiteral("soon"))) << "2.4.0";
        QTest::newRow("nulls allowed") << none
                                       << QJsonValue(with(with(good, QStringLiteral("releaseNotes"), QJsonValue::Null),
                                                          QStringLiteral("fallbackZipUrl"), QJsonValue::Null))
                                       << "2.4.0";
        QTest::newRow("fallbackZipUrl a number") << none << QJsonValue(with(good, QStringLiteral("fallbackZipUrl"), 1)) << "";
        // The number 3 would be newer than 2.3.5 if it were turned into text, so the rejection
        // rests on its type.
        QTest::newRow("version a number") << none << QJsonValue(with(good, QStringLiteral("version"), 3)) << "";
        // Again a version that would count as newer, 9 against 2. The slash rules it out, and the
        // blank does so in the next row.
        QTest::newRow("version with a slash")
            << none << QJsonValue(with(good, QStringLiteral("version"), QStringLiteral("9.0.0/../../x"))) << "";
        QTest::newRow("version with a blank")
            << none << QJsonValue(with(good, QStringLiteral("version"), QStringLiteral("9.0.0 beta"))) << "";
        QTest::newRow("not newer") << none << QJsonValue(versionFile(QStringLiteral("2.3.5"))) << "";
        QTest::newRow("not JSON") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/version.json")},
                                                 {QStringLiteral("body"), QStringLiteral("<html>")}}
                                  << QJsonValue() << "";
        // Valid JSON, but the top level has to be an object.
        QTest::newRow("an array") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/version.json")},
                                                 {QStringLiteral("body"), QStringLiteral("[1]")}}
                                  << QJsonValue() << "";
        // The good body starts 6 seconds late, past the check's 4-second limit. The check still
        // has to end, with no offer.
        QTest::newRow("later than 4 s") << QJsonObject{{QStringLiteral("path"), QStringLiteral("/version.json")},
                                                       {QStringLiteral("headDelayMs"), 6000},
                                                       {QStringLiteral("body"), QString::fromUtf8(QJsonDocument(good).toJson())}}
                                        << QJsonValue() << "";
    }
    void versionFiles() {
        QFETCH(QJsonObject, fault);
        QFETCH(QJsonValue, file);
        QFETCH(QString, offered);
        offer(file);
        if (!fault.isEmpty()) QVERIFY(fake.addFault(fault));
        UpdateCheckProvider provider(versionFileUrl(QUrl(fake.baseUrl())), current);
        // Attached before watch() starts the check, so the signal cannot be missed.
        QSignalSpy checked(&provider, &UpdateCheckProvider::checked);
        provider.watch();
        // The signal comes after failed checks as well, so rows that expect no offer wait for it
        // too. The 15 seconds leave room for the row that runs into the time-out.
        QVERIFY(checked.wait(15000));
        QCOMPARE(provider.value() ? provider.value()->version : QString(), offered);
        if (!offered.isEmpty())
            QCOMPARE(provider.value()->downloadUrl, file.toObject().value(QStringLiteral("downloadUrl")).toString());
        // No session token or other header of ours goes with it.
        const auto requests = fake.requestsTo(QStringLiteral("/version.json"));
        // One request per check: a failure is not followed by a retry.
        QCOMPARE(requests.size(), 1);
        QVERIFY(!requests.first().value(QStringLiteral("headers")).toObject().contains(QStringLiteral("authorization")));
    }

    // A version file past the cap is not read: an endless one ends the
    // check long before its time-out, without filling the memory, and a good
    // file padded past the cap offers nothing.
    void versionFileOverTheCap_data() {
        QTest::addColumn<QJsonObject>("fault");
        const QByteArray good = QJsonDocument(versionFile(QStringLiteral("2.4.0"))).toJson(QJsonDocument::Compact);
        // Starts with a good file and 65536 blanks and then goes on without end, so the reader has
        // to stop by itself.
        QTest::newRow("endless") << QJsonObject{{QStringLiteral("endless"), true},
                                                {QStringLiteral("body"), QString::fromLatin1(good + QByteArray(64 * 1024, ' '))}};
        // Announces ten billion bytes. The declared length must not lead to memory being set aside
        // for it.
        QTest::newRow("endless, a huge length declared")
            << QJsonObject{{QStringLiteral("endless"), true}, {QStringLiteral("declaredLength"), 1e10}};
        // Blanks after the object are valid JSON, so the size is what rules the file out. The
        // padding alone equals the cap, and the object in front pushes the total over it.
        QTest::newRow("a good file padded past the cap")
            << QJsonObject{{QStringLiteral("body"), QString::fromLatin1(good + QByteArray(UpdateCheckProvider::maxVersionFileBytes, ' '))}};
    }
    void versionFileOverTheCap() {
        QFETCH(QJsonObject, fault);
        // Shared by all rows, which therefore leave the path out.
        fault.insert(QStringLiteral("path"), QStringLiteral("/version.json"));
        QVERIFY(fake.addFault(fault));
        // Taken before the check, so that the memory the test already uses does not count.
        const long before = benchfig::rssKiB();
        // A time-out far beyond the wait: only the cap can end the check in time.
        UpdateCheckProvider provider(versionFileUrl(QUrl(fake.baseUrl())), current, 10 * 60 * 1000);
        QSignalSpy checked(&provider, &UpdateCheckProvider::checked);
        provider.watch();
        QVERIFY(checked.wait(60000));
        QVERIFY(!provider.value());
        // The limit is in KiB: 64 * 1024 allows the process to grow by less than 64 MiB.
        QVERIFY2(benchfig::rssKiB() - before < 64 * 1024, qPrintable(QString::number(benchfig::rssKiB() - before)));
    }

    // Start-up check, then navigation 5 and 10 minutes apart, then the timer.
    void schedule() {
        // No version file is offered, so the checks find nothing and no dialog disturbs the count.
        Rig rig(&fake);
        rig.listener->mount();
        QVERIFY(rig.waitChecks(1)); // at start
        QVERIFY(rig.hooks.updateCheckHook);
        rig.hooks.updateCheckHook(); // first navigation: the start-up check does not count
        QVERIFY(rig.waitChecks(2));
        rig.timers.advance(5 * 60 * 1000);
        rig.hooks.updateCheckHook(); // 5 minutes later: nothing
        rig.timers.advance(4 * 60 * 1000 + 59 * 1000);
        rig.hooks.updateCheckHook(); // 9:59 after: nothing
        rig.timers.advance(1000);
        rig.hooks.updateCheckHook(); // 10 minutes after the first: checks
        // Also proves that the calls at 5:00 and 9:59 sent nothing, since a check from either
        // would have raised the count.
        QVERIFY(rig.waitChecks(3));
        // The 30-minute timer (started at mount) calls the same operation.
        rig.timers.advance(20 * 60 * 1000);
        // The manual clock stood at 10 minutes, and 20 more reach the first tick, 30 minutes after
        // mounting. The last check lies 20 minutes back, so the 10-minute spacing lets this one
        // through.
        QVERIFY(rig.waitChecks(4));
        rig.timers.advance(30 * 60 * 1000);
        QVERIFY(rig.waitChecks(5));
        // Counted by the provider itself and equal to the requests seen, so no check was started
        // without reaching the service.
        QCOMPARE(rig.provider.checksStarted(), 5);

        // Unmounted: the hook is emptied and the timer stops.
        rig.listener->unmount();
        QVERIFY(!rig.hooks.updateCheckHook);
        // An hour would hold two ticks of the 30-minute timer if it were still running.
        rig.timers.advance(60 * 60 * 1000);
        // Called directly, past the hook and the timer: an unmounted listener has to ignore this
        // as well.
        rig.listener->checkOperation();
        // Real time, in which a wrongly sent request could still arrive and be counted.
        QTest::qWait(300);
        QCOMPARE(rig.versionRequests(), 5);
    }

    // A listener leaves a hook alone that another listener holds.
    void hookOwner() {
        Rig rig(&fake);
        rig.listener->mount();
        auto second = rig.makeListener();
        // Mounting puts the second listener's hook in place of the first one's. The first must
        // then recognise on unmounting that the hook is no longer its own, or navigation would
        // stop triggering checks.
        second->mount();
        rig.listener->unmount();
        QVERIFY(rig.hooks.updateCheckHook);
        second->unmount();
        QVERIFY(!rig.hooks.updateCheckHook);
    }

    // 2.4.0 shown at 10:00: a run at 20:00 shows nothing, a run at 10:00 the
    // next day shows it and stores the time.
    void dayRule() {
        offer(versionFile(QStringLiteral("2.4.0")));
        // The time is stored per version, so the mark of 2.4.0 does not hold back another version.
        const QString key = settings::keys::updateLastShown(QStringLiteral("2.4.0"));
        QTemporaryDir shared;
        const QString dbPath = shared.filePath(QStringLiteral("stelvan.sqlite"));
        {
            Rig rig(&fake);
            // Stored before mount(), because the start-up check reads it.
            await(rig.database.setSetting(key, QStringLiteral("2026-12-16T10:00:00.000")));
            rig.now = QDateTime(QDate(2026, 12, 16), QTime(20, 0));
            QSignalSpy decided(rig.listener.get(), &UpdateCheckListenerController::showDecided);
            QSignalSpy requested(rig.listener.get(), &UpdateCheckListenerController::dialogRequested);
            rig.listener->mount();
            // Waiting for the decision shows that the check came to a result. Without it, a
            // missing dialog could simply mean that it had not been made yet.
            QVERIFY(decided.wait(15000));
            // The second argument is the decision. From 10:00 to 20:00 is 10 hours, less than 24,
            // so it is false.
            QCOMPARE(decided.first().at(1).toBool(), false);
            QTest::qWait(100);
            QCOMPARE(requested.size(), 0);
            // A version that was held back keeps its old time. Renewing the time at each check
            // would push the next showing further and further away.
            QCOMPARE(await(rig.database.getSetting(key)).value_or(QString()), QStringLiteral("2026-12-16T10:00:00.000"));

            // The next day, a new run.
            Rig next(&fake);
            // This Rig has a database of its own, so the mark from the earlier run is written
            // again.
            await(next.database.setSetting(key, QStringLiteral("2026-12-16T10:00:00.000")));
            // Exactly 24 hours after the mark, and the dialog is due: the limit itself counts as
            // passed.
            next.now = QDateTime(QDate(2026, 12, 17), QTime(10, 0));
            QSignalSpy shown(next.listener.get(), &UpdateCheckListenerController::dialogRequested);
            next.listener->mount();
            QVERIFY(shown.wait(15000));
            QCOMPARE(shown.size(), 1);
            auto* dialog = qvariant_cast<UpdateDialogController*>(shown.first().at(0));
            QCOMPARE(dialog->version(), QStringLiteral("2.4.0"));
            QCOMPARE(dialog->releaseNotes(), QStringLiteral("いろいろ直しました"));
            // Polled, because the new time may be written after the dialog has been requested.
            QVERIFY(QTest::qWaitFor([&] {
                return await(next.database.getSetting(key)).value_or(QString()) == QStringLiteral("2026-12-17T10:00:00.000");
            }));
        }
    }

    // One dialog a version a run, whatever was chosen; a newer version later
    // in the run gets its own.
    void onceARun() {
        offer(versionFile(QStringLiteral("2.4.0")));
        Rig rig(&fake);
        QSignalSpy requested(rig.listener.get(), &UpdateCheckListenerController::dialogRequested);
        QSignalSpy decided(rig.listener.get(), &UpdateCheckListenerController::showDecided);
        // The same result announced twice while the first show step still
        // waits for its settings read.
        bool again = true;
        connect(&rig.provider, &UpdateCheckProvider::checked, this, [&] {
            // exchange() clears the flag before the signal is sent again, so the nested emission
            // passes through here without sending a third.
            if (std::exchange(again, false)) emit rig.provider.checked();
        });
        rig.listener->mount();
        QVERIFY(requested.wait(15000));
        // Both announcements reach a decision, yet one dialog is requested. The second has to be
        // stopped although the first was still waiting when it came in.
        QVERIFY(QTest::qWaitFor([&] { return decided.size() == 2; }));
        QTest::qWait(100);
        QCOMPARE(requested.size(), 1);
        // Reports the dialog as closed, so the checks below run with none open.
        rig.listener->dialogClosed(qvariant_cast<UpdateDialogController*>(requested.first().at(0)));

        // Checked again later in the run (the 24-hour mark lies behind it): not again.
        rig.now = rig.now.addDays(2);
        // The first navigation is free of the 10-minute spacing, so the timers need no advance
        // here. The next call does need one.
        rig.hooks.updateCheckHook();
        QVERIFY(QTest::qWaitFor([&] { return decided.size() == 3; }, 15000));
        QCOMPARE(requested.size(), 1);

        // A newer version in the same run.
        offer(versionFile(QStringLiteral("2.5.0")));
        // Fills the 10-minute spacing since the last hook call, without which the newer file would
        // not be fetched.
        rig.timers.advance(10 * 60 * 1000);
        rig.hooks.updateCheckHook();
        // 2.5.0 is neither in the shown set nor marked in the database, so it gets its own dialog
        // within the same run.
        QVERIFY(QTest::qWaitFor([&] { return requested.size() == 2; }, 15000));
        QCOMPARE(qvariant_cast<UpdateDialogController*>(requested.last().at(0))->version(), QStringLiteral("2.5.0"));
        // The set belongs to the Rig and the listener has a pointer to it, so what was shown is
        // remembered for the run and not for one listener.
        QVERIFY(rig.shown.contains(QStringLiteral("2.4.0")) && rig.shown.contains(QStringLiteral("2.5.0")));
    }
};

// The dialogs here are controllers without a window, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestUpdateChecker)
#include "tst_update_checker.moc"
