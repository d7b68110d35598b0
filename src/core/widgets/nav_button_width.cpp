/*
 * Blends two widths by window width: at 850, t is 0.5, so 76 and 150 give 113.
 */
#include "core/widgets/nav_button_width.h"

#include <algorithm>

namespace tavlo {

qreal navButtonWidth(qreal windowWidth, qreal minimum, qreal maximum) {
    const qreal t = std::clamp((windowWidth - 600.0) / 500.0, 0.0, 1.0);
    return minimum + (maximum - minimum) * t;
}

} // namespace tavlo
