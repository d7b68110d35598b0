#pragma once

namespace tavlo::config {

/// The program's own version, compared with the service's version file and
/// shown in the update dialog and on the settings screen.
inline constexpr const char* appVersion = "2.3.5";

} // namespace tavlo::config
