/*
 * Describes the database tables as data and produces the SQL that creates them, along with the
 * indexes and triggers around them. Small helpers build ColumnDef values, the table functions
 * group them into static TableDefs, and createSql() and addColumnSql() turn those into statements;
 * nothing here runs SQL. Tables without a typed record are written as raw statements instead. The
 * triggers keep pending_sync_deletions in step with the tables: deleting a row that has a cloud id
 * queues that id, and inserting the id again removes it from the queue. That queue table must
 * therefore exist before rows are inserted or deleted with the triggers in place.
 */
#include "schema.h"

namespace tavlo::db {

namespace {
// strftime() returns text, so the cast is what stores a number of whole Unix seconds, the form the
// records' date-times are read from. SQLite accepts an expression as a column default only inside
// parentheses, hence the outer pair.
const QString kNow = QStringLiteral("(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))");

// AUTOINCREMENT keeps the id of a deleted row from being handed out again. The final true marks
// the column as carrying the primary key itself, which createSql() checks.
ColumnDef idColumn() {
    return {QStringLiteral("id"), QStringLiteral("INTEGER"), false, {}, QStringLiteral("PRIMARY KEY AUTOINCREMENT"), false, true};
}
// def is pasted into the statement as SQL, so a text default must bring its own single quotes, as
// in "'pending'", while a number is given as "0". An empty def means no DEFAULT clause at all.
ColumnDef col(const char* name, const char* type, bool nullable, QString def = {}, QString constraint = {}, bool required = false) {
    return {QString::fromLatin1(name), QString::fromLatin1(type), nullable, std::move(def), std::move(constraint), required, false};
}
// NOT NULL without a default: an insert that leaves the column out fails.
ColumnDef req(const char* name, const char* type, QString constraint = {}) {
    return col(name, type, false, {}, std::move(constraint), true);
}
ColumnDef text(const char* name) { return col(name, "TEXT", true); }
// boolean("mirrored") yields "mirrored" INTEGER NOT NULL DEFAULT 0 CHECK ("mirrored" IN (0, 1)),
// so the database rejects any other number.
ColumnDef boolean(const char* name) {
    return col(name, "INTEGER", false, QStringLiteral("0"),
               QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(QString::fromLatin1(name)));
}
ColumnDef now(const char* name) { return col(name, "INTEGER", false, kNow); }
QString references(const char* table) {
    return QStringLiteral("REFERENCES %1 (id) ON DELETE CASCADE").arg(QString::fromLatin1(table));
}
} // namespace

// Builds the column text shared by createSql() and addColumnSql(), for example "sort_order"
// INTEGER NOT NULL DEFAULT 0.
QString ColumnDef::definition() const {
    QString out = QLatin1Char('"') + name + QLatin1String("\" ") + sqlType + (nullable ? QLatin1String(" NULL") : QLatin1String(" NOT NULL"));
    if (!defaultSql.isEmpty()) out += QLatin1String(" DEFAULT ") + defaultSql;
    if (!constraint.isEmpty()) out += QLatin1Char(' ') + constraint;
    return out;
}

// The comparison is case-sensitive, although SQLite itself ignores case in column names. The
// returned pointer refers into columns and lives only as long as this definition.
const ColumnDef* TableDef::column(const QString& n) const {
    for (const auto& c : columns)
        if (c.name == n) return &c;
    return nullptr;
}

QString TableDef::createSql() const {
    QStringList defs;
    bool autoKey = false;
    for (const auto& c : columns) {
        defs << c.definition();
        // One self-keyed column is enough to suppress the table-level key below.
        autoKey = autoKey || c.autoIncrement;
    }
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (").arg(name) + defs.join(QLatin1String(", "));
    // Tables with an id column also list "id" in primaryKey, and writing it a second time would
    // give the table two primary keys, which SQLite rejects. For playlist_videos the clause
    // becomes PRIMARY KEY ("playlist_id", "video_id").
    if (!autoKey && !primaryKey.isEmpty()) {
        QStringList keys;
        for (const auto& k : primaryKey) keys << QLatin1Char('"') + k + QLatin1Char('"');
        sql += QLatin1String(", PRIMARY KEY (") + keys.join(QLatin1String(", ")) + QLatin1Char(')');
    }
    return sql + QLatin1String(");");
}

// Suits only columns that SQLite can add to an existing table: not PRIMARY KEY or UNIQUE ones, and
// NOT NULL only with a constant default. The kNow default is not constant, so adding such a column
// fails once the table has rows.
QString TableDef::addColumnSql(const QString& c) const {
    const ColumnDef* def = column(c);
    // The name must belong to this table; the assertion checks that in debug builds only.
    Q_ASSERT(def);
    return QStringLiteral("ALTER TABLE %1 ADD COLUMN %2;").arg(name, def->definition());
}

namespace schema {

// Like the other table functions, this builds its definition on the first call and returns the
// same object afterwards, so pointers to it stay valid while the program runs.
const TableDef& profiles() {
    static const TableDef t{QStringLiteral("profiles"),
                            {idColumn(), req("name", "TEXT"), req("color", "INTEGER"),
                             col("emoji", "TEXT", false, QStringLiteral("'🎵'")), col("sort_order", "INTEGER", false, QStringLiteral("0")),
                             now("created_at"), text("cloud_profile_id"), text("updated_at_iso"), text("last_modified_by")},
                            {QStringLiteral("id")}};
    return t;
}

// Deleting a profile cascades to its playlists, and from there to their playlist_videos rows.
const TableDef& playlists() {
    static const TableDef t{QStringLiteral("playlists"),
                            {idColumn(), req("profile_id", "INTEGER", references("profiles")), req("name", "TEXT"),
                             req("color", "INTEGER"), col("sort_order", "INTEGER", false, QStringLiteral("0")),
                             boolean("is_uncategorized"), boolean("loop_checked"), now("created_at"), now("updated_at"),
                             text("cloud_playlist_id"), text("updated_at_iso"), text("last_modified_by")},
                            {QStringLiteral("id")}};
    return t;
}

// sync_state starts as 'pending', the same word Video::nullFallback() gives for a NULL, so both
// kinds of row look alike to readers.
const TableDef& videos() {
    static const TableDef t{QStringLiteral("videos"),
                            {idColumn(), req("title", "TEXT"), req("kind", "TEXT"), text("file_path"), text("youtube_id"),
                             text("thumbnail_path"), col("duration_ms", "INTEGER", true), text("content_hash"),
                             boolean("is_favorite"), now("created_at"), now("updated_at"), text("cloud_video_id"),
                             col("sync_state", "TEXT", false, QStringLiteral("'pending'")), text("updated_at_iso"),
                             text("last_modified_by"), text("favorite_updated_at"), text("title_updated_at")},
                            {QStringLiteral("id")}};
    return t;
}

// The two-column key allows a video into many playlists but only once into each.
const TableDef& playlistVideos() {
    static const TableDef t{QStringLiteral("playlist_videos"),
                            {req("playlist_id", "INTEGER", references("playlists")),
                             req("video_id", "INTEGER", references("videos")),
                             col("sort_order", "INTEGER", false, QStringLiteral("0"))},
                            {QStringLiteral("playlist_id"), QStringLiteral("video_id")}};
    return t;
}

// As the only INTEGER key column, video_id is an alias of the rowid: an insert that omits it gets
// a generated number, which must still match a videos.id when foreign keys are enforced. The key
// also limits each video to one state row.
const TableDef& videoStates() {
    static const TableDef t{QStringLiteral("video_states"),
                            {col("video_id", "INTEGER", false, {}, references("videos")), boolean("mirrored"),
                             col("rotation", "INTEGER", false, QStringLiteral("0")),
                             col("last_speed", "REAL", false, QStringLiteral("1.0")),
                             col("last_position_ms", "INTEGER", false, QStringLiteral("0")),
                             col("ab_start_ms", "INTEGER", true), col("ab_end_ms", "INTEGER", true),
                             boolean("metronome_enabled"), col("metronome_bpm", "INTEGER", false, QStringLiteral("120")),
                             col("metronome_offset_ms", "INTEGER", false, QStringLiteral("0")),
                             col("default_speed", "REAL", true), text("updated_at_iso"), text("last_modified_by")},
                            {QStringLiteral("video_id")}};
    return t;
}

// title and url use col() instead of req(), so they lack the required flag, yet the database still
// refuses a row without them.
const TableDef& bookmarks() {
    static const TableDef t{QStringLiteral("bookmarks"),
                            {idColumn(), col("title", "TEXT", false), col("url", "TEXT", false),
                             col("sort_order", "INTEGER", false, QStringLiteral("0")), now("created_at")},
                            {QStringLiteral("id")}};
    return t;
}

// The date is the key, so there is one row per stored second value; two times within one day count
// as different keys.
const TableDef& practiceDays() {
    static const TableDef t{QStringLiteral("practice_days"),
                            {req("date", "INTEGER"), col("total_seconds", "INTEGER", false, QStringLiteral("0")),
                             boolean("goal_reached")},
                            {QStringLiteral("date")}};
    return t;
}

const TableDef& appSettings() {
    static const TableDef t{QStringLiteral("app_settings"), {req("key", "TEXT"), req("value", "TEXT")}, {QStringLiteral("key")}};
    return t;
}

const TableDef& videoNotes() {
    static const TableDef t{QStringLiteral("video_notes"),
                            {idColumn(), req("video_id", "INTEGER", references("videos")),
                             col("position_ms", "INTEGER", false, QStringLiteral("0")), req("body", "TEXT"),
                             now("created_at"), text("cloud_note_id"), text("updated_at_iso"), text("last_modified_by")},
                            {QStringLiteral("id")}};
    return t;
}

// The key spans both columns, which lets profiles share setting names.
const TableDef& profileSettings() {
    static const TableDef t{QStringLiteral("profile_settings"),
                            {req("profile_id", "INTEGER", references("profiles")), req("key", "TEXT"), req("value", "TEXT"),
                             col("scope", "TEXT", false, QStringLiteral("'free'")), text("updated_at_iso"),
                             text("last_modified_by")},
                            {QStringLiteral("profile_id"), QStringLiteral("key")}};
    return t;
}

const TableDef& surveyResponses() {
    static const TableDef t{QStringLiteral("survey_responses"),
                            {idColumn(), req("profile_id", "INTEGER", references("profiles")), req("answer", "TEXT"),
                             now("answered_at")},
                            {QStringLiteral("id")}};
    return t;
}

// UNIQUE makes SQLite index the token and refuse a second share with the same one.
const TableDef& shares() {
    static const TableDef t{QStringLiteral("shares"),
                            {idColumn(), col("profile_id", "INTEGER", false, {}, references("profiles")),
                             col("token", "TEXT", false, {}, QStringLiteral("UNIQUE")), text("passphrase_hash"),
                             col("device_limit", "INTEGER", false, QStringLiteral("1")), now("created_at"),
                             col("revoked_at", "INTEGER", true)},
                            {QStringLiteral("id")}};
    return t;
}

// Parents come before the tables that reference them, for example profiles before playlists and
// videos before video_states. Keep that order when adding a table.
const QList<const TableDef*>& allTables() {
    static const QList<const TableDef*> all{&profiles(),     &playlists(),       &videos(),          &playlistVideos(),
                                            &videoStates(),  &bookmarks(),       &practiceDays(),    &appSettings(),
                                            &videoNotes(),   &profileSettings(), &surveyResponses(), &shares()};
    return all;
}

// Returns null for an unknown name, which includes tables made only by the raw statements below,
// such as recording_chunks.
const TableDef* table(const QString& name) {
    for (const auto* t : allTables())
        if (t->name == name) return t;
    return nullptr;
}

// Names here must match the TableDef names exactly. bookmarks, app_settings, survey_responses and
// shares are not in the list.
const QStringList& syncTables() {
    static const QStringList t{QStringLiteral("videos"),         QStringLiteral("video_states"),
                               QStringLiteral("video_notes"),    QStringLiteral("playlists"),
                               QStringLiteral("playlist_videos"), QStringLiteral("profiles"),
                               QStringLiteral("profile_settings"), QStringLiteral("practice_days")};
    return t;
}

// created_at is UTC text such as 2000-01-31 12:00:00, unlike the integer seconds of the typed
// tables, so the two cannot be compared directly.
QString recordingChunksSql() {
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS recording_chunks ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "video_id INTEGER NOT NULL, "
        "video_start_ms INTEGER NOT NULL, "
        "duration_ms INTEGER NOT NULL DEFAULT 0, "
        "file_path TEXT NOT NULL, "
        "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
        "FOREIGN KEY (video_id) REFERENCES videos(id) ON DELETE CASCADE)");
}

// With video_id first and the start time second, one video's chunks can be read in time order
// straight from the index.
QString recordingChunksIndexSql() {
    return QStringLiteral("CREATE INDEX IF NOT EXISTS idx_recording_chunks_video ON recording_chunks(video_id, video_start_ms)");
}

// The key over type and id holds a deletion once. The INSERT OR IGNORE in the delete triggers
// relies on it, and a repeat keeps the first deleted_at.
QString pendingSyncDeletionsSql() {
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS pending_sync_deletions ("
        "entity_type TEXT NOT NULL, "
        "cloud_id TEXT NOT NULL, "
        "deleted_at TEXT NOT NULL DEFAULT (datetime('now')), "
        "PRIMARY KEY (entity_type, cloud_id))");
}

// UNIQUE allows one queued row per user and record key, while seq follows insertion order and is
// never reused. video_id has no foreign key, so a queued change survives the deletion of its
// video.
QString pendingSyncChangesSql() {
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS pending_sync_changes ("
        "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "user_uid TEXT NOT NULL, "
        "record_key TEXT NOT NULL, "
        "record TEXT NOT NULL, "
        "video_id INTEGER, "
        "queued_at TEXT NOT NULL DEFAULT (datetime('now')), "
        "UNIQUE (user_uid, record_key))");
}

// changed_at has no default, so the writer must supply it.
QString videoSettingTimesSql() {
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS video_setting_times ("
        "video_id INTEGER NOT NULL REFERENCES videos(id) ON DELETE CASCADE, "
        "setting TEXT NOT NULL, "
        "changed_at TEXT NOT NULL, "
        "PRIMARY KEY (video_id, setting))");
}

QString pendingDeletionsSql() {
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS pending_deletions ("
        "cloud_video_id TEXT PRIMARY KEY, "
        "deleted_at TEXT NOT NULL DEFAULT (datetime('now')))");
}

// This trigger has the same name as the videos trigger in deletionTriggersSql(). With IF NOT
// EXISTS the one created first stays, so this one must be dropped before the newer one can take
// its place.
QString legacyVideosAfterDeleteTriggerSql() {
    return QStringLiteral(
        "CREATE TRIGGER IF NOT EXISTS videos_after_delete AFTER DELETE ON videos "
        "WHEN old.cloud_video_id IS NOT NULL AND old.cloud_video_id != '' "
        "BEGIN INSERT OR IGNORE INTO pending_deletions(cloud_video_id) VALUES (old.cloud_video_id); END");
}

// video_id is the whole key, so a video has at most one row here, and its state starts as
// 'syncing' rather than 'pending'.
QString mySharedVideosSql() {
    return QStringLiteral(
        "CREATE TABLE IF NOT EXISTS my_shared_videos ("
        "video_id INTEGER PRIMARY KEY, "
        "cloud_video_id TEXT NOT NULL, "
        "sync_state TEXT NOT NULL DEFAULT 'syncing', "
        "added_at TEXT NOT NULL DEFAULT (datetime('now')), "
        "updated_at TEXT NOT NULL DEFAULT (datetime('now')), "
        "FOREIGN KEY (video_id) REFERENCES videos(id) ON DELETE CASCADE)");
}

// The indexes are not unique, so they speed up lookups without preventing duplicate cloud ids. The
// indexed columns must exist before these run.
QStringList syncIndexesSql() {
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS idx_videos_cloud_id ON videos(cloud_video_id)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_videos_sync_state ON videos(sync_state)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_profiles_cloud_id ON profiles(cloud_profile_id)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_playlists_cloud_id ON playlists(cloud_playlist_id)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS idx_notes_cloud_id ON video_notes(cloud_note_id)")};
}

// A row inserted with a cloud id cancels the queued deletion of that id; otherwise the queue would
// still hold a deletion for something that exists again. Filling in a cloud id by UPDATE does not
// fire these triggers.
QStringList requeueTriggersSql() {
    // The single arg() call replaces every %3 at once, so the column name reaches both the WHEN
    // test and the DELETE.
    auto simple = [](const char* trigger, const char* table, const char* column, const char* type) {
        return QStringLiteral(
                   "CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 "
                   "WHEN new.%3 IS NOT NULL AND new.%3 != '' "
                   "BEGIN DELETE FROM pending_sync_deletions WHERE entity_type = '%4' AND cloud_id = new.%3; END")
            .arg(QLatin1String(trigger), QLatin1String(table), QLatin1String(column), QLatin1String(type));
    };
    return {simple("videos_after_insert", "videos", "cloud_video_id", "video"),
            simple("profiles_after_insert", "profiles", "cloud_profile_id", "profile"),
            simple("playlists_after_insert", "playlists", "cloud_playlist_id", "playlist"),
            simple("video_notes_after_insert", "video_notes", "cloud_note_id", "note"),
            // Both ids are looked up as the row is inserted; a missing or empty
            // one matches no queued key.
            QStringLiteral(
                "CREATE TRIGGER IF NOT EXISTS playlist_videos_after_insert AFTER INSERT ON playlist_videos "
                "BEGIN DELETE FROM pending_sync_deletions WHERE entity_type = 'membership' AND cloud_id = "
                "(SELECT pl.cloud_playlist_id || ':' || v.cloud_video_id FROM playlists pl, videos v "
                "WHERE pl.id = new.playlist_id AND v.id = new.video_id "
                "AND pl.cloud_playlist_id != '' AND v.cloud_video_id != ''); END")};
}

// Does for rows already present what the insert triggers do for new ones. A membership has no id
// of its own, so its key joins the two cloud ids: playlist "p1" and video "v7" give "p1:v7". The
// insert and delete triggers must build the key in the same way, or entries would not match.
QString clearRecreatedDeletionsSql() {
    return QStringLiteral(
        "DELETE FROM pending_sync_deletions WHERE "
        "(entity_type = 'video' AND cloud_id IN (SELECT cloud_video_id FROM videos WHERE cloud_video_id IS NOT NULL)) "
        "OR (entity_type = 'profile' AND cloud_id IN (SELECT cloud_profile_id FROM profiles WHERE cloud_profile_id IS NOT NULL)) "
        "OR (entity_type = 'playlist' AND cloud_id IN "
        "(SELECT cloud_playlist_id FROM playlists WHERE cloud_playlist_id IS NOT NULL)) "
        "OR (entity_type = 'note' AND cloud_id IN (SELECT cloud_note_id FROM video_notes WHERE cloud_note_id IS NOT NULL)) "
        "OR (entity_type = 'membership' AND cloud_id IN (SELECT pl.cloud_playlist_id || ':' || v.cloud_video_id "
        "FROM playlist_videos pv JOIN playlists pl ON pl.id = pv.playlist_id JOIN videos v ON v.id = pv.video_id "
        "WHERE pl.cloud_playlist_id != '' AND v.cloud_video_id != ''))");
}

// Rows without a cloud id queue nothing. Deletions caused by a cascade fire these triggers too.
QStringList deletionTriggersSql() {
    auto simple = [](const char* trigger, const char* table, const char* column, const char* type) {
        return QStringLiteral(
                   "CREATE TRIGGER IF NOT EXISTS %1 AFTER DELETE ON %2 "
                   "WHEN old.%3 IS NOT NULL AND old.%3 != '' "
                   "BEGIN INSERT OR IGNORE INTO pending_sync_deletions(entity_type, cloud_id) VALUES ('%4', old.%3); END")
            .arg(QLatin1String(trigger), QLatin1String(table), QLatin1String(column), QLatin1String(type));
    };
    // The membership trigger reads both cloud ids from the parent rows. When a playlist or video
    // is deleted and the cascade removes its memberships, that parent is already gone, so the join
    // finds nothing and only the parent's own deletion is queued.
    return {simple("videos_after_delete", "videos", "cloud_video_id", "video"),
            simple("profiles_after_delete", "profiles", "cloud_profile_id", "profile"),
            simple("playlists_after_delete", "playlists", "cloud_playlist_id", "playlist"),
            simple("video_notes_after_delete", "video_notes", "cloud_note_id", "note"),
            QStringLiteral(
                "CREATE TRIGGER IF NOT EXISTS playlist_videos_after_delete AFTER DELETE ON playlist_videos "
                "BEGIN INSERT OR IGNORE INTO pending_sync_deletions(entity_type, cloud_id) "
                "SELECT 'membership', pl.cloud_playlist_id || ':' || v.cloud_video_id "
                "FROM playlists pl JOIN videos v ON v.id = old.video_id "
                "WHERE pl.id = old.playlist_id "
                "AND pl.cloud_playlist_id IS NOT NULL AND pl.cloud_playlist_id != '' "
                "AND v.cloud_video_id IS NOT NULL AND v.cloud_video_id != ''; END")};
}

} // namespace schema
} // namespace tavlo::db
