#pragma once

// Helpers shared by the database tests: direct SQLite access that does not go
// through the code under test, fixtures of files written by older versions of
// the program, and small waiting helpers for the asynchronous API.

#include "core/db/app_database.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <sqlite3.h>

#include <stdexcept>

namespace dbtest {

using tavlo::db::AppDatabase;
using tavlo::db::DbError;

/// A plain sqlite3 handle on a file, for building fixtures and inspecting
/// what the program left in a file.
class RawDb {
public:
    // Without `create` a missing file is an error instead of a new empty database, so an
    // inspection of a file the program should have written fails at once when the file is not
    // there.
    explicit RawDb(const QString& path, bool create = false) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        // SQLite usually hands back a handle even when opening fails. It has to be closed here,
        // because the destructor does not run for an object whose constructor throws.
        if (sqlite3_open_v2(path.toUtf8().constData(), &db_, flags, nullptr) != SQLITE_OK) {
            // The text belongs to the handle, so it is copied before the handle is closed. The
            // handle is null when SQLite could not even allocate it.
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error(msg + " (" + path.toStdString() + ")");
        }
    }
    // SQLite refuses to close a handle that still has unfinished statements, which is why rows()
    // finalizes its statement before it returns or reports a failed step.
    ~RawDb() { sqlite3_close(db_); }
    // The handle has one owner; a copy would close it a second time.
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    /// Runs one or more statements without parameters.
    void script(const QString& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const std::string msg = err ? err : "error";
            // SQLite allocated the message, so it is released with sqlite3_free, after the copy
            // above and before the throw.
            sqlite3_free(err);
            throw std::runtime_error(msg + " in: " + sql.toStdString());
        }
    }

    // Runs one statement and returns its whole result, with `params` bound in order to its
    // placeholders. Integers come back as qint64, reals as double, NULL as an invalid QVariant and
    // the rest as QString. A statement that yields no rows, such as an INSERT, gives an empty
    // list. Text after the first statement is not run; script() is there for several.
    QList<QVariantList> rows(const QString& sql, const QVariantList& params = {}) {
        sqlite3_stmt* s = nullptr;
        // Kept in a variable so that the pointer and the length below refer to the same
        // conversion.
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db_, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql.toStdString());
        // SQLite counts parameters from 1 and the list from 0, so params[0] goes to the first
        // placeholder as number 1.
        for (int i = 0; i < params.size(); ++i) {
            const QVariant& v = params.at(i);
            // Tested before the types, since an invalid QVariant has no type that the branches
            // below could recognise.
            if (v.isNull()) {
                sqlite3_bind_null(s, i + 1);
            } else if (v.metaType().id() == QMetaType::Double) {
                sqlite3_bind_double(s, i + 1, v.toDouble());
            } else if (v.metaType().id() == QMetaType::Int || v.metaType().id() == QMetaType::LongLong ||
                       v.metaType().id() == QMetaType::UInt || v.metaType().id() == QMetaType::Bool) {
                // Whole numbers and bools are bound as integers because SQLite does not treat the
                // text '7' and the number 7 as equal where no column affinity converts them. A
                // type not named in this chain, such as an unsigned 64-bit number, is bound as its
                // text.
                sqlite3_bind_int64(s, i + 1, v.toLongLong());
            } else {
                const QByteArray t = v.toString().toUtf8();
                // SQLITE_TRANSIENT makes SQLite take its own copy. `t` is gone at the end of this
                // branch, well before the statement is stepped.
                sqlite3_bind_text(s, i + 1, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            }
        }
        QList<QVariantList> out;
        int rc;
        // The loop also ends on an error, so `rc` is kept to tell a finished statement from a
        // failed one. Rows read before a failure are dropped by the throw further down.
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            QVariantList row;
            for (int c = 0; c < sqlite3_column_count(s); ++c) {
                // The type is asked for before the value is read, because reading a column as text
                // may convert it and leave its reported type undefined.
                switch (sqlite3_column_type(s, c)) {
                case SQLITE_INTEGER: row << QVariant::fromValue<qint64>(sqlite3_column_int64(s, c)); break;
                case SQLITE_FLOAT: row << sqlite3_column_double(s, c); break;
                case SQLITE_NULL: row << QVariant(); break;
                default:
                    // The byte count is passed along, so text with a zero byte inside is not cut
                    // short there.
                    row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)), sqlite3_column_bytes(s, c));
                }
            }
            out << row;
        }
        // The message is copied first and thrown after the finalize: later calls on the handle may
        // replace it, and an unfinished statement would keep the handle from closing.
        const std::string err = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(db_);
        sqlite3_finalize(s);
        if (!err.empty()) throw std::runtime_error(err + " in: " + sql.toStdString());
        return out;
    }

    // First column of the first row. No row and a NULL in that place both give an invalid
    // QVariant, so a test that must tell them apart has to use rows(). The other rows are still
    // read, which matters for a large result.
    QVariant scalar(const QString& sql, const QVariantList& params = {}) {
        const auto r = rows(sql, params);
        return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
    }
    // A table name cannot be a bound parameter, so it is joined to the text as it stands. Since it
    // comes last, "videos WHERE id = 7" works as well.
    qint64 count(const QString& table) { return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toLongLong(); }
    // SQLite reports 0 for a file in which the number was never set. Fixtures set it with their
    // last statement.
    int userVersion() { return int(scalar(QStringLiteral("PRAGMA user_version")).toLongLong()); }

