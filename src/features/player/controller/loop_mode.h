#pragma once

// LoopMode: what follows the end of an item. Stored by name ("none", "one",
// "all") under the setting loop_mode; anything else reads as all. QML sees
// the values as LoopMode.none, LoopMode.one and LoopMode.all.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::player::loopmode {
Q_NAMESPACE
QML_NAMED_ELEMENT(LoopMode)

enum class LoopMode { none, one, all };
Q_ENUM_NS(LoopMode)

} // namespace tavlo::player::loopmode

namespace tavlo::player {

using loopmode::LoopMode;

/// "none", "one" or "all".
QString loopModeName(LoopMode mode);
/// "none" and "one" give their value; anything else, none included, gives all.
LoopMode loopModeFromSetting(const std::optional<QString>& stored);

} // namespace tavlo::player
