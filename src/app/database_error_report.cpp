/*
 * Turns the database layer's message into a cause the user can act on. The message is searched for
 * known phrases first, and write permission on the folder and file is probed only when none of
 * them matched.
 */
#include "database_error_report.h"

#include <QFileInfo>

#include <unistd.h>

namespace tavlo {

namespace {

bool writable(const QString& path) {
    // access() also answers for a read-only file system, where the file's
    // own permission bits would say yes.
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

bool mentions(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace

DatabaseErrorReport describeDatabaseError(const QString& filePath, const QString& technical) {
    DatabaseErrorReport report;
    report.technical = technical;
    const QFileInfo file(filePath);
    report.fileExists = file.exists();
    const QString folder = file.absolutePath();

    // The first match wins, so the order sets the priority: a message with both "malformed" and
    // "disk i/o error" is reported as damage, and a locked file in a read-only folder is reported
    // as in use.
    if (mentions(technical, {"file is not a database", "malformed", "corrupt"})) {
        report.cause = QStringLiteral("ファイルがデータベースではないか、壊れています");
    } else if (mentions(technical, {"database is locked", "database table is locked", "busy"})) {
        report.cause = QStringLiteral("ほかのプログラムがファイルを使っています");
    } else if (mentions(technical,
                        {"readonly", "read-only", "unable to open", "permission denied", "disk i/o error", "disk is full"}) ||
               (QFileInfo::exists(folder) && !writable(folder)) || (report.fileExists && !writable(filePath))) {
        report.cause = QStringLiteral("保存先に書き込めません");
    }
    return report;
}

} // namespace tavlo
