#pragma once

// Shared helpers of the settings tests: a fresh database file in a temporary
// folder, and raw access to app_settings rows.

#include "core/db/app_database.h"
#include "core/db/schema.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace tavlo::settings::test {

struct TempDatabase {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("stelvan.sqlite")); }
    std::unique_ptr<db::AppDatabase> open() const { return std::make_unique<db::AppDatabase>(path()); }
};

/// Puts the row in place (or removes it for none), through the typed layer.
inline void putStored(db::AppDatabase& database, const QString& key, const std::optional<QString>& value) {
    if (value) {
        db::await(database.setSetting(key, *value));
    } else {
        db::await(database.run(
            [key](db::SqlConnection& c) { c.deleteWhere(db::schema::appSettings(), QStringLiteral("\"key\" = ?"), {key}); }));
    }
}

inline std::optional<QString> stored(db::AppDatabase& database, const QString& key) {
    return db::await(database.getSetting(key));
}

/// Writes `stored` into a fresh file and closes it, so that a database opened
/// afterwards has to open the file before it can answer anything.
inline void prepareFile(const TempDatabase& temp, const QString& key, const std::optional<QString>& value) {
    auto database = temp.open();
    putStored(*database, key, value);
    QVERIFY(database->close());
}

/// A file that is not a database: every operation on it fails.
inline QString brokenFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("broken.sqlite"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(4096, 'x'));
    return path;
}

/// Waits for the future and answers whether it failed.
template <class T> bool failed(QFuture<T> future) {
    try {
        db::await(future);
        return false;
    } catch (...) {
        return true;
    }
}

} // namespace tavlo::settings::test
