#pragma once

// PracticeTimerState: what the practice timer shows and signals, replaced as
// a whole at every change.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::practice {

class PracticeTimerState {
    Q_GADGET
    QML_VALUE_TYPE(practiceTimerState)
    Q_PROPERTY(qint64 todaySeconds READ todaySeconds CONSTANT FINAL)
    Q_PROPERTY(qint64 weekSeconds READ weekSeconds CONSTANT FINAL)
    Q_PROPERTY(qint64 dailyGoalSeconds READ dailyGoalSeconds CONSTANT FINAL)
    Q_PROPERTY(bool goalReached READ goalReached CONSTANT FINAL)
    Q_PROPERTY(bool justReachedGoal READ justReachedGoal CONSTANT FINAL)
    Q_PROPERTY(bool active READ active CONSTANT FINAL)

public:
    static constexpr qint64 defaultDailyGoalSeconds = 1800;

    /// What copyWith changes; an empty field keeps its value.
    struct Changes {
        std::optional<qint64> todaySeconds;
        std::optional<qint64> weekSeconds;
        std::optional<qint64> dailyGoalSeconds;
        std::optional<bool> goalReached;
        std::optional<bool> justReachedGoal;
        std::optional<bool> active;
    };

    PracticeTimerState() = default;
    [[nodiscard]] PracticeTimerState copyWith(const Changes& c) const {
        PracticeTimerState s = *this;
        if (c.todaySeconds) s.todaySeconds_ = *c.todaySeconds;
        if (c.weekSeconds) s.weekSeconds_ = *c.weekSeconds;
        if (c.dailyGoalSeconds) s.dailyGoalSeconds_ = *c.dailyGoalSeconds;
        if (c.goalReached) s.goalReached_ = *c.goalReached;
        if (c.justReachedGoal) s.justReachedGoal_ = *c.justReachedGoal;
        if (c.active) s.active_ = *c.active;
        return s;
    }

    qint64 todaySeconds() const { return todaySeconds_; }
    qint64 weekSeconds() const { return weekSeconds_; }
    qint64 dailyGoalSeconds() const { return dailyGoalSeconds_; }
    /// todaySeconds >= dailyGoalSeconds as of the last update.
    bool goalReached() const { return goalReached_; }
    /// True only in the state of the tick at which the day's total first
    /// reaches the goal.
    bool justReachedGoal() const { return justReachedGoal_; }
    /// The stopwatch runs.
    bool active() const { return active_; }

    bool operator==(const PracticeTimerState&) const = default;

private:
    qint64 todaySeconds_ = 0;
    qint64 weekSeconds_ = 0;
    qint64 dailyGoalSeconds_ = defaultDailyGoalSeconds;
    bool goalReached_ = false;
    bool justReachedGoal_ = false;
    bool active_ = false;
};

} // namespace tavlo::practice
