#pragma once

// The synchronous side of the database: one SQLite connection, used only on
// the database's worker thread. Everything the UI thread asks of AppDatabase
// runs as a job against this object.

#include "records.h"
#include "result_set.h"
#include "schema.h"
#include "statement_row.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantList>

#include <functional>

namespace tavlo::db {

/// What a write did to a table; only deletes (and unspecified marks) spread
/// to dependent tables.
enum class ChangeKind { Insert, Update, Delete, Unspecified };

using TableMarks = QHash<QString, ChangeKind>;

/// The set of tables whose live queries must re-run for these marks, after
/// spreading deletes to dependent tables.
QSet<QString> propagateMarks(const TableMarks& marks);

enum class OnConflict { Fail, Update };

class SqlConnection {
public:
    /// How long a statement waits for a lock another connection holds.
    static constexpr int kBusyTimeoutMs = 5000;

    SqlConnection() = default;
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    /// Opens (creating when missing) the file. Throws DbError.
    void open(const QString& path);
    void close();
    bool isOpen() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    // --- raw SQL: positional parameters, marks nothing -------------------
    ResultSet query(const QString& sql, const QVariantList& params = {});
    /// Runs a query and hands each row to `row` as it is stepped (valid during
    /// the call only), after `header` has been given the column names.
    void queryRows(const QString& sql, const QVariantList& params, const std::function<void(const QStringList&)>& header,
                   const std::function<void(const RowReader&)>& row);
    /// Runs one statement; answers the number of rows it changed.
    qint64 execute(const QString& sql, const QVariantList& params = {});
    /// Runs several statements without parameters.
    void executeScript(const QString& sql);
    qint64 lastInsertRowId() const;

    // --- typed layer -----------------------------------------------------
    /// SELECT * FROM <table> followed by `rest` (WHERE / ORDER BY / LIMIT).
    template <class Record> QList<Record> select(const QString& rest = {}, const QVariantList& params = {}) {
        // Rows are mapped in place as they are stepped, without a result set
        // in between. The list is sized from the row count of this
        // statement's last run: live queries run the same one again and again.
        const QString sql = selectSql(Record::table(), rest);
        QStringList columns;
        qsizetype expected = 0;
        sqlite3_stmt* s = startRows(sql, params, columns, expected);
        QList<Record> out;
        out.reserve(expected);
        const RowMapper<Record> mapper(columns);
        StatementRow row(s, int(columns.size()));
        try {
            while (nextRow(s, sql)) {
                row.load();
                mapper.mapInto(out.emplaceBack(), row);
            }
        } catch (...) {
            // A row that cannot be mapped ends the query; leave the statement reusable.
            sqlite3_reset(s);
            throw;
        }
        finishRows(s, out.size());
        if (out.capacity() > 2 * out.size() + 16) out.squeeze(); // fewer rows than last time
        return out;
    }
    template <class Record> std::optional<Record> selectOne(const QString& rest = {}, const QVariantList& params = {}) {
        auto rows = select<Record>(rest + QLatin1String(" LIMIT 1"), params);
        if (rows.isEmpty()) return std::nullopt;
        return rows.first();
    }
    /// Inserts the companion's present columns; with OnConflict::Update a row
    /// with the same primary key gets those same columns set instead.
    /// Answers the new row id. Marks the table.
    template <class Companion> qint64 insert(const Companion& c, OnConflict mode = OnConflict::Fail) {
        return insertColumns(Companion::table(), c.toColumns(), mode);
    }
    template <class Companion> qint64 insertOrUpdate(const Companion& c) { return insert(c, OnConflict::Update); }
    /// Sets the companion's present columns in the rows matching `where`.
    /// Answers the rows changed; marks the table only when a row changed.
    template <class Companion> qint64 update(const Companion& c, const QString& where, const QVariantList& params = {}) {
        return updateColumns(Companion::table(), c.toColumns(), where, params);
    }
    /// Deletes the rows matching `where`; marks the table (as a delete) when a row went.
    qint64 deleteWhere(const TableDef& table, const QString& where, const QVariantList& params = {});

    qint64 insertColumns(const TableDef& table, const ColumnValues& values, OnConflict mode);
    qint64 updateColumns(const TableDef& table, const ColumnValues& values, const QString& where, const QVariantList& params);

    /// Runs `body` inside a transaction (a savepoint when nested). Marks made
    /// inside are kept only when it commits. Rethrows the body's error after
    /// rolling back.
    template <class F> auto transaction(F&& body) -> decltype(body(*this)) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(body(*this))>) {
                body(*this);
                commit();
            } else {
                auto result = body(*this);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // --- change marks ----------------------------------------------------
    void mark(const QString& table, ChangeKind kind);
    TableMarks takeMarks();
    void discardMarks() { marks_.clear(); }

    static QString selectSql(const TableDef& table, const QString& rest);

private:
    // The steps of a typed read: prepare and bind (answering the column names
    // and the row count of the statement's last run), step (false when done;
    // throws on an error, leaving the statement reusable), and note the count.
    sqlite3_stmt* startRows(const QString& sql, const QVariantList& params, QStringList& columns, qsizetype& expected);
    bool nextRow(sqlite3_stmt* s, const QString& sql) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) failRows(s, sql);
        return false;
    }
    [[noreturn]] void failRows(sqlite3_stmt* s, const QString& sql);
    void finishRows(sqlite3_stmt* s, qsizetype rows);

    sqlite3_stmt* prepare(const QString& sql);
    void bind(sqlite3_stmt* stmt, const QVariantList& params);
    [[noreturn]] void fail(const QString& context) const;
    void begin();
    void commit();
    void rollback();
    static void checkValues(const TableDef& table, const ColumnValues& values, bool insert);

    sqlite3* db_ = nullptr;
    QHash<QString, sqlite3_stmt*> statements_;
    QHash<sqlite3_stmt*, qsizetype> lastRowCounts_;
    TableMarks marks_;
    QList<TableMarks> savedMarks_; // one per open transaction level
};

} // namespace tavlo::db
