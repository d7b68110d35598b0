// KioskModeToggle: a tap shows the new kiosk state at once, stores it under
// kiosk_mode and then switches the window's full screen; the edit lock and
// kiosk mode leave each other alone.

#include "recording_window_adapter.h"
#include "settings_fixture.h"

#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/kiosk_mode_toggle.h"

#include <QSignalSpy>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

using OptText = std::optional<QString>;

// Follows a tap through its three stages: UiSettings flips at once, then the row is stored, then
// the window is asked. The recording window stands in for the last stage, so its list of calls
// shows both whether and in what order it was reached. Breaking the database or the window stops
// the chain at a chosen stage, and the tests check what earlier stages left behind.
class TestKioskModeToggle : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDatabase> temp_;
    std::unique_ptr<db::AppDatabase> db_;

private slots:
    void init() {
        temp_ = std::make_unique<TempDatabase>();
        db_ = temp_->open();
    }
    void cleanup() {
        db_->close();
        db_.reset();
        temp_.reset();
    }

    void toggleStoresThenSwitchesWindow_data() {
        QTest::addColumn<bool>("startOn");
        QTest::newRow("off to on") << false;
        QTest::newRow("on to off") << true;
    }
    void toggleStoresThenSwitchesWindow() {
        QFETCH(bool, startOn);
        UiSettings ui;
        // The start state is set only in UiSettings, not in the database, because the tap flips
        // what is on show.
        ui.setKioskMode(startOn);
        RecordingWindowAdapter window;
        // The toggle gets plain pointers to ui and window, so both are declared before it and
        // outlive it.
        KioskModeToggle kiosk(&ui, SettingsRepository(db_.get()), &window);
        QSignalSpy shown(&kiosk, &KioskModeToggle::kioskModeChanged);

        QFuture<void> done = kiosk.toggle();
        QCOMPARE(ui.kioskMode(), !startOn); // the button shows the new state at once
        QCOMPARE(kiosk.kioskMode(), !startOn);
        QCOMPARE(shown.count(), 1);
        QVERIFY(window.calls.isEmpty()); // the window waits for the store

        db::await(done);
        QCOMPARE(stored(*db_, QStringLiteral("kiosk_mode")), OptText(startOn ? "false" : "true"));
        QCOMPARE(window.calls, QList<bool>{!startOn});
        QCOMPARE(window.isFullScreen(), !startOn);
    }

    void twoTapsComeBack() {
        UiSettings ui;
        RecordingWindowAdapter window;
        KioskModeToggle kiosk(&ui, SettingsRepository(db_.get()), &window);
        // Only the second future is awaited. The recorded order true, false shows that the first
        // tap reached the window before the second.
        kiosk.toggle();
        db::await(kiosk.toggle());
        QVERIFY(!ui.kioskMode());
        QCOMPARE(window.calls, (QList<bool>{true, false}));
        QCOMPARE(stored(*db_, QStringLiteral("kiosk_mode")), OptText("false"));
    }

    void kioskAndEditLockAreIndependent() {
        UiSettings ui;
        RecordingWindowAdapter window;
        KioskModeToggle kiosk(&ui, SettingsRepository(db_.get()), &window);
        EditLockNotifier lock(db_.get());
        db::await(lock.loaded());
        QVERIFY(lock.locked());

        db::await(kiosk.toggle());
        QVERIFY(lock.locked());
        // This is the seeded text, still untouched after the kiosk tap.
        QCOMPARE(stored(*db_, QStringLiteral("edit_locked")), OptText("true"));

        db::await(lock.toggle());
        QVERIFY(ui.kioskMode());
        QCOMPARE(stored(*db_, QStringLiteral("kiosk_mode")), OptText("true"));
        // Still the one call from the kiosk tap, so toggling the lock did not reach the window.
        QCOMPARE(window.calls, QList<bool>{true});
    }

    void failedStoreLeavesWindowAlone() {
        QTemporaryDir dir;
        db::AppDatabase broken(brokenFile(dir));
        UiSettings ui;
        RecordingWindowAdapter window;
        KioskModeToggle kiosk(&ui, SettingsRepository(&broken), &window);
        // A new UiSettings has kiosk mode off, so the tap is a switch to on and the message says
        // so.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Kiosk\\] switching kiosk mode on failed")));
        QVERIFY(failed(kiosk.toggle()));
        QVERIFY(window.calls.isEmpty());
        broken.close();
    }

    void failedWindowChangeFailsTheTap() {
        UiSettings ui;
        RecordingWindowAdapter window;
        // The window records the request before it refuses it, so the call still shows up in the
        // list below.
        window.failNext = true;
        KioskModeToggle kiosk(&ui, SettingsRepository(db_.get()), &window);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Kiosk\\] switching kiosk mode on failed")));
        QVERIFY(failed(kiosk.toggle()));
        QCOMPARE(window.calls, QList<bool>{true});
        // The store comes before the window, so a refusal leaves the new state in the row.
        QCOMPARE(stored(*db_, QStringLiteral("kiosk_mode")), OptText("true"));
    }
};

QTEST_GUILESS_MAIN(TestKioskModeToggle)
#include "tst_kiosk_mode_toggle.moc"