private:
    // Owned by this object and not null once the constructor has finished.
    sqlite3* db_ = nullptr;
};

/// Every schema object of a file as "type name on table: sql", sorted.
inline QStringList schemaDump(const QString& path) {
    // Opened without `create`, so a wrong path throws instead of giving an empty dump.
    RawDb db(path);
    QStringList out;
    // The order is by type and name, so two files whose objects were created in a different order
    // still give equal dumps. The SQL is the stored text, so a difference in spacing or quoting
    // does show. Indexes that SQLite makes for keys have no SQL and end after the colon. All four
    // places are filled in one pass, so a percent sign inside the stored SQL is left alone.
    for (const auto& r : db.rows(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name")))
        out << QStringLiteral("%1 %2 on %3: %4").arg(r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString());
    return out;
}

inline QStringList columnNames(RawDb& db, const QString& table) {
    QStringList names;
    for (const auto& r : db.rows(QStringLiteral("PRAGMA table_info(%1)").arg(table))) names << r[1].toString();
    return names;
}

// A file that cannot be opened gives the same empty array as an empty file, so a test that depends
// on the file being there has to check that separately.
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// Creates the file or replaces its whole content. The directory must exist already. The bytes
// reach the file at the latest when `f` is destroyed on return.
inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}

/// The message of the error a future failed with; a null string when it
/// did not fail.
template <class T> QString failureOf(QFuture<T> f) {
    // Blocks until the future is done. Exceptions other than DbError pass through to the test.
    try {
        tavlo::db::await(f);
    } catch (const DbError& e) {
        // A null message becomes an empty string that is not null, so isNull() on the result means
        // success and nothing else.
        return e.message().isNull() ? QStringLiteral("") : e.message();
    }
    return {};
}

/// Lets every queued job, mark and live-query re-run play out: each round
/// trip through the worker flushes one stage of mark -> re-run -> delivery.
inline void settle(AppDatabase& db, int rounds = 4) {
    // The trips are made one after the other, not queued together: a re-run or a delivery may be
    // queued only after an earlier trip has ended, and a later round then waits behind it. A test
    // that follows a longer chain has to ask for more rounds.
    for (int i = 0; i < rounds; ++i) tavlo::db::await(db.ensureOpen());
}

// --- the schema at version 13, as a new file must hold it -----------------

/// One column as PRAGMA table_info reports it: "name TYPE[ NOT NULL][ DEFAULT x][ PKn]".
inline QString describeColumn(const QVariantList& info) {
    // The places in a table_info row are 1 name, 2 type, 3 not-null flag, 4 default and 5 place in
    // the primary key. The row for sort_order in profiles becomes "sort_order INTEGER NOT NULL
    // DEFAULT 0".
    QString d = info[1].toString() + QLatin1Char(' ') + info[2].toString();
    if (info[3].toLongLong()) d += QLatin1String(" NOT NULL");
    // The default is reported as its source text, so DEFAULT 0 arrives as "0" and a missing
    // default as NULL; hence the test for null and not for zero. An expression loses its outer
    // brackets: (datetime('now')) is reported as datetime('now').
    if (!info[4].isNull()) d += QLatin1String(" DEFAULT ") + info[4].toString();
    // The number is the column's place in the key, counted from 1, and 0 outside the key. In
    // playlist_videos this gives PK1 for playlist_id and PK2 for video_id.
    if (info[5].toLongLong()) d += QLatin1String(" PK") + QString::number(info[5].toLongLong());
    return d;
}

// A missing table gives an empty list, so a comparison with the expected columns shows it as a
// difference and not as an exception.
inline QStringList describeTable(RawDb& db, const QString& table) {
    QStringList out;
    for (const auto& r : db.rows(QStringLiteral("PRAGMA table_info(%1)").arg(table))) out << describeColumn(r);
    return out;
}

using TableColumns = QList<std::pair<QString, QStringList>>;

/// Every table of a new file with its columns in table order.
inline const TableColumns& expectedTables() {
    static const QString now = QStringLiteral("INTEGER NOT NULL DEFAULT CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)");
    // table_info says nothing about AUTOINCREMENT, so a comparison with these lines does not
    // notice whether it is there. NOT NULL shows only where it was declared, which is why
    // recording_chunks and pending_sync_changes spell out their own key column.
    static const QString id = QStringLiteral("id INTEGER NOT NULL PK1");
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Column order counts: a fixture taken through the versions has the same names in
    // another order, since added columns go to the end. In playlists, profile_id is second here
    // but comes after updated_at in a fixture, where it may also be NULL.
    static const TableColumns t{
        {"profiles",
         {id, "name TEXT NOT NULL", "color INTEGER NOT NULL", "emoji TEXT NOT NULL DEFAULT '🎵'", "sort_order INTEGER NOT NULL DEFAULT 0",
          "created_at " + now, "cloud_profile_id TEXT", "updated_at_iso TEXT", "last_modified_by TEXT", "deleted_at TEXT"}},
        {"playlists",
         {id, "profile_id INTEGER NOT NULL", "name TEXT NOT NULL", "color INTEGER NOT NULL", "sort_order INTEGER NOT NULL DEFAULT 0",
          "is_uncategorized INTEGER NOT NULL DEFAULT 0", "loop_checked INTEGER NOT NULL DEFAULT 0", "created_at " + now,
          "updated_at " + now, "cloud_playlist_id TEXT", "updated_at_iso TEXT", "last_modified_by TEXT", "deleted_at TEXT"}},
        {"videos",
         {id, "title TEXT NOT NULL", "kind TEXT NOT NULL", "file_path TEXT", "youtube_id TEXT", "thumbnail_path TEXT",
          "duration_ms INTEGER", "content_hash TEXT", "is_favorite INTEGER NOT NULL DEFAULT 0", "created_at " + now,
          "updated_at " + now, "cloud_video_id TEXT", "sync_state TEXT NOT NULL DEFAULT 'pending'", "updated_at_iso TEXT",
          "last_modified_by TEXT", "favorite_updated_at TEXT", "title_updated_at TEXT"}},
        {"playlist_videos",
         {"playlist_id INTEGER NOT NULL PK1", "video_id INTEGER NOT NULL PK2", "sort_order INTEGER NOT NULL DEFAULT 0",
          "updated_at_iso TEXT", "last_modified_by TEXT"}},
        {"video_states",
         {"video_id INTEGER NOT NULL PK1", "mirrored INTEGER NOT NULL DEFAULT 0", "rotation INTEGER NOT NULL DEFAULT 0",
          "last_speed REAL NOT NULL DEFAULT 1.0", "last_position_ms INTEGER NOT NULL DEFAULT 0", "ab_start_ms INTEGER",
          "ab_end_ms INTEGER", "metronome_enabled INTEGER NOT NULL DEFAULT 0", "metronome_bpm INTEGER NOT NULL DEFAULT 120",
          "metronome_offset_ms INTEGER NOT NULL DEFAULT 0", "default_speed REAL", "updated_at_iso TEXT", "last_modified_by TEXT"}},
        {"bookmarks", {id, "title TEXT NOT NULL", "url TEXT NOT NULL", "sort_order INTEGER NOT NULL DEFAULT 0", "created_at " + now}},
        {"practice_days",
         {"date INTEGER NOT NULL PK1", "total_seconds INTEGER NOT NULL DEFAULT 0", "goal_reached INTEGER NOT NULL DEFAULT 0",
          "profile_id INTEGER", "updated_at_iso TEXT", "last_modified_by TEXT"}},
        {"app_settings", {"key TEXT NOT NULL PK1", "value TEXT NOT NULL"}},
        {"video_notes",
         {id, "video_id INTEGER NOT NULL", "position_ms INTEGER NOT NULL DEFAULT 0", "body TEXT NOT NULL", "created_at " + now,
          "cloud_note_id TEXT", "updated_at_iso TEXT", "last_modified_by TEXT", "deleted_at TEXT"}},
        {"profile_settings",
         {"profile_id INTEGER NOT NULL PK1", "key TEXT NOT NULL PK2", "value TEXT NOT NULL", "scope TEXT NOT NULL DEFAULT 'free'",
          "updated_at_iso TEXT", "last_modified_by TEXT"}},
        {"survey_responses", {id, "profile_id INTEGER NOT NULL", "answer TEXT NOT NULL", "answered_at " + now}},
        {"shares",
         {id, "profile_id INTEGER NOT NULL", "token TEXT NOT NULL", "passphrase_hash TEXT", "device_limit INTEGER NOT NULL DEFAULT 1",
          "created_at " + now, "revoked_at INTEGER"}},
        {"recording_chunks",
         {"id INTEGER PK1", "video_id INTEGER NOT NULL", "video_start_ms INTEGER NOT NULL", "duration_ms INTEGER NOT NULL DEFAULT 0",
          "file_path TEXT NOT NULL", "created_at TEXT NOT NULL DEFAULT datetime('now')"}},
        {"pending_sync_deletions",
         {"entity_type TEXT NOT NULL PK1", "cloud_id TEXT NOT NULL PK2", "deleted_at TEXT NOT NULL DEFAULT datetime('now')"}},
        {"pending_sync_changes",
         {"seq INTEGER PK1", "user_uid TEXT NOT NULL", "record_key TEXT NOT NULL", "record TEXT NOT NULL", "video_id INTEGER",
          "queued_at TEXT NOT NULL DEFAULT datetime('now')"}},
        {"video_setting_times", {"video_id INTEGER NOT NULL PK1", "setting TEXT NOT NULL PK2", "changed_at TEXT NOT NULL"}},
    };
    return t;
}

/// The legacy queue that upgraded files keep.
inline QStringList expectedPendingDeletionsColumns() {
    // There is no NOT NULL on the key because SQLite does not imply it for a TEXT primary key.
    // Fixtures have this table from version 10 on; expectedTables does not list it.
    return {"cloud_video_id TEXT PK1", "deleted_at TEXT NOT NULL DEFAULT datetime('now')"};
}

inline const QStringList& expectedForeignKeys() {
    static const QStringList k{
        "playlist_videos.playlist_id -> playlists(id) ON DELETE CASCADE", "playlist_videos.video_id -> videos(id) ON DELETE CASCADE",
        "playlists.profile_id -> profiles(id) ON DELETE CASCADE",         "profile_settings.profile_id -> profiles(id) ON DELETE CASCADE",
        "recording_chunks.video_id -> videos(id) ON DELETE CASCADE",      "shares.profile_id -> profiles(id) ON DELETE CASCADE",
        "survey_responses.profile_id -> profiles(id) ON DELETE CASCADE",  "video_notes.video_id -> videos(id) ON DELETE CASCADE",
        "video_setting_times.video_id -> videos(id) ON DELETE CASCADE", "video_states.video_id -> videos(id) ON DELETE CASCADE",
    };
    return k;
}

// Sorted like the output of explicitIndexes(), which would add " UNIQUE" to a unique index; none
// is expected here. The index behind a UNIQUE column such as shares.token in the fixtures is made
// by SQLite itself and so does not belong in this list.
inline const QStringList& expectedIndexes() {
    static const QStringList i{
        "idx_notes_cloud_id on video_notes(cloud_note_id)",
        "idx_playlists_cloud_id on playlists(cloud_playlist_id)",
        "idx_profiles_cloud_id on profiles(cloud_profile_id)",
        "idx_recording_chunks_video on recording_chunks(video_id, video_start_ms)",
        "idx_videos_cloud_id on videos(cloud_video_id)",
        "idx_videos_sync_state on videos(sync_state)",
    };
    return i;
}

// Sorted like the output of triggers(). The fixtures create the after_delete ones alone, so a
// version 13 fixture does not match this list as it is written.
inline const QStringList& expectedTriggers() {
    static const QStringList t{
        "playlist_videos_after_delete on playlist_videos", "playlist_videos_after_insert on playlist_videos",
        "playlists_after_delete on playlists",             "playlists_after_insert on playlists",
        "profiles_after_delete on profiles",               "profiles_after_insert on profiles",
        "video_notes_after_delete on video_notes",         "video_notes_after_insert on video_notes",
        "videos_after_delete on videos",                   "videos_after_insert on videos",
    };
    return t;
}

/// Foreign keys of every table, as "table.from -> to(col) ON DELETE action", sorted.
inline QStringList foreignKeys(RawDb& db) {
    QStringList out;
    // In a foreign_key_list row, 2 is the parent table, 3 the own column, 4 the parent column and
    // 6 the delete action. For playlists this gives "playlists.profile_id -> profiles(id) ON
    // DELETE CASCADE". Update actions are not part of the text, so a change there goes unnoticed.
    for (const auto& t : db.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
        for (const auto& k : db.rows(QStringLiteral("PRAGMA foreign_key_list(%1)").arg(t[0].toString())))
            out << QStringLiteral("%1.%2 -> %3(%4) ON DELETE %5")
                       .arg(t[0].toString(), k[3].toString(), k[2].toString(), k[4].toString(), k[6].toString());
    // The rows come in the order in which the tables were created, which differs between new and
    // upgraded files; sorting makes them comparable.
    out.sort();
    return out;
}

/// Indexes made by CREATE INDEX (not those SQLite makes for keys), sorted.
inline QStringList explicitIndexes(RawDb& db) {
    QStringList out;
    // SQLite stores no SQL for the indexes it makes for primary keys and UNIQUE columns, and that
    // is what keeps them out.
    for (const auto& r : db.rows(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"))) {
        QStringList cols;
        // Place 2 is the column name. The rows follow the index's own column order, which is kept
        // because (video_id, video_start_ms) serves other searches than the reverse.
        for (const auto& c : db.rows(QStringLiteral("PRAGMA index_info(%1)").arg(r[0].toString()))) cols << c[2].toString();
        const QVariant unique = db.scalar(QStringLiteral("SELECT \"unique\" FROM pragma_index_list(?) WHERE name = ?"),
                                          {r[1].toString(), r[0].toString()});
        // A plain index reads "idx_videos_sync_state on videos(sync_state)"; a unique one has "
        // UNIQUE" after the bracket.
        out << QStringLiteral("%1 on %2(%3)%4")
                   .arg(r[0].toString(), r[1].toString(), cols.join(QLatin1String(", ")),
                        unique.toLongLong() ? QStringLiteral(" UNIQUE") : QString());
    }
    out.sort();
    return out;
}

// Name and table are compared, not the body. A trigger with the right name and other statements
// passes here; schemaDump() shows the difference.
inline QStringList triggers(RawDb& db) {
    QStringList out;
    for (const auto& r : db.rows(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'")))
        out << r[0].toString() + QLatin1String(" on ") + r[1].toString();
    out.sort();
    return out;
}

// SQLite's own tables are included, such as sqlite_sequence, which appears as soon as a table uses
// AUTOINCREMENT. A comparison with the names in expectedTables() has to allow for that.
inline QStringList tableNames(RawDb& db) {
    QStringList out;
    for (const auto& r : db.rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"))) out << r[0].toString();
    out.sort();
    return out;
}

// --- files as older versions of the program left them ----------------------

inline const QString kNowDefault = QStringLiteral("(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))");

// One argument fills both places: "mirrored" gives a column that defaults to 0 and a CHECK on that
// same column. The constant default also lets the text serve in ALTER TABLE ADD COLUMN, where
// SQLite refuses NOT NULL without a default that is not NULL.
inline QString boolColumn(const char* name) {
    return QStringLiteral("\"%1\" INTEGER NOT NULL DEFAULT 0 CHECK (\"%1\" IN (0, 1))").arg(QLatin1String(name));
}

/// The statements that leave a file as version `version` (1..13) of the
/// program had it, with a little data of that age: playlists 1 (uncategorized)
/// and 2, videos 7 (local) and 8 (YouTube), video 7 in playlist 1 and video 8
/// in playlist 2, a saved state for video 7, a practice day and a setting.
/// Each version's changes are written as that version made them.
inline QStringList fixtureSql(int version) {
    // The list must run from front to back. Each step builds on the tables and rows of the steps
    // before it: version 4 is the version 1 tables, two added columns and then video_notes.
    QStringList s;
    // Version 1: the tables that no upgrade step creates, in their first form.
    s << QStringLiteral("CREATE TABLE playlists (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" TEXT NOT NULL, "
                        "\"color\" INTEGER NOT NULL, \"sort_order\" INTEGER NOT NULL DEFAULT 0, %1, %2, "
                        "\"created_at\" INTEGER NOT NULL DEFAULT %3, \"updated_at\" INTEGER NOT NULL DEFAULT %3)")
             .arg(boolColumn("is_uncategorized"), boolColumn("loop_checked"), kNowDefault)
      << QStringLiteral("CREATE TABLE videos (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"title\" TEXT NOT NULL, "
                        "\"kind\" TEXT NOT NULL, \"file_path\" TEXT NULL, \"youtube_id\" TEXT NULL, \"thumbnail_path\" TEXT NULL, "
                        "\"duration_ms\" INTEGER NULL, \"created_at\" INTEGER NOT NULL DEFAULT %1, "
                        "\"updated_at\" INTEGER NOT NULL DEFAULT %1)")
             .arg(kNowDefault)
      << QStringLiteral("CREATE TABLE playlist_videos (\"playlist_id\" INTEGER NOT NULL REFERENCES playlists (id) ON DELETE CASCADE, "
                        "\"video_id\" INTEGER NOT NULL REFERENCES videos (id) ON DELETE CASCADE, "
                        "\"sort_order\" INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (\"playlist_id\", \"video_id\"))")
      << QStringLiteral("CREATE TABLE video_states (\"video_id\" INTEGER NOT NULL REFERENCES videos (id) ON DELETE CASCADE, %1, "
                        "\"last_speed\" REAL NOT NULL DEFAULT 1.0, \"last_position_ms\" INTEGER NOT NULL DEFAULT 0, "
                        "\"ab_start_ms\" INTEGER NULL, \"ab_end_ms\" INTEGER NULL, PRIMARY KEY (\"video_id\"))")
             .arg(boolColumn("mirrored"))
      << QStringLiteral("CREATE TABLE bookmarks (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"title\" TEXT NOT NULL, "
                        "\"url\" TEXT NOT NULL, \"sort_order\" INTEGER NOT NULL DEFAULT 0, \"created_at\" INTEGER NOT NULL DEFAULT %1)")
             .arg(kNowDefault)
      << QStringLiteral("CREATE TABLE practice_days (\"date\" INTEGER NOT NULL, \"total_seconds\" INTEGER NOT NULL DEFAULT 0, %1, "
                        "PRIMARY KEY (\"date\"))")
             .arg(boolColumn("goal_reached"))
      << QStringLiteral("CREATE TABLE app_settings (\"key\" TEXT NOT NULL, \"value\" TEXT NOT NULL, PRIMARY KEY (\"key\"))")
      << QStringLiteral("INSERT INTO playlists (id, name, color, sort_order, is_uncategorized, created_at, updated_at) VALUES "
                        "(1, '未分類', 4289769648, 0, 1, 1700000000, 1700000000), (2, 'Dance', 4278190335, 1, 0, 1700000100, 1700000200)")
      << QStringLiteral("INSERT INTO videos (id, title, kind, file_path, youtube_id, duration_ms, created_at, updated_at) VALUES "
                        "(7, 'Seven', 'local', '/media/seven.mp4', NULL, 61000, 1700000300, 1700000400), "
                        "(8, 'Eight', 'youtube_embed', NULL, 'yt8', NULL, 1700000500, 1700000600)")
      << QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (1, 7, 0), (2, 8, 3)")
      << QStringLiteral("INSERT INTO video_states (video_id, mirrored, last_speed, last_position_ms, ab_start_ms, ab_end_ms) "
                        "VALUES (7, 1, 0.75, 1234, 1000, 2000)")
      << QStringLiteral("INSERT INTO practice_days (date, total_seconds, goal_reached) VALUES (1700006400, 900, 0)")
      << QStringLiteral("INSERT INTO app_settings (key, value) VALUES ('ruby_mode', 'english')");
    if (version >= 2) s << QStringLiteral("ALTER TABLE videos ADD COLUMN \"content_hash\" TEXT NULL");
    // Videos 7 and 8 exist by now and take the default 0, so neither is a favourite.
    if (version >= 3) s << QStringLiteral("ALTER TABLE videos ADD COLUMN %1").arg(boolColumn("is_favorite"));
    // The table starts empty in every fixture; a test that needs notes adds them through
    // `extraSql`.
    if (version >= 4)
        s << QStringLiteral("CREATE TABLE video_notes (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                            "\"video_id\" INTEGER NOT NULL REFERENCES videos (id) ON DELETE CASCADE, "
                            "\"position_ms\" INTEGER NOT NULL DEFAULT 0, \"body\" TEXT NOT NULL, "
                            "\"created_at\" INTEGER NOT NULL DEFAULT %1)")
                 .arg(kNowDefault);
    // The order matters. The column is added without NOT NULL because playlists 1 and 2 already
    // exist and have no profile yet. The first row in the new profiles table gets id 1, and the
    // UPDATE relies on that to give both playlists to it.
    if (version >= 5)
        s << QStringLiteral("CREATE TABLE profiles (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"name\" TEXT NOT NULL, "
                            "\"color\" INTEGER NOT NULL, \"emoji\" TEXT NOT NULL DEFAULT '🎵', "
                            "\"sort_order\" INTEGER NOT NULL DEFAULT 0, \"created_at\" INTEGER NOT NULL DEFAULT %1)")
                 .arg(kNowDefault)
          << QStringLiteral("ALTER TABLE playlists ADD COLUMN profile_id INTEGER REFERENCES profiles(id) ON DELETE CASCADE")
          << QStringLiteral("INSERT INTO profiles (name, color, emoji) VALUES ('みんな', 4285293567, '🎵')")
          << QStringLiteral("UPDATE playlists SET profile_id = 1");
    // All three tables refer to profiles, so they need the version 5 step. No rows are put into
    // them.
    if (version >= 6)
        s << QStringLiteral("CREATE TABLE profile_settings (\"profile_id\" INTEGER NOT NULL REFERENCES profiles (id) ON DELETE CASCADE, "
                            "\"key\" TEXT NOT NULL, \"value\" TEXT NOT NULL, \"scope\" TEXT NOT NULL DEFAULT 'free', "
                            "PRIMARY KEY (\"profile_id\", \"key\"))")
          << QStringLiteral("CREATE TABLE survey_responses (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                            "\"profile_id\" INTEGER NOT NULL REFERENCES profiles (id) ON DELETE CASCADE, \"answer\" TEXT NOT NULL, "
                            "\"answered_at\" INTEGER NOT NULL DEFAULT %1)")
                 .arg(kNowDefault)
          << QStringLiteral("CREATE TABLE shares (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                            "\"profile_id\" INTEGER NOT NULL REFERENCES profiles (id) ON DELETE CASCADE, "
                            "\"token\" TEXT NOT NULL UNIQUE, \"passphrase_hash\" TEXT NULL, "
                            "\"device_limit\" INTEGER NOT NULL DEFAULT 1, \"created_at\" INTEGER NOT NULL DEFAULT %1, "
                            "\"revoked_at\" INTEGER NULL)")
                 .arg(kNowDefault);
    // The saved state of video 7 gets the defaults: metronome off, 120 and 0.
    if (version >= 7)
        s << QStringLiteral("ALTER TABLE video_states ADD COLUMN %1").arg(boolColumn("metronome_enabled"))
          << QStringLiteral("ALTER TABLE video_states ADD COLUMN \"metronome_bpm\" INTEGER NOT NULL DEFAULT 120")
          << QStringLiteral("ALTER TABLE video_states ADD COLUMN \"metronome_offset_ms\" INTEGER NOT NULL DEFAULT 0");
    // Here created_at is text from datetime('now'), whereas the tables of the earlier steps hold
    // whole seconds. Code that reads both kinds cannot treat them alike.
    if (version >= 8)
        s << QStringLiteral("CREATE TABLE IF NOT EXISTS recording_chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                            "video_id INTEGER NOT NULL, video_start_ms INTEGER NOT NULL, duration_ms INTEGER NOT NULL DEFAULT 0, "
                            "file_path TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
                            "FOREIGN KEY (video_id) REFERENCES videos(id) ON DELETE CASCADE)")
          << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_recording_chunks_video ON recording_chunks(video_id, video_start_ms)");
    // Tested with == and not >=, so fixtures of version 10 and later do not have this table. It is
    // the one step that is not carried forward.
    if (version == 9)
        s << QStringLiteral("CREATE TABLE IF NOT EXISTS my_shared_videos (video_id INTEGER PRIMARY KEY, cloud_video_id TEXT NOT NULL, "
                            "sync_state TEXT NOT NULL DEFAULT 'syncing', added_at TEXT NOT NULL DEFAULT (datetime('now')), "
                            "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
                            "FOREIGN KEY (video_id) REFERENCES videos(id) ON DELETE CASCADE)");
    if (version >= 10) {
        // Each entry is table, column and type. Within one table the order of the entries becomes
        // the order of its columns. sync_state may be NULL here, unlike in a new file, and videos
        // 7 and 8 read 'pending' through its default.
        const char* cols[][3] = {{"videos", "cloud_video_id", "TEXT"},
                                 {"videos", "sync_state", "TEXT DEFAULT 'pending'"},
                                 {"videos", "updated_at_iso", "TEXT"},
                                 {"videos", "last_modified_by", "TEXT"},
                                 {"videos", "favorite_updated_at", "TEXT"},
                                 {"profiles", "cloud_profile_id", "TEXT"},
                                 {"profiles", "updated_at_iso", "TEXT"},
                                 {"profiles", "last_modified_by", "TEXT"},
                                 {"profiles", "deleted_at", "TEXT"},
                                 {"playlists", "cloud_playlist_id", "TEXT"},
                                 {"playlists", "updated_at_iso", "TEXT"},
                                 {"playlists", "last_modified_by", "TEXT"},
                                 {"playlists", "deleted_at", "TEXT"},
                                 {"playlist_videos", "updated_at_iso", "TEXT"},
                                 {"playlist_videos", "last_modified_by", "TEXT"},
                                 {"video_notes", "cloud_note_id", "TEXT"},
                                 {"video_notes", "updated_at_iso", "TEXT"},
                                 {"video_notes", "last_modified_by", "TEXT"},
                                 {"video_notes", "deleted_at", "TEXT"},
                                 {"video_states", "default_speed", "REAL"},
                                 {"video_states", "updated_at_iso", "TEXT"},
                                 {"video_states", "last_modified_by", "TEXT"},
                                 {"profile_settings", "updated_at_iso", "TEXT"},
                                 {"profile_settings", "last_modified_by", "TEXT"},
                                 {"practice_days", "profile_id", "INTEGER"},
                                 {"practice_days", "updated_at_iso", "TEXT"},
                                 {"practice_days", "last_modified_by", "TEXT"}};
        // The first entry becomes "ALTER TABLE videos ADD COLUMN cloud_video_id TEXT".
        for (const auto& c : cols)
            s << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(QLatin1String(c[0]), QLatin1String(c[1]), QLatin1String(c[2]));
        // These come after the loop because SQLite rejects an index on a column that does not
        // exist yet. The trigger notes deleted videos that have a cloud id. A second deletion with
        // the same id is ignored, so the first time stays.
        s << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_videos_cloud_id ON videos(cloud_video_id)")
          << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_videos_sync_state ON videos(sync_state)")
          << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_profiles_cloud_id ON profiles(cloud_profile_id)")
          << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlists_cloud_id ON playlists(cloud_playlist_id)")
          << QStringLiteral("CREATE INDEX IF NOT EXISTS idx_notes_cloud_id ON video_notes(cloud_note_id)")
          << QStringLiteral("CREATE TABLE IF NOT EXISTS pending_deletions (cloud_video_id TEXT PRIMARY KEY, "
                            "deleted_at TEXT NOT NULL DEFAULT (datetime('now')))")
          << QStringLiteral("CREATE TRIGGER IF NOT EXISTS videos_after_delete AFTER DELETE ON videos "
                            "WHEN old.cloud_video_id IS NOT NULL AND old.cloud_video_id != '' "
                            "BEGIN INSERT OR IGNORE INTO pending_deletions(cloud_video_id) VALUES (old.cloud_video_id); END");
    }
    if (version >= 11) s << QStringLiteral("ALTER TABLE videos ADD COLUMN title_updated_at TEXT");
    if (version >= 12) {
        // The old trigger has to go before the loop below. That loop uses IF NOT EXISTS with the
        // same name, so otherwise the version 10 trigger would stay and deleted videos would still
        // go to pending_deletions. The old table itself is kept.
        s << QStringLiteral("CREATE TABLE IF NOT EXISTS pending_sync_deletions (entity_type TEXT NOT NULL, cloud_id TEXT NOT NULL, "
                            "deleted_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY (entity_type, cloud_id))")
          << QStringLiteral("DROP TRIGGER IF EXISTS videos_after_delete");
        // Each entry is trigger, table, cloud id column and the entity type stored in the queue.
        const char* simple[][4] = {{"videos_after_delete", "videos", "cloud_video_id", "video"},
                                   {"profiles_after_delete", "profiles", "cloud_profile_id", "profile"},
                                   {"playlists_after_delete", "playlists", "cloud_playlist_id", "playlist"},
                                   {"video_notes_after_delete", "video_notes", "cloud_note_id", "note"}};
        // Deleting a note whose cloud_note_id is 'n1' queues ('note', 'n1'). A row with a NULL or
        // empty cloud id queues nothing. The type is part of the key, so a video and a note with
        // equal ids do not displace each other.
        for (const auto& t : simple)
            s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 WHEN old.%3 IS NOT NULL AND old.%3 != '' "
                                "BEGIN INSERT OR IGNORE INTO pending_sync_deletions(entity_type, cloud_id) VALUES ('%4', old.%3); END")
                     .arg(QLatin1String(t[0]), QLatin1String(t[1]), QLatin1String(t[2]), QLatin1String(t[3]));
        // A membership has no cloud id of its own, so one is joined from its two ends: playlist
        // 'p1' and video 'v1' give 'p1:v1'. The ids are read from the parent rows at the time of
        // the delete, so nothing is queued when either parent is gone or has no cloud id.
        s << QStringLiteral("CREATE TRIGGER IF NOT EXISTS playlist_videos_after_delete AFTER DELETE ON playlist_videos "
                            "BEGIN INSERT OR IGNORE INTO pending_sync_deletions(entity_type, cloud_id) "
                            "SELECT 'membership', pl.cloud_playlist_id || ':' || v.cloud_video_id "
                            "FROM playlists pl JOIN videos v ON v.id = old.video_id WHERE pl.id = old.playlist_id "
                            "AND pl.cloud_playlist_id IS NOT NULL AND pl.cloud_playlist_id != '' "
                            "AND v.cloud_video_id IS NOT NULL AND v.cloud_video_id != ''; END");
    }
    // In a fixture this column is the last of video_states, while expectedTables() has it third.
    if (version >= 13) s << QStringLiteral("ALTER TABLE video_states ADD COLUMN rotation INTEGER NOT NULL DEFAULT 0");
    // Comes last, so the number is set when the tables are in place. The argument is not limited
    // to the known versions: 20 gives the version 13 tables marked as 20, which looks like a file
    // from a newer program.
    s << QStringLiteral("PRAGMA user_version = %1").arg(version);
    return s;
}

/// Writes a fixture file of `version`, then runs `extraSql` on it.
inline void makeFixture(const QString& path, int version, const QStringList& extraSql = {}) {
    // The path must not hold these tables yet, or the first CREATE TABLE throws. The handle is
    // closed on return, before a test opens the file with the program.
    RawDb db(path, true);
    // One script() call per statement, so that an error message quotes the statement that failed
    // and not the whole fixture.
    for (const auto& sql : fixtureSql(version)) db.script(sql);
    // Runs after the version number is set, so a test can change rows, drop objects or even
    // overwrite the number.
    for (const auto& sql : extraSql) db.script(sql);
}

/// A new file made by the program itself, then closed.
inline void makeNewFile(const QString& path) {
    // Waiting for ensureOpen() makes sure that opening has finished before the file is closed, and
    // it throws if opening failed. After the close a RawDb can inspect the result.
    AppDatabase db(path);
    tavlo::db::await(db.ensureOpen());
    db.close();
}

} // namespace dbtest
