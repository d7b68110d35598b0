#pragma once

// Registers the tavlo:// URL scheme for the current user at every start, so
// that links start (or reach) the program with the link as its only argument.
// Windows: three `reg add` commands under HKCU\Software\Classes. Linux: a
// desktop entry declaring the scheme handler in the user's data folder, made
// the default for the scheme in the user's mimeapps.list.

#include <QString>
#include <QStringList>

#include <functional>

namespace tavlo::platform {

/// Runs a program with an argument list (never through a shell) and waits
/// for it; answers false when it could not be started, with the reason.
using CommandRunner = std::function<bool(const QString& program, const QStringList& args, QString* error)>;
CommandRunner processRunner();

/// The argument lists of the three `reg` runs for an executable path.
QList<QStringList> windowsSchemeCommands(const QString& executablePath);
/// Runs them one after the other; stops at the first that cannot be started.
bool registerWindowsScheme(const QString& executablePath, const CommandRunner& run, QString* error);

inline constexpr const char* kDesktopFileName = "tavlo-url-handler.desktop";
inline constexpr const char* kSchemeMime = "x-scheme-handler/tavlo";

/// One argument of a desktop entry's Exec line: quoted, with the characters
/// that the format reserves escaped. Empty when the path cannot be written
/// there at all (it holds a line break).
QString desktopExecArgument(const QString& argument);
QString desktopEntry(const QString& executablePath);
/// mimeapps.list with the scheme's default set to our entry; other lines kept.
QString withSchemeDefault(const QString& mimeApps, const QString& desktopFile);
/// Writes the entry into <dataHome>/applications and the default into
/// <configHome>/mimeapps.list.
bool registerLinuxScheme(const QString& executablePath, const QString& dataHome, const QString& configHome, QString* error);

/// The platform's registration, logging "[tavlo://] scheme register failed: "
/// on failure; never stops the start.
void registerUrlScheme();

} // namespace tavlo::platform
