/*
 * Counts practice time while the player plays or rests and keeps it in practice_days. Player
 * states start and stop a one-second tick; each firing's time is queued, then drained in order
 * into whole seconds that go to the published state and to counted_, the seconds per day. A store
 * adds to the rows only what stored_ does not yet cover, then corrects the shown totals from the
 * result. While waiting_ is set, during loading or a day change, ticks stay queued. Once disposed_
 * is set, nothing more is published.
 */
#include "practice_timer_controller.h"

#include "player_state_feed.h"
#include "practice_calendar.h"

#include "core/db/app_database.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/settings_keys.h"
#include "features/settings/providers/settings_repository.h"
#include "features/sync/sync_push_service.h"

#include <QSet>
#include <QtDebug>

#include <algorithm>

#include <limits>

namespace tavlo::practice {

namespace {

/// The stored total of `day` and the sum of its week's rows.
QFuture<StoredTotals> readStoredTotals(db::AppDatabase* database, QDate day) {
    const qint64 key = dayStartSecs(day);
    const SecondsRange week = weekBounds(day);
    return database->run([key, week](db::SqlConnection& c) {
        const auto row = c.query(QStringLiteral("SELECT total_seconds FROM practice_days WHERE date = ?"), {key});
        const qint64 dayTotal = row.rowCount() > 0 ? row.at(0, 0).toLongLong() : 0;
        // SUM gives one row even when no day matches, and COALESCE makes its NULL a 0, so reading
        // at(0, 0) needs no check.
        const auto sum = c.query(
            QStringLiteral("SELECT COALESCE(SUM(total_seconds), 0) FROM practice_days WHERE date BETWEEN ? AND ?"),
            {week.first, week.last});
        return StoredTotals{dayTotal, sum.at(0, 0).toLongLong()};
    });
}

} // namespace

PracticeTimerController::PracticeTimerController(const Deps& deps, QObject* parent)
    : QObject(parent), db_(deps.database), clock_(deps.clock), player_(deps.player), activeProfile_(deps.activeProfile),
      push_(deps.syncPush) {
    // Must come before load(), which reads the clock.
    if (!clock_) {
        ownClock_ = std::make_unique<SystemPracticeClock>();
        clock_ = ownClock_.get();
    }
    load();
    // A goal changed in the settings counts from the next tick on.
    if (db_)
        connect(db_, &db::AppDatabase::tablesChanged, this, [this](const QSet<QString>& tables) {
            if (tables.contains(QStringLiteral("app_settings"))) followGoal();
        });
}

void PracticeTimerController::followGoal() {
    if (!db_ || disposed_) return;
    settings::SettingsRepository(db_)
        .getDailyGoalSeconds()
        .then(this,
              [this](qint64 goal) {
                  // The goal arrives later, so the state is checked again here. A change to
                  // app_settings need not concern the goal, and an equal value publishes nothing.
                  if (disposed_ || !loaded_ || goal == state_.dailyGoalSeconds()) return;
                  // A day already past a lowered goal is congratulated at its next counted
                  // second (once a day, as ever); the badge follows at once.
                  publish({.dailyGoalSeconds = goal, .goalReached = state_.todaySeconds() >= goal});
              })
        .onFailed(this, [](const std::exception& e) {
            qWarning().noquote() << "[PracticeTimer] reading the daily goal failed:" << QString::fromUtf8(e.what());
        });
}

PracticeTimerController::~PracticeTimerController() {
    dispose();
}

QString PracticeTimerController::todayText() const {
    return formatHms(state_.todaySeconds());
}

QString PracticeTimerController::weekText() const {
    return formatWeek(state_.weekSeconds());
}

bool PracticeTimerController::congratsRecallable() const {
    // With a goal of 0 the published goalReached is true even at 0 seconds, so the goal itself is
    // tested as well.
    return state_.dailyGoalSeconds() >= 1 && state_.todaySeconds() >= state_.dailyGoalSeconds();
}

void PracticeTimerController::publish(const PracticeTimerState::Changes& changes) {
    if (disposed_) return;
    state_ = state_.copyWith(changes);
    emit stateChanged();
}

// --- loading ----------------------------------------------------------------------------------

void PracticeTimerController::load() {
    // Without a database the time is counted in memory only. This runs inside the constructor,
    // where no listener could hear loadedChanged yet.
    if (!db_) {
        dayKey_ = localDay(clock_->nowUs());
        loaded_ = true;
        waiting_ = false;
        return;
    }
    struct Loaded {
        qint64 goal = PracticeTimerState::defaultDailyGoalSeconds;
        int pauseMinutes = 5;
        QDate today;
        qint64 todaySeconds = 0;
        qint64 weekSeconds = 0;
    };
    // Shared by the steps below, each filling in its part. When one fails, finish() uses what was
    // read so far and the defaults for the rest, so counting starts in any case.
    auto loadedValues = std::make_shared<Loaded>();
    const settings::SettingsRepository repo(db_);
    auto finish = [this, loadedValues] {
        if (disposed_) return;
        const Loaded& v = *loadedValues;
        pauseMinutes_ = v.pauseMinutes;
        const bool reached = v.todaySeconds >= v.goal;
        publish(
            {.todaySeconds = v.todaySeconds, .weekSeconds = v.weekSeconds, .dailyGoalSeconds = v.goal, .goalReached = reached});
        // A goal already reached at the start is not congratulated again that day.
        goalCongratulated_ = reached;
        dayKey_ = v.today;
        loaded_ = true;
        waiting_ = false;
        emit loadedChanged();
        // A player that started during loading has ticks queued by now; they count on top of the
        // loaded totals.
        drainTicks();
    };
    QPointer<db::AppDatabase> database = db_;
    repo.getDailyGoalSeconds()
        .then(this,
              [loadedValues, repo](qint64 goal) {
                  loadedValues->goal = goal;
                  return repo.getStopwatchPauseMinutes();
              })
        .unwrap()
        .then(this,
              [this, loadedValues, database](qint64 minutes) {
                  // Limited before the conversion to int, so a huge stored value cannot wrap
                  // round. Zero and negative values pass through and mean stopping without a
                  // delay.
                  loadedValues->pauseMinutes = int(std::clamp<qint64>(minutes, std::numeric_limits<int>::min(), 1'000'000));
                  // The day is fixed together with the totals read for it. If midnight passes
                  // before finish() runs, dayKey_ still names the day they belong to, and the
                  // first counted tick handles the change.
                  const QDate today = localDay(clock_->nowUs());
                  loadedValues->today = today;
                  if (!database) return QtFuture::makeReadyFuture(StoredTotals{});
                  return readStoredTotals(database, today);
              })
        .unwrap()
        .then(this,
              [loadedValues, finish](StoredTotals totals) {
                  loadedValues->todaySeconds = totals.day;
                  loadedValues->weekSeconds = totals.week;
                  finish();
              })
        .onFailed(this,
                  [this, loadedValues, finish](const std::exception& e) {
                      qWarning().noquote() << "[PracticeTimer] loading the totals failed:" << QString::fromUtf8(e.what());
                      // A failure in the settings reads comes before the day is set; runTick()
                      // needs a valid dayKey_ to notice a day change.
                      if (!loadedValues->today.isValid()) loadedValues->today = localDay(clock_->nowUs());
                      finish();
                  })
        .onFailed(this, [this, loadedValues, finish] {
            qWarning().noquote() << "[PracticeTimer] loading the totals failed";
            if (!loadedValues->today.isValid()) loadedValues->today = localDay(clock_->nowUs());
            finish();
        });
}

// --- the player ---------------------------------------------------------------------------------

void PracticeTimerController::attachPlayer() {
    // A second call changes nothing. The feed does not repeat its last state, so a player already
    // playing starts the stopwatch at its next change.
    if (disposed_ || subscription_ || !player_) return;
    subscription_ = connect(player_, &PlayerStateFeed::stateChanged, this, &PracticeTimerController::onPlayerStateChanged);
}

void PracticeTimerController::detachPlayer() {
    if (subscription_) disconnect(subscription_);
    subscription_ = {};
    // Leaving the player stops at once, without the pause delay.
    if (state_.active()) stop();
}

void PracticeTimerController::onPlayerStateChanged(const player::PlayerState& s) {
    if (disposed_) return;
    if (s.isPlaying() || s.isResting()) {
        // Playing again within the delay only cancels the pending stop. The tick kept running
        // meanwhile, so with a limit of 5 minutes a break of 2 minutes counts as practice.
        pauseTimer_.reset();
        if (!state_.active()) start();
        return;
    }
    // Further states without play leave the pending stop alone, so the delay runs from the first
    // of them.
    if (!state_.active() || pauseTimer_) return;
    if (pauseMinutes_ > 0) {
        pauseTimer_ = clock_->startOneShot(qint64(pauseMinutes_) * 60'000, [this] {
            pauseTimer_.reset();
            if (state_.active()) stop();
        });
    } else {
        stop();
    }
}

