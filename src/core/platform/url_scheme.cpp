/*
 * Makes the running executable the user's handler for the scheme. registerUrlScheme() picks the
 * platform's way: on Windows it builds argument lists and passes them one by one to a
 * CommandRunner, elsewhere it writes a desktop entry and then edits mimeapps.list. The text
 * builders touch no files or processes, so their results can be checked on their own. Errors
 * travel up through the error string and end as one logged warning.
 */
#include "url_scheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

namespace tavlo::platform {

CommandRunner processRunner() {
    return [](const QString& program, const QStringList& args, QString* error) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        // Success means only that the program started: its exit code and output are not reported.
        // A program still running after the ten-second wait below is killed when p is destroyed.
        if (!p.waitForStarted(5000)) {
            if (error) *error = p.errorString();
            return false;
        }
        p.waitForFinished(10000);
        return true;
    };
}

QList<QStringList> windowsSchemeCommands(const QString& executablePath) {
    QString exe = executablePath;
    exe.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString key = QStringLiteral("HKCU\\Software\\Classes\\tavlo");
    // Both parts are quoted so that spaces do not split them: C:/My Apps/t.exe becomes "C:\My
    // Apps\t.exe" "%1", and Windows puts the link in place of %1.
    const QString command = QLatin1Char('"') + exe + QLatin1String("\" \"%1\"");
    // The /f in each list overwrites without asking, so repeated registration does not stop at a
    // prompt.
    return {
        {QStringLiteral("add"), key, QStringLiteral("/ve"), QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"),
         QStringLiteral("URL:Tavlo Protocol"), QStringLiteral("/f")},
        {QStringLiteral("add"), key, QStringLiteral("/v"), QStringLiteral("URL Protocol"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
         QStringLiteral("/d"), QString(), QStringLiteral("/f")},
        {QStringLiteral("add"), key + QStringLiteral("\\shell\\open\\command"), QStringLiteral("/ve"), QStringLiteral("/t"),
         QStringLiteral("REG_SZ"), QStringLiteral("/d"), command, QStringLiteral("/f")},
    };
}

bool registerWindowsScheme(const QString& executablePath, const CommandRunner& run, QString* error) {
    for (const QStringList& args : windowsSchemeCommands(executablePath))
        if (!run(QStringLiteral("reg"), args, error)) return false;
    return true;
}

QString desktopExecArgument(const QString& argument) {
    // An empty result is the failure mark that desktopEntry() and then registerLinuxScheme() pass
    // on. An empty argument still gives a pair of quotes, so the two cannot be confused.
    if (argument.contains(QLatin1Char('\n')) || argument.contains(QLatin1Char('\r'))) return {};
    // Inside a quoted argument ", `, $ and \ take a backslash; a literal %
    // is written %%. The whole value is then a desktop-entry string, where a
    // backslash itself is written \\.
    QString quoted;
    for (const QChar ch : argument) {
        if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') || ch == QLatin1Char('\\')) quoted += QLatin1Char('\\');
        if (ch == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += ch;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // Must come after the loop, so that the backslashes added there are doubled too. For /opt/a$b
    // the loop gives /opt/a\$b and this step /opt/a\\$b; a single backslash in the path ends up as
    // four.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return quoted;
}

QString desktopEntry(const QString& executablePath) {
    const QString exec = desktopExecArgument(executablePath);
    if (exec.isEmpty()) return {};
    // Both values go in with one arg() call, which does not scan inserted text again, so a %2
    // inside the path is not taken for a placeholder. The %u is left for the desktop, which puts
    // the link there.
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Tavlo\n"
               "Exec=%1 %u\n"
               "NoDisplay=true\n"
               "Terminal=false\n"
               "MimeType=%2;\n")
        .arg(exec, QLatin1String(kSchemeMime));
}

QString withSchemeDefault(const QString& mimeApps, const QString& desktopFile) {
    const QString line = QLatin1String(kSchemeMime) + QLatin1Char('=') + desktopFile;
    QStringList lines = mimeApps.split(QLatin1Char('\n'));
    // A final line break yields an empty last element. It is removed because every return adds the
    // break back; otherwise the file would grow by a blank line each time.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    int section = -1;
    // Does not stop at the first match, so with repeated section headings the last one is edited.
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).trimmed() == QLatin1String("[Default Applications]")) section = i;
    if (section < 0) {
        if (!lines.isEmpty()) lines << QString();
        lines << QStringLiteral("[Default Applications]") << line;
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    int end = section + 1;
    while (end < lines.size() && !lines.at(end).trimmed().startsWith(QLatin1Char('['))) ++end;
    // The search ends at the next heading, so the same key in another section, such as the added
    // associations, stays as it is.
    for (int i = section + 1; i < end; ++i) {
        if (lines.at(i).trimmed().startsWith(QLatin1String(kSchemeMime) + QLatin1Char('='))) {
            lines[i] = line;
            return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
        }
    }
    lines.insert(section + 1, line);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

namespace {
bool writeFile(const QString& path, const QByteArray& data, QString* error) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves the old file whole.
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit()) {
        if (error) *error = path + QLatin1String(": ") + f.errorString();
        return false;
    }
    return true;
}
} // namespace

bool registerLinuxScheme(const QString& executablePath, const QString& dataHome, const QString& configHome, QString* error) {
    const QString entry = desktopEntry(executablePath);
    if (entry.isEmpty()) {
        if (error) *error = QStringLiteral("the executable's path cannot be written into a desktop entry");
        return false;
    }
    // The entry is written first: if that fails, the default is not pointed at an entry that was
    // never stored.
    if (!writeFile(dataHome + QLatin1String("/applications/") + QLatin1String(kDesktopFileName), entry.toUtf8(), error)) return false;
    const QString mimeAppsPath = configHome + QLatin1String("/mimeapps.list");
    QFile existing(mimeAppsPath);
    QString current;
    if (existing.open(QIODevice::ReadOnly)) current = QString::fromUtf8(existing.readAll());
    existing.close();
    const QString updated = withSchemeDefault(current, QLatin1String(kDesktopFileName));
    // Once registered, the text comes back unchanged and the user's file is not rewritten at each
    // start.
    if (updated == current) return true;
    return writeFile(mimeAppsPath, updated.toUtf8(), error);
}

void registerUrlScheme() {
    QString error;
    const QString exe = QCoreApplication::applicationFilePath();
#ifdef Q_OS_WIN
    const bool ok = registerWindowsScheme(exe, processRunner(), &error);
#else
    const bool ok = registerLinuxScheme(exe, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
                                        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), &error);
#endif
    if (!ok) qWarning().noquote() << "[tavlo://] scheme register failed: " + error;
}

} // namespace tavlo::platform
