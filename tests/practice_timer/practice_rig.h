/*
 * Joins a timer controller and, on request, a congratulation controller to one shared database,
 * clock, player feed and active profile. A test writes its settings and days, calls makeTimer and
 * then makeCongrats, because the timer loads its totals as it is built and the services take its
 * raw pointer. From there the test emits player states and moves the clock, and reads the outcome
 * from the controllers or by SQL. Database work comes back as futures, so the helpers wait for
 * each result, while DatabaseHold stalls the worker on purpose.
 */
#pragma once

// The practice timer over a fresh database file, a clock the test moves and
// a player the test plays, pauses and rests; the sync push service (with no
// session, so it sends nothing) writes down the days it is handed.

#include "manual_practice_clock.h"

#include "core/db/app_database.h"
#include "features/auth/auth_session.h"
#include "features/player/controller/player_state.h"
#include "features/practice_timer/congrats_overlay_controller.h"
#include "features/practice_timer/player_state_feed.h"
#include "features/practice_timer/practice_calendar.h"
#include "features/practice_timer/practice_services.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/profiles/active_profile.h"
#include "features/sync/sync_push_service.h"

#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace practicetest {

using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;
using tavlo::practice::PracticeTimerController;
using tavlo::practice::PracticeTimerState;

// Waits for the future through the database layer and returns its value, so a write wrapped in it
// is done before the test's next line.
template <class T> T wait(QFuture<T> future) {
    return tavlo::db::await(std::move(future));
}

// The result depends on the process's zone at the time of the call, so a test that changes TZ must
// do so before calling this.
inline QDateTime local(int y, int m, int d, int h = 0, int min = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s, ms), Qt::LocalTime);
}

class NoSession final : public tavlo::auth::SessionSource {
public:
    std::optional<tavlo::auth::AuthSession> session() const override { return std::nullopt; }
};

class RecordingPush final : public tavlo::sync::SyncPushService {
public:
    struct Day {
        qint64 profileId = 0;
        QDate day;
        qint64 totalSeconds = 0;
        bool goalReached = false;
        bool operator==(const Day&) const = default;
    };
    RecordingPush(AppDatabase* db, const tavlo::auth::SessionSource* s) : SyncPushService(db, s) {}
    QFuture<void> pushPracticeDay(qint64 profileId, QDate day, qint64 totalSeconds, bool goalReached) override {
        // Written down before the base class is called, so the day is kept whatever the base makes
        // of it.
        days.append({profileId, day, totalSeconds, goalReached});
        return SyncPushService::pushPracticeDay(profileId, day, totalSeconds, goalReached);
    }
    QList<Day> days;
};

/// One stored day: its local date, total and flag.
struct StoredDay {
    QDate day;
    qint64 totalSeconds = 0;
    bool goalReached = false;
    bool operator==(const StoredDay&) const = default;
};

// QCOMPARE prints a failing value through this and frees the text with delete[], hence qstrdup. A
// reached 4 March with 10 seconds reads "2026-03-04 10 s goal".
inline char* toString(const StoredDay& d) {
    return qstrdup(QStringLiteral("%1 %2 s%3")
                       .arg(d.day.toString(Qt::ISODate))
                       .arg(d.totalSeconds)
                       .arg(d.goalReached ? " goal" : "")
                       .toUtf8()
                       .constData());
}

/// Holds up the database's worker until released (or destroyed): every job
/// queued meanwhile waits.
class DatabaseHold {
public:
    explicit DatabaseHold(AppDatabase* db) {
        // The job copies both shared pointers, so the semaphores stay alive for it even if this
        // object is destroyed first.
        db->run([hold = hold_, holding = holding_](SqlConnection&) {
            holding->release();
            hold->acquire();
        });
        // Waits up to 5 seconds for the job to report that it has begun. On a timeout held() stays
        // false, so a test must check it before relying on the stall.
        held_ = holding_->tryAcquire(1, 5000);
    }
    // A failed check returns from the test early; releasing here keeps the worker from staying
    // blocked while the rig closes the database.
    ~DatabaseHold() { release(); }
    bool held() const { return held_; }
    void release() {
        // The flag makes a second call harmless, such as the destructor's after an explicit
        // release: the semaphore gets one permit.
        if (!released_) hold_->release();
        released_ = true;
    }

private:
    std::shared_ptr<QSemaphore> hold_ = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> holding_ = std::make_shared<QSemaphore>();
    bool held_ = false;
    bool released_ = false;
};