void PracticeTimerController::acknowledgeCongrats() {
    // Clears only the flag: goalCongratulated_ stays set, so the same day is not congratulated
    // anew.
    publish({.justReachedGoal = false});
}

// --- the stopwatch ------------------------------------------------------------------------------

void PracticeTimerController::start() {
    const qint64 now = clock_->nowUs();
    lastTickAtUs_ = now;
    counter_.reset();
    publish({.justReachedGoal = false, .active = true});
    // A firing only prompts the counting. The amount comes from the clock time passed since the
    // previous tick, not from the number of firings.
    tickTimer_ = clock_->startRepeating(1000, [this] { onTickFired(); });
    writeLastPlayedAt(now);
}

void PracticeTimerController::stop() {
    tickTimer_.reset();
    pauseTimer_.reset();
    publish({.active = false});
    // Ticks still waiting (the totals loading, a day change being written)
    // count first; the total is stored once they are done.
    if (waiting_ || !firedAtUs_.empty())
        storeWhenDrained_ = true;
    else
        storeRunningTotal();
}

void PracticeTimerController::onTickFired() {
    if (disposed_) return;
    // The time is taken at the firing, not when the queue is drained, so a tick held back still
    // counts its own interval on its own date.
    firedAtUs_.push_back(clock_->nowUs());
    drainTicks();
}

