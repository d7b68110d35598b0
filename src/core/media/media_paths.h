#pragma once

#include <QString>

namespace tavlo::media {

/// Whether `path` names a file inside `folder` once symbolic links are
/// resolved. A relative path, or one with a ".." segment, is refused outright;
/// so is a file or folder that does not exist.
bool isInsideFolder(const QString& path, const QString& folder);

} // namespace tavlo::media
