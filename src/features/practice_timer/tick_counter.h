#pragma once

// TickCounter: the whole seconds one tick of the practice timer counts for
// the time since the previous tick. A gap of more than 30 minutes, or a wall
// clock set back, counts nothing; otherwise at most 5 seconds count.
//
// The timer fires about once a second, never exactly: a firing 2 ms early
// measures 0.998 s. Dropping that fraction would lose almost a whole second,
// so the fraction a tick leaves is carried into the next one; an hour of
// play then counts 3,600 s to within a second whatever the jitter. What the
// 5-second cap or a refused gap drops is not carried.

#include <QtGlobal>

namespace tavlo::practice {

class TickCounter {
public:
    enum class Mode {
        carryFraction,
        /// Each tick on its own, its fraction dropped (for comparison only).
        dropFraction,
    };

    static constexpr qint64 maxGapUs = 1'800'000'000; // 30 minutes
    static constexpr qint64 maxSecondsPerTick = 5;

    explicit TickCounter(Mode mode = Mode::carryFraction) : mode_(mode) {}

    /// A new run of ticks: nothing carried.
    void reset() { carryUs_ = 0; }
    /// The seconds to count for `elapsedUs` since the previous tick.
    qint64 count(qint64 elapsedUs);
    qint64 carriedUs() const { return carryUs_; }

private:
    Mode mode_;
    qint64 carryUs_ = 0;
};

} // namespace tavlo::practice
