#pragma once

// The web engine's sandbox and the user the program runs as. Chromium's
// sandbox refuses to start for root and ends the whole process ("Running as
// root without --no-sandbox is not supported"), so a program run as root
// turns the sandbox off, in that case only, before the web engine starts.

#include <QByteArray>

namespace tavlo::player::youtube {

/// Whether the sandbox must be turned off: running as root while neither
/// QTWEBENGINE_DISABLE_SANDBOX (`disableSandbox`) nor the engine's flags
/// (`chromiumFlags`, from QTWEBENGINE_CHROMIUM_FLAGS) turn it off already.
bool sandboxMustBeTurnedOff(bool runningAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags);

/// Before QtWebEngineQuick::initialize(): when the sandbox must be turned
/// off (for the effective user of this process), sets
/// QTWEBENGINE_DISABLE_SANDBOX and writes a log line saying so.
void prepareWebEngineSandbox();

} // namespace tavlo::player::youtube
