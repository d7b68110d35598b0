/*
 * Tests whether a path lies in a folder by comparing canonical paths.
 */
#include "media_paths.h"

#include <QDir>
#include <QFileInfo>

namespace tavlo::media {

bool isInsideFolder(const QString& path, const QString& folder) {
    if (!QDir::isAbsolutePath(path) || path.split(QLatin1Char('/')).contains(QLatin1String(".."))) return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (root.isEmpty() || resolved.isEmpty()) return false;
    // The added slash keeps "/media2/a" from matching the folder "/media"; the folder itself does
    // not match either.
    return resolved.startsWith(root + QLatin1Char('/'));
}

} // namespace tavlo::media
