/*
 * Passes the address to QDesktopServices and returns its answer unchanged.
 */
#include "url_opener.h"

#include <QDesktopServices>

namespace tavlo::auth {

bool SystemUrlOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace tavlo::auth
