#pragma once

// The platform's list of audio input devices, as Qt Multimedia lists them.
// With PulseAudio each id is a source name, which is what the capture module
// receives as its device argument.

#include "voice_types.h"

#include <QList>

#include <functional>

namespace tavlo::voice {

/// Lists the input devices; throws std::runtime_error when the platform
/// cannot be asked. Called on the UI thread.
using AudioInputDeviceLister = std::function<QList<AudioDeviceInfo>()>;

QList<AudioDeviceInfo> listAudioInputDevices();

} // namespace tavlo::voice
