// AllSettings: the live map of app_settings follows every typed write.

#include "settings_fixture.h"

#include "features/settings/providers/all_settings.h"
#include "features/settings/providers/settings_repository.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

// Runs AllSettings against a real database file. init() opens a fresh one and cleanup() drops it,
// so no test sees another's rows. AllSettings fills its map by reads that end after the
// constructor has returned, so the tests wait on its signals before they look at values. Counting
// updated and valuesChanged separately tells a read that took place from one that found something
// different.
class TestAllSettings : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDatabase> temp_;
    std::unique_ptr<db::AppDatabase> db_;

    // Runs the event loop until the spy holds at least count signals, or gives up after five
    // seconds. The count is the total since the spy was made, so each caller passes the next
    // number, not 1.
    static bool waitForUpdate(QSignalSpy& spy, int count) {
        return QTest::qWaitFor([&] { return spy.count() >= count; }, 5000);
    }

private slots:
    void init() {
        temp_ = std::make_unique<TempDatabase>();
        db_ = temp_->open();
    }
    void cleanup() {
        // The folder goes last, since deleting it removes the file the database has been using.
        db_->close();
        db_.reset();
        temp_.reset();
    }

    void firstReadHoldsEveryRow() {
        AllSettings all(db_.get());
        QSignalSpy ready(&all, &AllSettings::readyChanged);
        QVERIFY(!all.ready());
        QVERIFY(ready.wait(5000));
        QVERIFY(all.ready());
        // A new file carries its seeded rows.
        QCOMPARE(all.value(QStringLiteral("ruby_mode")), std::optional<QString>(QStringLiteral("kanjiWithRuby")));
        QCOMPARE(all.value(QStringLiteral("edit_locked")), std::optional<QString>(QStringLiteral("true")));
        QCOMPARE(all.value(QStringLiteral("kiosk_mode")), std::nullopt);
        // Counted in the database instead of written as a number, so adding a seeded row does not
        // break the test.
        const int rows = db::await(db_->run(
            [](db::SqlConnection& c) { return c.query(QStringLiteral("SELECT COUNT(*) FROM app_settings")).at(0, 0).toInt(); }));
        QCOMPARE(all.map().size(), rows);
        QCOMPARE(all.values().value(QStringLiteral("display_mode")).toString(), QStringLiteral("child"));
    }

    void followsWrites() {
        AllSettings all(db_.get());
        QSignalSpy updated(&all, &AllSettings::updated);
        QSignalSpy changed(&all, &AllSettings::valuesChanged);
        QVERIFY(waitForUpdate(updated, 1));

        // A new key, through the database operation.
        db::await(db_->setSetting(QStringLiteral("kiosk_mode"), QStringLiteral("true")));
        QVERIFY(waitForUpdate(updated, 2));
        QCOMPARE(all.value(QStringLiteral("kiosk_mode")), std::optional<QString>(QStringLiteral("true")));

        // A changed key, through the repository.
        db::await(SettingsRepository(db_.get()).setAutoHideSeconds(-5));
        QVERIFY(waitForUpdate(updated, 3));
        QCOMPARE(all.value(QStringLiteral("auto_hide_seconds")), std::optional<QString>(QStringLiteral("-5")));
        // One for the first read, one for the new key, one for the changed key.
        QCOMPARE(changed.count(), 3);

        // The same value again: read again, but nothing changed.
        db::await(db_->setSetting(QStringLiteral("kiosk_mode"), QStringLiteral("true")));
        QVERIFY(waitForUpdate(updated, 4));
        QCOMPARE(changed.count(), 3);
    }

    void refreshReadsAfresh() {
        AllSettings all(db_.get());
        QSignalSpy updated(&all, &AllSettings::updated);
        QVERIFY(waitForUpdate(updated, 1));
        // A raw write marks nothing, so only a fresh read shows it.
        db::await(db_->run([](db::SqlConnection& c) {
            c.execute(QStringLiteral("INSERT INTO app_settings(\"key\", value) VALUES ('dl_log_json', '[]')"));
        }));
        // Nothing signals that no read happened, so the event loop gets 50 ms in which an
        // unexpected one could show.
        QTest::qWait(50);
        QCOMPARE(all.value(QStringLiteral("dl_log_json")), std::nullopt);
        all.refresh();
        QVERIFY(waitForUpdate(updated, 2));
        QCOMPARE(all.value(QStringLiteral("dl_log_json")), std::optional<QString>(QStringLiteral("[]")));
    }
};

QTEST_GUILESS_MAIN(TestAllSettings)
#include "tst_all_settings.moc"
