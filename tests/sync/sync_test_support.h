#pragma once

// A real database file for the sync tests, with plain SQL helpers that do
// not go through the code under test.

#include "core/db/app_database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <memory>

namespace tavlo::testing {

class SyncDb {
public:
    SyncDb() : db_(std::make_unique<db::AppDatabase>(dir_.filePath("stelvan.sqlite"))) { db::await(db_->ensureOpen()); }

    db::AppDatabase& db() { return *db_; }
    QString dir() const { return dir_.path(); }
    QString filePath() const { return db_->filePath(); }

    void exec(const QString& sql, const QVariantList& params = {}) {
        db::await(db_->run([sql, params](db::SqlConnection& c) { c.execute(sql, params); }));
    }
    /// The first column of the first row, or a null QVariant when there is none.
    QVariant value(const QString& sql, const QVariantList& params = {}) {
        return db::await(db_->run([sql, params](db::SqlConnection& c) {
            const db::ResultSet rs = c.query(sql, params);
            return rs.isEmpty() ? QVariant() : rs.at(0, 0);
        }));
    }
    qint64 count(const QString& sql, const QVariantList& params = {}) { return value(sql, params).toLongLong(); }
    /// Every row of a query, each as its values joined by "|" (null as "∅").
    QStringList rows(const QString& sql, const QVariantList& params = {}) {
        return db::await(db_->run([sql, params](db::SqlConnection& c) {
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

/// A JSON object written as text (test fixtures read better that way).
inline QJsonObject json(const char* text) {
    QJsonParseError error{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(text), &error);
    if (!d.isObject()) qFatal("bad JSON in a test: %s (%s)", text, qPrintable(error.errorString()));
    return d.object();
}

} // namespace tavlo::testing