class Rig {
public:
    explicit Rig(const QDateTime& start = local(2026, 3, 4, 10, 0)) : clock(start) {}
    // Users go before what they use: the congratulation works through services that point at the
    // timer, and the timer points at the database, clock and player.
    ~Rig() {
        congrats.reset();
        timer.reset();
        if (db) db->close();
    }

    // Member order matters: the directory comes before the database whose file it holds, and the
    // database before the push service that takes its pointer. Destruction runs the other way.
    QTemporaryDir dir;
    std::unique_ptr<AppDatabase> db = std::make_unique<AppDatabase>(dir.filePath(QStringLiteral("stelvan.sqlite")));
    ManualPracticeClock clock;
    tavlo::practice::PlayerStateFeed player;
    tavlo::profiles::ActiveProfile active;
    NoSession noSession;
    RecordingPush push{db.get(), &noSession};
    std::unique_ptr<PracticeTimerController> timer;
    tavlo::practice::ManualCongratsTrigger trigger;
    std::unique_ptr<tavlo::practice::PracticeServices> services;
    std::unique_ptr<tavlo::practice::CongratsOverlayController> congrats;

    void setting(const QString& key, const QString& value) { wait(db->setSetting(key, value)); }
    void storeDay(QDate day, qint64 total, bool goal = false) {
        // The row's key is the day's start in seconds in the current local zone, so the zone must
        // be set before a day is stored.
        const qint64 key = tavlo::practice::dayStartSecs(day);
        wait(db->run([key, total, goal](SqlConnection& c) {
            c.execute(QStringLiteral("INSERT OR REPLACE INTO practice_days (date, total_seconds, goal_reached) VALUES (?, ?, ?)"),
                      {key, total, goal ? 1 : 0});
        }));
    }
    qint64 addProfile(const QString& name) { return wait(db->createProfile(name, 0xff3366cc, QStringLiteral("🐱"))); }

    /// Builds the timer (loading its totals) and attaches the player.
    void makeTimer(bool attach = true) {
        PracticeTimerController::Deps deps;
        deps.database = db.get();
        deps.clock = &clock;
        deps.player = &player;
        deps.activeProfile = &active;
        deps.syncPush = &push;
        timer = std::make_unique<PracticeTimerController>(deps);
        // Loading finishes later through the event loop, and the player is attached once it has.
        QTRY_VERIFY(timer->isLoaded());
        if (attach) timer->attachPlayer();
    }
    /// Builds the congratulation over the timer.
    void makeCongrats() {
        services = std::make_unique<tavlo::practice::PracticeServices>(
            tavlo::practice::PracticeServices::Parts{timer.get(), &trigger, db.get(), &active, &clock});
        congrats = std::make_unique<tavlo::practice::CongratsOverlayController>();
        congrats->setServices(services.get());
    }

    void send(bool playing, bool resting = false) {
        // Each state is built from a default PlayerState, so nothing carries over from the one
        // sent before.
        emit player.stateChanged(tavlo::player::PlayerState().copyWith({.isPlaying = playing, .isResting = resting}));
    }
    void play() { send(true); }
    void pause() { send(false); }
    void rest() { send(false, true); }

    QList<StoredDay> days() {
        return wait(db->run([](SqlConnection& c) {
            QList<StoredDay> out;
            for (const auto& d : c.select<tavlo::db::PracticeDay>(QStringLiteral("ORDER BY date")))
                out.append({d.date.date(), d.totalSeconds, d.goalReached});
            return out;
        }));
    }
    // Reads the whole table on each call and gives nullopt when the day has no row, which differs
    // from a row with 0 seconds.
    std::optional<StoredDay> dayRow(QDate day) {
        for (const StoredDay& d : days())
            if (d.day == day) return d;
        return std::nullopt;
    }
};

} // namespace practicetest