void PracticeTimerController::drainTicks() {
    // The conditions are tested anew after each tick: runTick() sets waiting_ on a day change, and
    // a listener called by publish() may dispose the controller.
    while (!waiting_ && !firedAtUs_.empty() && !disposed_) {
        const qint64 at = firedAtUs_.front();
        firedAtUs_.pop_front();
        runTick(at);
    }
    if (!waiting_ && firedAtUs_.empty() && storeWhenDrained_ && !disposed_) {
        storeWhenDrained_ = false;
        storeRunningTotal();
    }
}

void PracticeTimerController::runTick(qint64 nowUs) {
    // The first tick without a predecessor counts nothing. After the clock is set back the
    // difference is negative and goes to counter_ like that.
    const qint64 elapsed = lastTickAtUs_ ? nowUs - *lastTickAtUs_ : 0;
    lastTickAtUs_ = nowUs;
    const qint64 secs = counter_.count(elapsed);
    // A day change is noticed only with a counted second; until then dayKey_ keeps the old day.
    if (secs == 0) return;
    const QDate today = localDay(nowUs);
    // All seconds of a tick go to the day in which it ends: one counted from 23:59:59.6 to
    // 00:00:00.6 belongs to the new day.
    if (dayKey_ && *dayKey_ != today) {
        // The finished day is written under its own date before today starts.
        const QDate finished = *dayKey_;
        waiting_ = true;
        QPointer<db::AppDatabase> database = db_;
        // dayKey_ and state_ still describe the finished day here, as storeDays() needs for its
        // goal flag. The result is ignored: after a failure the seconds stay unsaved and go with a
        // later store.
        storeDays()
            .then(this,
                  [database, today](bool) {
                      if (!database) return QtFuture::makeReadyFuture(std::optional<StoredTotals>());
                      return readStoredTotals(database, today)
                          .then([](StoredTotals t) { return std::optional<StoredTotals>(t); })
                          .onFailed([](const std::exception& e) {
                              qWarning().noquote() << "[PracticeTimer] reading the new day failed:" << QString::fromUtf8(e.what());
                              return std::optional<StoredTotals>();
                          });
                  })
            .unwrap()
            .then(this, [this, finished, today, nowUs, secs](std::optional<StoredTotals> stored) {
                if (disposed_) return;
                const bool sameWeek = weekMonday(finished) == weekMonday(today);
                qint64 dayTotal = 0;
                // Used alone when the rows could not be read: Tuesday to Wednesday carries the
                // week on, Sunday to Monday starts from 0.
                qint64 week = sameWeek ? state_.weekSeconds() : 0;
                if (stored) {
                    // A day that is already stored (the clock set back over midnight)
                    // goes on from its total; seconds not yet written come on top.
                    dayTotal = stored->day + unsavedSeconds(today);
                    week = stored->week;
                    // The sum holds written rows only. If the finished day's store failed with 40
                    // seconds, a stored week of 3000 becomes 3040.
                    for (auto it = counted_.cbegin(); it != counted_.cend(); ++it)
                        if (weekMonday(it.key()) == weekMonday(today)) week += unsavedSeconds(it.key());
                }
                const qint64 goal = state_.dailyGoalSeconds();
                // A day that had reached its goal is not congratulated again.
                goalCongratulated_ = goal >= 1 && dayTotal >= goal;
                publish({.todaySeconds = dayTotal, .weekSeconds = week, .goalReached = dayTotal >= goal, .justReachedGoal = false});
                // The tick that met the new day counts only now, and before waiting_ is cleared,
                // so the ticks queued behind it follow in order.
                finishTick(nowUs, today, secs);
                waiting_ = false;
                drainTicks();
            });
        return;
    }
    finishTick(nowUs, today, secs);
}

