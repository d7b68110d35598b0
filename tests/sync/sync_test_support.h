#pragma once

// A real database file for the sync tests, with plain SQL helpers that do
// not go through the code under test.

#include "core/db/app_database.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <memory>

namespace tavlo::testing {

/// Plain SQL on `db`, beside the code under test.
inline void sqlExec(db::AppDatabase& db, const QString& sql, const QVariantList& params = {}) {
    db::await(db.run([sql, params](db::SqlConnection& c) { c.execute(sql, params); }));
}
/// The first column of the first row, or a null QVariant when there is none.
inline QVariant sqlValue(db::AppDatabase& db, const QString& sql, const QVariantList& params = {}) {
    return db::await(db.run([sql, params](db::SqlConnection& c) {
        const db::ResultSet rs = c.query(sql, params);
        return rs.isEmpty() ? QVariant() : rs.at(0, 0);
    }));
}
/// Every row of a query, each as its values joined by "|" (null as "∅").
inline QStringList sqlRows(db::AppDatabase& db, const QString& sql, const QVariantList& params = {}) {
    return db::await(db.run([sql, params](db::SqlConnection& c) {
        const db::ResultSet rs = c.query(sql, params);
        QStringList out;
        for (int r = 0; r < rs.rowCount(); ++r) {
            QStringList cells;
            for (int col = 0; col < rs.columnCount(); ++col)
                cells << (rs.at(r, col).isNull() ? QStringLiteral("∅") : rs.at(r, col).toString());
            out << cells.join(QLatin1Char('|'));
        }
        return out;
    }));
}

class SyncDb {
public:
    SyncDb() : db_(std::make_unique<db::AppDatabase>(dir_.filePath("stelvan.sqlite"))) { db::await(db_->ensureOpen()); }

    db::AppDatabase& db() { return *db_; }
    QString dir() const { return dir_.path(); }
    QString filePath() const { return db_->filePath(); }

    void exec(const QString& sql, const QVariantList& params = {}) { sqlExec(*db_, sql, params); }
    QVariant value(const QString& sql, const QVariantList& params = {}) { return sqlValue(*db_, sql, params); }
    qint64 count(const QString& sql, const QVariantList& params = {}) { return value(sql, params).toLongLong(); }
    QStringList rows(const QString& sql, const QVariantList& params = {}) { return sqlRows(*db_, sql, params); }

    /// A local video row as the tests need one; answers its id.
    qint64 insertVideo(const QString& title, const QVariant& path, const QVariant& cloudId = {},
                       const QString& state = QStringLiteral("pending")) {
        return db::await(db_->run([=](db::SqlConnection& c) {
            c.execute(QStringLiteral(
                          "INSERT INTO videos (title, kind, file_path, cloud_video_id, sync_state) VALUES (?, 'local', ?, ?, ?)"),
                      {title, path, cloudId, state});
            return c.lastInsertRowId();
        }));
    }
    /// Writes `bytes` to `name` in a folder of the test's own; answers the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir() + "/src/" + name;
        QDir().mkpath(dir() + "/src");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
        return path;
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<db::AppDatabase> db_;
};

/// A whole file of the MP4 family of exactly `size` bytes (at least 32): a
/// file type box, an empty movie box and a media data box of `fill` bytes,
/// so that the check before an upload finds nothing wrong with it.
inline QByteArray tinyMp4(qint64 size, char fill = 'x') {
    auto box = [](const char* type, qint64 length) {
        QByteArray b(4, 0);
        b[0] = char((length >> 24) & 0xFF);
        b[1] = char((length >> 16) & 0xFF);
        b[2] = char((length >> 8) & 0xFF);
        b[3] = char(length & 0xFF);
        return b + QByteArray(type, 4);
    };
    QByteArray bytes = box("ftyp", 16) + QByteArray("isom") + QByteArray(4, 0) + box("moov", 8);
    bytes += box("mdat", size - bytes.size());
    bytes += QByteArray(size - bytes.size(), fill);
    return bytes;
}

/// A small well-formed MP4 file whose media data box holds `payload`, so
/// that files of different payloads differ in content.
inline QByteArray tinyMp4Of(const QByteArray& payload) {
    QByteArray bytes = tinyMp4(32 + payload.size());
    bytes.replace(bytes.size() - payload.size(), payload.size(), payload);
    return bytes;
}

/// Bytes that differ from place to place, so a shifted or partial copy shows.
inline QByteArray patterned(qint64 size, int seed = 1) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (qint64 i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x);
    }
    return bytes;
}

/// A JSON object written as text (test fixtures read better that way).
inline QJsonObject json(const char* text) {
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(text), &error);
    if (!d.isObject()) qFatal("bad JSON in a test: %s (%s)", text, qPrintable(error.errorString()));
    return d.object();
}

} // namespace tavlo::testing
