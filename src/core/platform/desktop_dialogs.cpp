/*
 * Makes Qt use the GTK platform theme on Linux by setting an environment variable, provided that
 * no theme is chosen yet and the theme's plugin file is found.
 */
#include "desktop_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QtDebug>

namespace tavlo::platform {

std::optional<QByteArray> desktopDialogTheme(const QByteArray& chosen, const QStringList& pluginDirs) {
    // A value of blanks alone counts as no choice.
    if (!chosen.trimmed().isEmpty()) return std::nullopt;
    for (const QString& dir : pluginDirs) {
        if (dir.isEmpty()) continue;
        // Only the file's presence is tested; the plugin is not loaded here.
        if (QFileInfo(QDir(dir).filePath(QStringLiteral("platformthemes/libqgtk3.so"))).isFile())
            return QByteArrayLiteral("gtk3");
    }
    return std::nullopt;
}

void chooseDesktopDialogs() {
#if defined(Q_OS_LINUX)
    // Where Qt looks for plugins: QT_PLUGIN_PATH's folders, then its own.
    QStringList dirs = qEnvironmentVariable("QT_PLUGIN_PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    dirs << QLibraryInfo::path(QLibraryInfo::PluginsPath);
    // qgetenv() returns an empty array for an unset variable, so unset and empty are treated
    // alike.
    const std::optional<QByteArray> theme = desktopDialogTheme(qgetenv("QT_QPA_PLATFORMTHEME"), dirs);
    if (!theme) return;
    qputenv("QT_QPA_PLATFORMTHEME", *theme);
    qInfo().noquote() << QStringLiteral("[Startup] file dialogs: the desktop's (platform theme %1)")
                             .arg(QString::fromLatin1(*theme));
#endif
}

} // namespace tavlo::platform