void PracticeTimerController::finishTick(qint64 nowUs, QDate today, qint64 secs) {
    dayKey_ = today;
    counted_[today] += secs;
    const qint64 total = state_.todaySeconds() + secs;
    const bool reached = total >= state_.dailyGoalSeconds();
    // A goal of 0 is no goal: it is never congratulated.
    const bool due = reached && !goalCongratulated_ && state_.dailyGoalSeconds() >= 1;
    // Set before publish(), whose listeners may run at once and call back into the controller.
    if (due) goalCongratulated_ = true;
    // justReachedGoal lasts one counted tick at most: with a goal of 600, the step from 599 to 600
    // publishes true and the step to 601 publishes false.
    publish({.todaySeconds = total, .weekSeconds = state_.weekSeconds() + secs, .goalReached = reached, .justReachedGoal = due});
    writeLastPlayedAt(nowUs);
}

// --- storing --------------------------------------------------------------------------------------

void PracticeTimerController::storeRunningTotal() {
    storeDays();
}

QFuture<bool> PracticeTimerController::storeDays() {
    if (!db_) return QtFuture::makeReadyFuture(false);
    const QDate running = dayKey_.value_or(localDay(clock_->nowUs()));
    struct Row {
        QDate day;
        qint64 key = 0;
        qint64 added = 0;
        bool goalReached = false;
    };
    QList<Row> rows;
    QSet<QDate> days(counted_.keyBegin(), counted_.keyEnd());
    // The running day is written even with nothing to add, which brings its goal flag up to date
    // and reads back its total.
    days.insert(running);
    QList<QDate> ordered(days.begin(), days.end());
    // Oldest first, so rows, dayStored signals and pushes follow the order of the dates.
    std::sort(ordered.begin(), ordered.end());
    for (const QDate& day : ordered) {
        const qint64 added = counted_.value(day) - stored_.value(day);
        if (added <= 0 && day != running) continue;
        // Taken now, so a store that starts meanwhile does not add them again.
        stored_[day] += added;
        rows.append({day, dayStartSecs(day), added, day == running && state_.goalReached()});
    }
    const qint64 goalSeconds = state_.dailyGoalSeconds();
    struct Written {
        QDate day;
        qint64 total = 0;
        bool goalReached = false;
    };
    auto failed = [this, rows](const QString& why) {
        qWarning().noquote() << "[PracticeTimer] storing the day's total failed:" << why;
        for (const Row& r : rows) {
            // Added again at the next store; the running day stays in memory anyway.
            stored_[r.day] -= r.added;
            emit dayStored(r.day, false);
        }
        return false;
    };
    // The transaction works on copies of the rows and the goal, so ticks counted meanwhile do not
    // alter what is written.
    return db_
        ->transaction([rows, goalSeconds](db::SqlConnection& c) {
            QList<Written> out;
            for (const Row& r : rows) {
                const db::ResultSet had =
                    c.query(QStringLiteral("SELECT total_seconds, goal_reached FROM practice_days WHERE date = ?"), {r.key});
                const qint64 before = had.isEmpty() ? 0 : had.at(0, 0).toLongLong();
                // Adds to the row instead of replacing it, so time written there by others is
                // kept: 900 in the row and 30 added give 930.
                const qint64 total = before + r.added;
                // Once set, the flag stays set, even if the goal is raised later the same day.
                const bool goal = r.goalReached || (!had.isEmpty() && had.at(0, 1).toBool()) ||
                                  (goalSeconds >= 1 && total >= goalSeconds);
                db::PracticeDaysCompanion row;
                row.date = QDateTime::fromSecsSinceEpoch(r.key, Qt::LocalTime);
                row.totalSeconds = total;
                row.goalReached = goal;
                c.insertOrUpdate(row);
                out.append({r.day, total, goal});
            }
            return out;
        })
        .then(this,
              [this, rows](const QList<Written>& written) {
                  for (qsizetype i = 0; i < written.size(); ++i) {
                      const Written& w = written.at(i);
                      if (dayKey_ && w.day == *dayKey_ && !disposed_) {
                          // The row may hold another device's time too: it is the day's total.
                          // Seconds counted since this store began come on top.
                          const qint64 shown = w.total + (counted_.value(w.day) - stored_.value(w.day));
                          // If the row now holds 930, 2 seconds came since and the state shows
                          // 902, then 932 is shown and the other 30 go to the week as well.
                          const qint64 more = shown - state_.todaySeconds();
                          if (more != 0) {
                              const bool reached = shown >= state_.dailyGoalSeconds();
                              // A goal reached through this correction passes without a
                              // congratulation.
                              if (reached) goalCongratulated_ = true;
                              publish({.todaySeconds = shown,
                                       .weekSeconds = state_.weekSeconds() + more,
                                       .goalReached = reached});
                          }
                      }
                      emit dayStored(w.day, true);
                      const auto profile = activeProfile_ ? activeProfile_->id() : std::nullopt;
                      // Pushes the row's whole total, not the added seconds, under the profile
                      // active when the write ends.
                      if (profile && push_) push_->pushPracticeDay(*profile, w.day, w.total, w.goalReached);
                  }
                  return true;
              })
        .onFailed(this, [failed](const std::exception& e) { return failed(QString::fromUtf8(e.what())); })
        .onFailed(this, [failed] { return failed(QStringLiteral("unknown error")); });
}

