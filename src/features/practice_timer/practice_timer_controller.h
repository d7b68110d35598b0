#pragma once

// PracticeTimerController: the practice stopwatch, one for the whole run.
//
// It counts while the attached player plays or rests, goes on through a
// pause until the pause timeout (stopwatch_pause_minutes, 5 by default)
// stops it, keeps today's and this week's totals in local calendar days,
// signals once a day when today's total first reaches daily_goal_seconds
// (justReachedGoal), and stores the day's total in practice_days at every
// stop, at a day change and on disposal, handing it to the sync push service
// for the active profile.
//
// Ticks run one after the other in the order the timer fired them: a firing
// that comes while a tick waits for its day-change write is queued with the
// time it fired at and handled once that write is done, so no day change is
// handled twice and no second counts twice. A failed write is logged; the
// totals stay in memory and are written again at the next stop.

#include "practice_clock.h"
#include "practice_timer_state.h"
#include "tick_counter.h"

#include "features/player/controller/player_state.h"

#include <QDate>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <deque>
#include <memory>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}
namespace tavlo::profiles {
class ActiveProfile;
}
namespace tavlo::sync {
class SyncPushService;
}

namespace tavlo::practice {

class PlayerStateFeed;

/// A day's stored total and the sum of its week's stored days.
struct StoredTotals {
    qint64 day = 0;
    qint64 week = 0;
};

class PracticeTimerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The practice timer is built by the application.")
    Q_PROPERTY(tavlo::practice::PracticeTimerState state READ state NOTIFY stateChanged FINAL)
    Q_PROPERTY(qint64 todaySeconds READ todaySeconds NOTIFY stateChanged FINAL)
    Q_PROPERTY(qint64 weekSeconds READ weekSeconds NOTIFY stateChanged FINAL)
    Q_PROPERTY(qint64 dailyGoalSeconds READ dailyGoalSeconds NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool active READ active NOTIFY stateChanged FINAL)
    /// todaySeconds as the badge shows it ("12:34", "1:02:03").
    Q_PROPERTY(QString todayText READ todayText NOTIFY stateChanged FINAL)
    /// weekSeconds as the badge shows it ("45分", "2.5時間").
    Q_PROPERTY(QString weekText READ weekText NOTIFY stateChanged FINAL)
    /// The badge takes a tap: a goal of 1 s or more, and today at or above it.
    Q_PROPERTY(bool congratsRecallable READ congratsRecallable NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY loadedChanged FINAL)

public:
    struct Deps {
        db::AppDatabase* database = nullptr;
        /// None: the system's clock.
        PracticeClock* clock = nullptr;
        /// None: the timer never starts.
        PlayerStateFeed* player = nullptr;
        /// None: no profile is ever active (nothing is pushed).
        profiles::ActiveProfile* activeProfile = nullptr;
        /// None: the days stay on this device.
        sync::SyncPushService* syncPush = nullptr;
    };

    /// Starts loading the settings and the stored totals without waiting.
    explicit PracticeTimerController(const Deps& deps, QObject* parent = nullptr);
    ~PracticeTimerController() override;

    const PracticeTimerState& state() const { return state_; }
    qint64 todaySeconds() const { return state_.todaySeconds(); }
    qint64 weekSeconds() const { return state_.weekSeconds(); }
    qint64 dailyGoalSeconds() const { return state_.dailyGoalSeconds(); }
    bool active() const { return state_.active(); }
    QString todayText() const;
    QString weekText() const;
    bool congratsRecallable() const;
    bool isLoaded() const { return loaded_; }
    PracticeClock* clock() const { return clock_; }
    int pauseMinutes() const { return pauseMinutes_; }
    bool isAttached() const { return bool(subscription_); }
    bool pauseTimerArmed() const { return pauseTimer_ != nullptr; }
    /// The local day that todaySeconds belongs to, none before it is known.
    std::optional<QDate> day() const { return dayKey_; }

    /// Follows the player's later state changes (the page calls it once it
    /// has started loading its video). Nothing when already attached.
    Q_INVOKABLE void attachPlayer();
    /// Stops following the player; a running stopwatch stops.
    Q_INVOKABLE void detachPlayer();
    /// The congratulation has closed: justReachedGoal becomes false.
    Q_INVOKABLE void acknowledgeCongrats();
    /// Cancels the timers and the subscription and starts storing the
    /// running total; nothing happens afterwards.
    Q_INVOKABLE void dispose();
    /// As dispose(), and finishes once the running total has been written
    /// (or its write has failed): the program's end waits for it before the
    /// database closes. Ready at once when already ended.
    QFuture<void> finish();

signals:
    void stateChanged();
    void loadedChanged();
    /// A store of `day`'s total has ended (`ok` false: it failed and stays to
    /// be written again).
    void dayStored(QDate day, bool ok);

private:
    void load();
    /// Reads daily_goal_seconds again; the state follows a changed goal.
    void followGoal();
    /// Seconds counted for `day` that are not (yet) in its stored row.
    qint64 unsavedSeconds(QDate day) const { return counted_.value(day) - stored_.value(day); }
    void publish(const PracticeTimerState::Changes& changes);
    void onPlayerStateChanged(const player::PlayerState& s);
    void start();
    void stop();
    void onTickFired();
    void drainTicks();
    void runTick(qint64 nowUs);
    void finishTick(qint64 nowUs, QDate today, qint64 secs);
    void storeRunningTotal();
    /// Adds the seconds counted since the last store to each day's row (the
    /// running day's row is always written), so a total that another device
    /// gave the row meanwhile stays in it; then shows the running day's
    /// stored total and pushes each day for the active profile. Completes
    /// with whether the write went through; a failed day's seconds are
    /// added at the next store.
    QFuture<bool> storeDays();
    void writeLastPlayedAt(qint64 nowUs);

    QPointer<db::AppDatabase> db_;
    std::unique_ptr<PracticeClock> ownClock_;
    PracticeClock* clock_;
    QPointer<PlayerStateFeed> player_;
    QPointer<profiles::ActiveProfile> activeProfile_;
    QPointer<sync::SyncPushService> push_;

    PracticeTimerState state_;
    int pauseMinutes_ = 5;
    QMetaObject::Connection subscription_;
    std::unique_ptr<ClockTimer> tickTimer_;
    std::unique_ptr<ClockTimer> pauseTimer_;
    std::optional<qint64> lastTickAtUs_;
    TickCounter counter_;
    bool goalCongratulated_ = false;
    std::optional<QDate> dayKey_;

    bool loaded_ = false;
    bool disposed_ = false;
    /// Ticks wait while the totals load and while a day-change write runs.
    bool waiting_ = true;
    std::deque<qint64> firedAtUs_;
    /// A stop came while ticks were waiting: store once they are done.
    bool storeWhenDrained_ = false;
    bool lastPlayedWriting_ = false;
    std::optional<qint64> lastPlayedWaiting_;
    /// Seconds this timer counted, per day, and how many of them have been
    /// added to the stored rows (or are on their way).
    QMap<QDate, qint64> counted_;
    QMap<QDate, qint64> stored_;
};

} // namespace tavlo::practice
