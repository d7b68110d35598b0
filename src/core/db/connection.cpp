/*
 * Wraps one SQLite handle: it caches prepared statements by their SQL text, converts values
 * between QVariant and SQLite, builds inserts, updates and deletes from table definitions, and
 * records which tables they changed. A statement passes through prepare(), bind(), stepping and a
 * reset; startRows(), finishRows() and failRows() split that path so that the caller does the
 * stepping. Failures surface as DbError. Marks gather until takeMarks() hands them over, and
 * begin(), commit() and rollback() keep a stack of earlier marks whose size is also the
 * transaction depth.
 */
#include "connection.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <vector>

#include <sqlite3.h>

namespace tavlo::db {

namespace {
// Deletes spread to the tables that depend on the deleted rows.
const QHash<QString, QStringList>& deleteSpread() {
    // Lists direct dependents only; propagateMarks() follows the chain, so profiles reaches
    // playlist_videos by way of playlists.
    static const QHash<QString, QStringList> rules{
        {QStringLiteral("profiles"),
         {QStringLiteral("playlists"), QStringLiteral("profile_settings"), QStringLiteral("survey_responses"),
          QStringLiteral("shares")}},
        {QStringLiteral("playlists"), {QStringLiteral("playlist_videos")}},
        {QStringLiteral("videos"),
         {QStringLiteral("playlist_videos"), QStringLiteral("video_states"), QStringLiteral("video_notes")}},
    };
    return rules;
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}
} // namespace

// Returns the marked tables plus those reached from deleted or unspecified ones. A Delete on
// videos gives videos, playlist_videos, video_states and video_notes; an Update on videos gives
// videos alone.
QSet<QString> propagateMarks(const TableMarks& marks) {
    QSet<QString> out;
    QSet<QString> spread;
    QList<QString> queue;
    for (auto it = marks.begin(); it != marks.end(); ++it) {
        out.insert(it.key());
        if (it.value() == ChangeKind::Delete || it.value() == ChangeKind::Unspecified) queue << it.key();
    }
    // A spread mark counts as a delete from the dependent table, so it spreads on.
    while (!queue.isEmpty()) {
        const QString t = queue.takeLast();
        // Each table is expanded once, so the loop would end even if the rules formed a circle.
        if (spread.contains(t)) continue;
        spread.insert(t);
        for (const auto& dep : deleteSpread().value(t)) {
            out.insert(dep);
            queue << dep;
        }
    }
    return out;
}

SqlConnection::~SqlConnection() {
    close();
}

void SqlConnection::open(const QString& path) {
    Q_ASSERT(!db_);
    const QByteArray p = path.toUtf8();
    // NOMUTEX leaves out SQLite's lock on the connection, so only one thread at a time may use
    // this object.
    const int rc =
        sqlite3_open_v2(p.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        // SQLite can hand back a handle even when opening fails, and that handle must be closed
        // too. The message is copied first because it belongs to the handle.
        sqlite3_close(db_);
        db_ = nullptr;
        throw DbError(msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another program (a backup tool, an indexer, sqlite3 in a terminal) may
    // hold a lock for a moment: every statement waits for it, not only the
    // start's, before it fails with "database is locked".
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Room for a large library's rows in SQLite's own page cache (the default
    // is 2 MiB), so repeated reads do not go back to the file. Memory only:
    // durability is untouched.
    sqlite3_exec(db_, "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
}

// Statements are finalized first, since sqlite3_close refuses a connection that still has some.
// Calling this again does no harm, and prepare() throws from then on because the handle is null.
void SqlConnection::close() {
    for (auto* s : std::as_const(statements_))
        sqlite3_finalize(s);
    statements_.clear();
    lastRowCounts_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// Ends in a throw whether or not the connection is open, so callers need no return after it.
void SqlConnection::fail(const QString& context) const {
    const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("database is closed");
    throw DbError(context.isEmpty() ? msg : msg + QLatin1String(" (") + context + QLatin1Char(')'));
}

// Gives one cached statement per SQL text, reset and with its bindings cleared. The cache owns it,
// so callers must not finalize it, and asking for the same SQL while its rows are still being read
// starts it over.
sqlite3_stmt* SqlConnection::prepare(const QString& sql) {
    if (!db_) throw DbError(QStringLiteral("database is closed"));
    if (auto* s = statements_.value(sql)) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return s;
    }
    sqlite3_stmt* s = nullptr;
    const QByteArray text = sql.toUtf8();
    // The persistent flag tells SQLite that the statement will be kept for long. Values belong in
    // parameters, since SQL with values written into it would add a cache entry for each value.
    if (sqlite3_prepare_v3(db_, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        fail(sql);
    // Once 201 statements are held, the next new one empties the whole cache before it goes in.
    // Statement pointers obtained earlier are invalid after that.
    if (statements_.size() > 200) {
        for (auto* old : std::as_const(statements_))
            sqlite3_finalize(old);
        statements_.clear();
        // The counts are keyed by statement pointer, and a new statement may get the address of a
        // finalized one and inherit its count.
        lastRowCounts_.clear();
    }
    statements_.insert(sql, s);
    return s;
}

void SqlConnection::bind(sqlite3_stmt* s, const QVariantList& params) {
    // SQLite would read a parameter that was not bound as NULL without complaint, so a wrong count
    // is stopped here.
    if (params.size() != sqlite3_bind_parameter_count(s))
        throw DbError(QStringLiteral("expected %1 parameters, got %2").arg(sqlite3_bind_parameter_count(s)).arg(params.size()));
    for (int i = 0; i < params.size(); ++i) {
        const QVariant& v = params.at(i);
        int rc = SQLITE_OK;
        // In Qt 6 a variant holding a null QString is not itself null and is bound as text; an
        // empty QVariant gives NULL.
        if (v.isNull()) {
            // SQLite numbers parameters from 1, the list from 0.
            rc = sqlite3_bind_null(s, i + 1);
        } else {
            switch (v.metaType().id()) {
            case QMetaType::Bool:
                rc = sqlite3_bind_int64(s, i + 1, v.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Long:
            case QMetaType::ULong:
                rc = sqlite3_bind_int64(s, i + 1, v.toLongLong());
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                rc = sqlite3_bind_double(s, i + 1, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; the local array is
                // gone before the statement is stepped. The text case below relies on the same
                // copy.
                rc = sqlite3_bind_blob64(s, i + 1, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
                break;
            }
            // Other types are stored as the text that QVariant::toString() gives for them.
            default: {
                const QByteArray t = v.toString().toUtf8();
                rc = sqlite3_bind_text64(s, i + 1, t.constData(), sqlite3_uint64(t.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
            }
            }
        }
        if (rc != SQLITE_OK) fail(QStringLiteral("binding parameter %1").arg(i + 1));
    }
}

QVariant columnValue(sqlite3_stmt* s, int c) {
    // One call into the statement per column; the value accessors are cheap.
    sqlite3_value* v = sqlite3_column_value(s, c);
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_value_double(v));
    case SQLITE_TEXT: {
        // The text is fetched before its length, because fetching may convert the encoding and
        // change the byte count. Passing the length keeps text with an embedded zero whole.
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
        return QVariant(QString::fromUtf8(t, sqlite3_value_bytes(v)));
    }
    case SQLITE_BLOB: {
        const auto* b = static_cast<const char*>(sqlite3_value_blob(v));
        return QVariant(QByteArray(b, sqlite3_value_bytes(v)));
    }
    // NULL becomes an invalid QVariant, which bind() turns back into NULL.
    default:
        return {};
    }
}

namespace {

QStringList columnNames(sqlite3_stmt* s) {
    const int n = sqlite3_column_count(s);
    QStringList names;
    names.reserve(n);
    for (int c = 0; c < n; ++c)
        names << QString::fromUtf8(sqlite3_column_name(s, c));
    return names;
}
} // namespace

// Reads the whole result into one flat list, row after row: with 3 columns, row 2, column 1 (both
// from 0) is at index 2 * 3 + 1 = 7.
ResultSet SqlConnection::query(const QString& sql, const QVariantList& params) {
    sqlite3_stmt* s = prepare(sql);
    bind(s, params);
    const int n = sqlite3_column_count(s);
    ResultSet rs(columnNames(s));
    QList<QVariant>& values = rs.rawValues();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        for (int c = 0; c < n; ++c)
            values.append(columnValue(s, c));
    if (rc != SQLITE_DONE) {
        const QString ctx = sql;
        sqlite3_reset(s);
        fail(ctx);
    }
    sqlite3_reset(s);
    return rs;
}

// Passes rows on one at a time instead of collecting them. The same row object is reloaded for
// each call, so the callback must take what it needs before it returns.
void SqlConnection::queryRows(const QString& sql, const QVariantList& params,
                              const std::function<void(const QStringList&)>& header,
                              const std::function<void(const RowReader&)>& row) {
    sqlite3_stmt* s = prepare(sql);
    bind(s, params);
    // Called before the first step, so an empty result still reports its columns.
    header(columnNames(s));
    StatementRow current(s, sqlite3_column_count(s));
    int rc;
    try {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            current.load();
            row(current);
        }
    } catch (...) {
        // A row that cannot be mapped ends the query; leave the statement reusable.
        sqlite3_reset(s);
        throw;
    }
    if (rc != SQLITE_DONE) {
        const QString ctx = sql;
        sqlite3_reset(s);
        fail(ctx);
    }
    sqlite3_reset(s);
}

// Prepares and binds without stepping. The caller reads the rows, then calls finishRows(), or
// failRows() on an SQLite error. The expected count is that of the statement's last finished run,
// or 0 if there was none.
sqlite3_stmt* SqlConnection::startRows(const QString& sql, const QVariantList& params, QStringList& columns,
                                       qsizetype& expected) {
    sqlite3_stmt* s = prepare(sql);
    bind(s, params);
    columns = columnNames(s);
    expected = lastRowCounts_.value(s, 0);
    return s;
}

void SqlConnection::failRows(sqlite3_stmt* s, const QString& sql) {
    // Read the message before reset can replace it.
    const QString msg = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QStringLiteral("database is closed");
    sqlite3_reset(s);
    throw DbError(msg + QLatin1String(" (") + sql + QLatin1Char(')'));
}

// Keeps the count for the next startRows() with this statement: after a run of 500 rows it reports
// 500.
void SqlConnection::finishRows(sqlite3_stmt* s, qsizetype rows) {
    sqlite3_reset(s);
    lastRowCounts_.insert(s, rows);
}

// Steps past any rows and drops them, so a statement that returns some can be run here too. It
// sets no mark; the typed writes below do that themselves.
qint64 SqlConnection::execute(const QString& sql, const QVariantList& params) {
    sqlite3_stmt* s = prepare(sql);
    bind(s, params);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        // Read the message before reset can replace it.
        const QString msg = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_reset(s);
        throw DbError(msg);
    }
    sqlite3_reset(s);
    // SQLite counts the latest INSERT, UPDATE or DELETE, so after a statement such as BEGIN the
    // number is an older one.
    return sqlite3_changes64(db_);
}

// Accepts several statements separated by semicolons, without parameters or marks. It stops at the
// first that fails; the ones before it stay done unless an open transaction is rolled back.
void SqlConnection::executeScript(const QString& sql) {
    if (!db_) throw DbError(QStringLiteral("database is closed"));
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : "error");
        sqlite3_free(err);
        throw DbError(msg);
    }
}

qint64 SqlConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(db_);
}

QString SqlConnection::selectSql(const TableDef& table, const QString& rest) {
    QString sql = QLatin1String("SELECT * FROM ") + table.name;
    if (!rest.isEmpty()) sql += QLatin1Char(' ') + rest;
    return sql;
}

// Checks before SQLite sees the statement, so the error can name the table and column. An insert
// must give every required column, while an update may give any subset.
void SqlConnection::checkValues(const TableDef& table, const ColumnValues& values, bool insert) {
    for (const auto& [name, value] : values) {
        // SQLite accepts rowid although the table definition need not list it.
        if (name == QLatin1String("rowid")) continue;
        const ColumnDef* c = table.column(name);
        if (!c) throw DbError(QStringLiteral("%1 has no column %2").arg(table.name, name));
        if (value.isNull() && !c->nullable)
            throw DbError(QStringLiteral("%1.%2: null given for a NOT NULL column").arg(table.name, name));
    }
    if (!insert) return;
    for (const auto& c : table.columns) {
        if (!c.required) continue;
        const bool given = std::any_of(values.begin(), values.end(), [&](const auto& p) { return p.first == c.name; });
        if (!given) throw DbError(QStringLiteral("%1.%2 is required").arg(table.name, c.name));
    }
}

qint64 SqlConnection::insertColumns(const TableDef& table, const ColumnValues& values, OnConflict mode) {
    checkValues(table, values, true);
    QStringList names, marks;
    QVariantList params;
    for (const auto& [name, value] : values) {
        names << quoted(name);
        marks << QStringLiteral("?");
        params << value;
    }
    QString sql = values.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table.name)
                                   : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                         .arg(table.name, names.join(QLatin1String(", ")), marks.join(QLatin1String(", ")));
    // On a key clash the existing row is changed in place, and only in the columns given. For key
    // a and column b this appends ON CONFLICT ("a") DO UPDATE SET "a" = excluded."a", "b" =
    // excluded."b", where excluded is the row that was to be inserted.
    if (mode == OnConflict::Update && !values.isEmpty()) {
        QStringList keys, sets;
        for (const auto& k : table.primaryKey)
            keys << quoted(k);
        for (const auto& n : names)
            sets << n + QLatin1String(" = excluded.") + n;
        sql += QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2")
                   .arg(keys.join(QLatin1String(", ")), sets.join(QLatin1String(", ")));
    }
    execute(sql, params);
    // An upsert that changed an existing row is marked Insert as well; neither Insert nor Update
    // spreads to other tables.
    mark(table.name, ChangeKind::Insert);
    // SQLite leaves this id as it was when an upsert only updated a row, so it names the row
    // written only after a real insert.
    return lastInsertRowId();
}

qint64 SqlConnection::updateColumns(const TableDef& table, const ColumnValues& values, const QString& where,
                                    const QVariantList& params) {
    checkValues(table, values, false);
    if (values.isEmpty()) return 0;
    QStringList sets;
    QVariantList all;
    for (const auto& [name, value] : values) {
        sets << quoted(name) + QLatin1String(" = ?");
        all << value;
    }
    // The SET placeholders come before those of WHERE, so the values must too: SET "a" = ? WHERE
    // id = ? takes the new a, then the id.
    all += params;
    QString sql = QStringLiteral("UPDATE %1 SET %2").arg(table.name, sets.join(QLatin1String(", ")));
    if (!where.isEmpty()) sql += QLatin1String(" WHERE ") + where;
    const qint64 n = execute(sql, all);
    // When no row matched there is no mark, and live queries do not re-run for nothing.
    if (n > 0) mark(table.name, ChangeKind::Update);
    return n;
}

// An empty condition deletes every row of the table.
qint64 SqlConnection::deleteWhere(const TableDef& table, const QString& where, const QVariantList& params) {
    QString sql = QLatin1String("DELETE FROM ") + table.name;
    if (!where.isEmpty()) sql += QLatin1String(" WHERE ") + where;
    const qint64 n = execute(sql, params);
    if (n > 0) mark(table.name, ChangeKind::Delete);
    return n;
}

void SqlConnection::mark(const QString& table, ChangeKind kind) {
    auto it = marks_.find(table);
    if (it == marks_.end()) {
        marks_.insert(table, kind);
    } else if (kind == ChangeKind::Delete || kind == ChangeKind::Unspecified) {
        // A delete outweighs other kinds: it is what spreads.
        it.value() = kind;
    }
}

// The swap leaves the connection without marks, so the next job starts from none.
TableMarks SqlConnection::takeMarks() {
    TableMarks out;
    out.swap(marks_);
    return out;
}

// The outermost level is a real transaction and inner ones are savepoints named by depth: the
// second level is tavlo_1, the third tavlo_2.
void SqlConnection::begin() {
    if (savedMarks_.isEmpty())
        execute(QStringLiteral("BEGIN"));
    else
        execute(QStringLiteral("SAVEPOINT tavlo_%1").arg(savedMarks_.size()));
    // Saved only after the statement succeeded, so a failed BEGIN leaves the depth unchanged.
    savedMarks_.append(marks_);
}

void SqlConnection::commit() {
    const int depth = int(savedMarks_.size());
    if (depth == 1)
        execute(QStringLiteral("COMMIT"));
    else
        execute(QStringLiteral("RELEASE tavlo_%1").arg(depth - 1));
    // Drops only the saved copy, so the marks made inside stay for the outer level. If the
    // statement above throws, the entry remains and rollback() still finds its level.
    savedMarks_.removeLast();
}

void SqlConnection::rollback() {
    const int depth = int(savedMarks_.size());
    if (depth == 0) return;
    // Returns to the marks held at the matching begin(), since undone writes must not be
    // announced. Doing it first makes it hold even if the SQL below fails.
    marks_ = savedMarks_.takeLast();
    try {
        if (depth == 1) {
            // SQLite ends a transaction by itself after some errors, such as a full disk.
            // Autocommit is then on again, and a ROLLBACK would fail.
            if (!sqlite3_get_autocommit(db_)) execute(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the work but keeps the savepoint open; the RELEASE after it
            // removes the savepoint.
            execute(QStringLiteral("ROLLBACK TO tavlo_%1").arg(depth - 1));
            execute(QStringLiteral("RELEASE tavlo_%1").arg(depth - 1));
        }
    } catch (const DbError&) {
        // The original error is what the caller needs to see.
    }
}

} // namespace tavlo::db
