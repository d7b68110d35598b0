#pragma once

// The platform's list of audio input devices (on Linux, ALSA's PCM device
// hints that can capture). Each id is what the capture module receives as
// its device argument.

#include "voice_types.h"

#include <QList>

#include <functional>

namespace tavlo::voice {

/// Lists the input devices; throws std::runtime_error when the platform
/// cannot be asked. May block briefly: call it off the UI thread.
using AudioInputDeviceLister = std::function<QList<AudioDeviceInfo>()>;

QList<AudioDeviceInfo> listAudioInputDevices();

} // namespace tavlo::voice
