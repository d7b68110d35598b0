/*
 * Turns the microseconds between two ticks into whole seconds and keeps the remainder for the next
 * call.
 */
#include "tick_counter.h"

namespace tavlo::practice {

qint64 TickCounter::count(qint64 elapsedUs) {
    if (elapsedUs > maxGapUs || elapsedUs < 0) {
        carryUs_ = 0;
        return 0;
    }
    // For example, 0.998 s counts 0 and carries 998,000; 1.002 s next totals 2,000,000 and counts
    // 2.
    const qint64 totalUs = elapsedUs + (mode_ == Mode::carryFraction ? carryUs_ : 0);
    qint64 seconds = totalUs / 1'000'000;
    if (seconds > maxSecondsPerTick) {
        seconds = maxSecondsPerTick;
        carryUs_ = 0;
    } else {
        carryUs_ = mode_ == Mode::carryFraction ? totalUs - seconds * 1'000'000 : 0;
    }
    return seconds;
}

} // namespace tavlo::practice
