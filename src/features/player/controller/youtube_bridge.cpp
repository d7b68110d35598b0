#include "youtube_bridge.h"

#include <array>
#include <cmath>

namespace tavlo::player {

double snapToYoutubeRate(double rate) {
    static constexpr std::array rates{0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
    double best = rates.front();
    double bestDistance = std::abs(rate - best);
    for (double r : rates) {
        const double distance = std::abs(rate - r);
        // Only a strictly smaller distance wins, so a tie keeps the lower
        // rate; a NaN distance never wins.
        if (distance < bestDistance) {
            best = r;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace tavlo::player
