#pragma once

// The desktop's own file dialog on every Linux desktop. Qt picks its GTK
// platform theme (which brings GTK's file dialog: several files, the
// desktop's language) only under GNOME; elsewhere (openbox, xfce, ...) it
// falls back to Qt Quick's dialog. The program asks for the GTK theme
// itself where that theme is installed, unless the user chose a theme.

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace tavlo::platform {

/// The platform theme to ask for: "gtk3" when `chosen` (the value of
/// QT_QPA_PLATFORMTHEME) is empty and one of `pluginDirs` (Qt's plugin
/// folders) holds the gtk3 theme plugin; none otherwise (the user's theme,
/// or no GTK theme to be had).
std::optional<QByteArray> desktopDialogTheme(const QByteArray& chosen, const QStringList& pluginDirs);

/// Before the application object: sets QT_QPA_PLATFORMTHEME as
/// desktopDialogTheme() says for this process (Linux only), with a log line.
void chooseDesktopDialogs();

} // namespace tavlo::platform
