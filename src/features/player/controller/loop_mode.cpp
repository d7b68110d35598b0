/*
 * Converts loop modes to and from the names they are stored under.
 */
#include "loop_mode.h"

namespace tavlo::player {

QString loopModeName(LoopMode mode) {
    switch (mode) {
    case LoopMode::none:
        return QStringLiteral("none");
    case LoopMode::one:
        return QStringLiteral("one");
    case LoopMode::all:
        return QStringLiteral("all");
    }
    // Reached only by a value outside the enumerators; it gives the same fallback as reading.
    return QStringLiteral("all");
}

LoopMode loopModeFromSetting(const std::optional<QString>& stored) {
    // An empty optional equals no string, so it falls through to all.
    if (stored == QLatin1String("none")) return LoopMode::none;
    if (stored == QLatin1String("one")) return LoopMode::one;
    return LoopMode::all;
}

} // namespace tavlo::player
