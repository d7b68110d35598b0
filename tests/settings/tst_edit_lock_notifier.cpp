// EditLockNotifier: starts locked, loads edit_locked, stores every change,
// and never lets the initial load undo a choice the user made before it
// answered.

#include "settings_fixture.h"

#include "features/settings/providers/edit_lock_notifier.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

using OptText = std::optional<QString>;
// Drives EditLockNotifier against real files and checks three things apart: the state it shows,
// the signal it sends and the text in the edit_locked row. The constructor starts a load whose end
// is seen through loaded(), so a test either waits for it or acts before it on purpose. Stored
// rows are written and closed first through another database object, and the last state is read
// back through a new one. The metatype lets an optional text be a test data column, where none
// means no row.
Q_DECLARE_METATYPE(OptText)

class TestEditLockNotifier : public QObject {
    Q_OBJECT

    static bool loadedState(const TempDatabase& temp) {
        // A second database object on the same file, so the answer comes from what was stored and
        // not from a notifier's memory. Callers close their own database first.
        auto database = temp.open();
        EditLockNotifier notifier(database.get());
        db::await(notifier.loaded());
        const bool locked = notifier.locked();
        database->close();
        return locked;
    }

private slots:
    void loadReadsStoredState_data() {
        QTest::addColumn<OptText>("stored");
        QTest::addColumn<bool>("locked");
        // A new file is seeded with edit_locked "true", so this case needs prepareFile to delete
        // the row.
        QTest::newRow("missing row stays locked") << OptText() << true;
        QTest::newRow("true") << OptText(QStringLiteral("true")) << true;
        QTest::newRow("false unlocks") << OptText(QStringLiteral("false")) << false;
        QTest::newRow("no unlocks") << OptText(QStringLiteral("no")) << false;
        QTest::newRow("TRUE unlocks") << OptText(QStringLiteral("TRUE")) << false;
        // An optional that holds an empty text, so a row is written. Only an optional without a
        // value removes it.
        QTest::newRow("empty unlocks") << OptText(QString()) << false;
    }
    void loadReadsStoredState() {
        QFETCH(OptText, stored);
        QFETCH(bool, locked);
        TempDatabase temp;
        prepareFile(temp, QStringLiteral("edit_locked"), stored);

        auto database = temp.open();
        EditLockNotifier notifier(database.get());
        QVERIFY(notifier.locked()); // locked until the table has answered
        QSignalSpy changed(&notifier, &EditLockNotifier::lockedChanged);
        db::await(notifier.loaded());
        QCOMPARE(notifier.locked(), locked);
        // The notifier begins locked, so a signal comes only if the load flips it: "no" gives one,
        // "true" gives none.
        QCOMPARE(changed.count(), locked ? 0 : 1);
        database->close();
    }

    void changesAreStored() {
        TempDatabase temp;
        auto database = temp.open();
        EditLockNotifier notifier(database.get());
        db::await(notifier.loaded());
        QSignalSpy changed(&notifier, &EditLockNotifier::lockedChanged);

        // The future is kept, not awaited, so the next two checks see the state before the store
        // is known to be done.
        QFuture<void> unlock = notifier.setLocked(false);
        QVERIFY(!notifier.locked()); // shown at once, before it is stored
        QCOMPARE(changed.count(), 1);
        db::await(unlock);
        QCOMPARE(stored(*database, QStringLiteral("edit_locked")), OptText(QStringLiteral("false")));

        db::await(notifier.setLocked(false)); // no change: no signal, still stored
        QCOMPARE(changed.count(), 1);

        // Two toggles come back to the first state, stored as such.
        db::await(notifier.toggle());
        QVERIFY(notifier.locked());
        QCOMPARE(stored(*database, QStringLiteral("edit_locked")), OptText(QStringLiteral("true")));
        db::await(notifier.toggle());
        QVERIFY(!notifier.locked());
        QCOMPARE(stored(*database, QStringLiteral("edit_locked")), OptText(QStringLiteral("false")));
        // One from the first setLocked(false), none from its repeat, two from the toggles.
        QCOMPARE(changed.count(), 3);
        database->close();

        QCOMPARE(loadedState(temp), false); // the next run starts from it
    }

    // The user acts while the initial read is still on its way.
    void choiceBeforeLoadWins_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("locked");
        QTest::newRow("toggle over stored true") << "true"
                                                 << "toggle" << false;
        // The toggle starts from the locked state on show, not from the stored one. Flipping the
        // stored false would give true.
        QTest::newRow("toggle over stored false") << "false"
                                                  << "toggle" << false;
        QTest::newRow("lock over stored false") << "false"
                                                << "lock" << true;
        QTest::newRow("unlock over stored true") << "true"
                                                 << "unlock" << false;
        // Locked, unlocked, locked again: the end state equals the starting one, yet it must still
        // beat the stored false.
        QTest::newRow("toggle twice over stored false") << "false"
                                                        << "toggle twice" << true;
    }
    void choiceBeforeLoadWins() {
        QFETCH(QString, stored);
        QFETCH(QString, action);
        QFETCH(bool, locked);
        TempDatabase temp;
        prepareFile(temp, QStringLiteral("edit_locked"), stored);

        auto database = temp.open();
        EditLockNotifier notifier(database.get());
        QFuture<void> done;
        if (action == QLatin1String("toggle")) {
            done = notifier.toggle();
        } else if (action == QLatin1String("toggle twice")) {
            notifier.toggle();
            done = notifier.toggle();
        } else {
            done = notifier.setLocked(action == QLatin1String("lock"));
        }
        // If the load had already ended, the case would pass without testing the race it is meant
        // for.
        QVERIFY2(!notifier.loaded().isFinished(), "the load must still be on its way");
        QCOMPARE(notifier.locked(), locked);

        // Waiting for the load gives its late answer the chance to overwrite the choice before the
        // state is compared again.
        db::await(notifier.loaded());
        db::await(done);
        QCOMPARE(notifier.locked(), locked);
        // Qualified because the fetched column named stored hides the helper.
        QCOMPARE(test::stored(*database, QStringLiteral("edit_locked")), OptText(locked ? "true" : "false"));
        database->close();
        QCOMPARE(loadedState(temp), locked);
    }

    void failedLoadStaysLocked() {
        QTemporaryDir dir;
        db::AppDatabase broken(brokenFile(dir));
        EditLockNotifier notifier(&broken);
        // Must come before the warning is logged. The test also fails if the message never
        // appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[EditLock\\] load failed")));
        // await throws for a failed future, so this line also shows that loaded() ends normally
        // when the read fails.
        db::await(notifier.loaded());
        QVERIFY(notifier.locked());
        broken.close();
    }

    void failedStoreFailsTheCall() {
        QTemporaryDir dir;
        db::AppDatabase broken(brokenFile(dir));
        EditLockNotifier notifier(&broken);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[EditLock\\] load failed")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[EditLock\\] store failed")));
        QVERIFY(failed(notifier.setLocked(false)));
        // Lets the load end, so that its expected warning arrives before the test does.
        db::await(notifier.loaded());
        broken.close();
    }
};

QTEST_GUILESS_MAIN(TestEditLockNotifier)
#include "tst_edit_lock_notifier.moc"
