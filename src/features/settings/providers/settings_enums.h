#pragma once

// Enumerations of the settings store that QML also sees (as SettingsEnums.<value>).
// Each is stored under its key by the value's name. The enumerations of other
// areas that the store reads and writes (RubyMode, MetronomeSound,
// SpeechLocale) live with their owners.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::settings {
Q_NAMESPACE
QML_NAMED_ELEMENT(SettingsEnums)

/// How the metronome's beat is drawn on the player.
enum class MetronomeVisualMode { analog, digital, hidden };
Q_ENUM_NS(MetronomeVisualMode)

/// What the player's controls do when the pointer rests.
enum class AutoHideMode { off, minimize, hide };
Q_ENUM_NS(AutoHideMode)

/// The layout of the camera box beside the video.
enum class PipLayoutMode { sideBySide, overlay };
Q_ENUM_NS(PipLayoutMode)

} // namespace tavlo::settings

namespace tavlo {
using settings::AutoHideMode;
using settings::MetronomeVisualMode;
using settings::PipLayoutMode;
} // namespace tavlo