void PracticeTimerController::writeLastPlayedAt(qint64 nowUs) {
    if (!db_ || disposed_) return;
    // One write at a time: a time that comes meanwhile replaces any waiting
    // one and is written next, so the stored time is always the latest.
    if (lastPlayedWriting_) {
        lastPlayedWaiting_ = nowUs;
        return;
    }
    lastPlayedWriting_ = true;
    auto next = [this] {
        // Cleared before the waiting time is written, or that call would only put it back in the
        // queue.
        lastPlayedWriting_ = false;
        if (const auto waiting = std::exchange(lastPlayedWaiting_, std::nullopt)) writeLastPlayedAt(*waiting);
    };
    db_->setSetting(settings::keys::lastPlayedAt, lastPlayedAtText(nowUs))
        .then(this, next)
        .onFailed(this,
                  [next](const std::exception& e) {
                      qWarning().noquote() << "[PracticeTimer] writing the last play time failed:" << QString::fromUtf8(e.what());
                      // A failure must go on too; otherwise lastPlayedWriting_ would stay set and
                      // no later time would be written.
                      next();
                  })
        .onFailed(this, [next] {
            qWarning().noquote() << "[PracticeTimer] writing the last play time failed";
            next();
        });
}

// --- the end ------------------------------------------------------------------------------------

void PracticeTimerController::dispose() {
    finish();
}

QFuture<void> PracticeTimerController::finish() {
    // A repeated call, such as the destructor's, gets a finished future that says nothing of the
    // first call's store. Whoever wants to wait for that keeps the first future.
    if (disposed_) return QtFuture::makeReadyFuture();
    tickTimer_.reset();
    pauseTimer_.reset();
    if (subscription_) disconnect(subscription_);
    subscription_ = {};
    // The listeners are let go: the stopwatch ends without telling them.
    state_ = state_.copyWith({.active = false});
    QFuture<bool> stored = storeDays();
    // The store's follow-up no longer publishes after this, but still emits dayStored and pushes
    // the rows. Those steps are bound to this object, so they run only if it lives until the
    // returned future ends.
    disposed_ = true;
    return stored.then([](bool) {});
}

} // namespace tavlo::practice
