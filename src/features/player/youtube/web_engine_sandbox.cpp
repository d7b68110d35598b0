/*
 * Decides from the user and two environment variables whether the web engine's sandbox has to be
 * off, and turns it off through the environment.
 */
#include "web_engine_sandbox.h"

#include <QList>
#include <QtDebug>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tavlo::player::youtube {

bool sandboxMustBeTurnedOff(bool runningAsRoot, const QByteArray& disableSandbox, const QByteArray& chromiumFlags) {
    if (!runningAsRoot) return false;
    // Qt WebEngine reads the variable as set when it is not empty.
    if (!disableSandbox.isEmpty()) return false;
    // simplified() collapses runs of whitespace, so the split gives whole flags, and only an exact
    // --no-sandbox counts.
    const QList<QByteArray> flags = chromiumFlags.simplified().split(' ');
    return !flags.contains(QByteArrayLiteral("--no-sandbox"));
}

void prepareWebEngineSandbox() {
#ifdef Q_OS_UNIX
    // The effective user counts, so a program started setuid root is root here.
    const bool root = ::geteuid() == 0;
#else
    const bool root = false;
#endif
    if (!sandboxMustBeTurnedOff(root, qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qInfo().noquote() << QStringLiteral("[YoutubeView] running as root: the web engine's sandbox is turned off");
}

} // namespace tavlo::player::youtube
