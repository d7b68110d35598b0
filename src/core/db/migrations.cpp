// Creation and upgrade of the database file to the current schema.

#include "app_database.h"

namespace tavlo::db {

namespace {

// Held in 64 bits because the top byte 0xff puts the value above the signed 32-bit maximum;
// narrowed to int it would turn negative.
const qint64 kSeedProfileColor = 0xff6c63ff;
const qint64 kUncategorizedColor = 0xffb0b0b0;

// Shared by seedDefaults() and step 5 of upgradeSchema(), so a new file and an upgraded one start
// with the same profile.
ProfilesCompanion seedProfile() {
    auto p = ProfilesCompanion::insert(QStringLiteral("みんな"), kSeedProfileColor);
    p.emoji = QStringLiteral("🎵");
    return p;
}

// Written as UTF-8 text, numbers and booleans included. Only seedDefaults() reads this list: a key
// added here reaches newly created files, while upgradeSchema() inserts none of these rows.
const QList<std::pair<const char*, const char*>>& seedSettings() {
    static const QList<std::pair<const char*, const char*>> rows{
        {"ruby_mode", "kanjiWithRuby"},
        {"rest_seconds", "0"},
        {"daily_goal_seconds", "1800"},
        {"congrats_message", "お疲れさま！\n今日も頑張ってるね！"},
        {"stopwatch_pause_minutes", "5"},
        {"voice_enabled", "false"},
        {"voice_wake_word", "タブロ"},
        {"voice_wake_required", "true"},
        {"edit_locked", "true"},
        {"resume_enabled", "true"},
        {"auto_hide_mode", "minimize"},
        {"auto_hide_seconds", "3"},
        {"display_mode", "child"},
        {"recording_countdown_seconds", "5"},
        {"recording_pip_layout", "sideBySide"},
    };
    return rows;
}

// The sync columns, each added only when missing.
const QList<std::pair<const char*, QList<std::pair<const char*, const char*>>>>& syncColumns() {
    // Each type is pasted into ALTER TABLE as it stands, so it may carry a DEFAULT: existing
    // videos read 'pending' for sync_state as soon as the column is added, while columns without
    // one read NULL.
    static const QList<std::pair<const char*, QList<std::pair<const char*, const char*>>>> cols{
        {"videos",
         {{"cloud_video_id", "TEXT"}, {"sync_state", "TEXT DEFAULT 'pending'"}, {"updated_at_iso", "TEXT"},
          {"last_modified_by", "TEXT"}, {"favorite_updated_at", "TEXT"}}},
        {"profiles", {{"cloud_profile_id", "TEXT"}, {"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}, {"deleted_at", "TEXT"}}},
        {"playlists", {{"cloud_playlist_id", "TEXT"}, {"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}, {"deleted_at", "TEXT"}}},
        {"playlist_videos", {{"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}}},
        {"video_notes", {{"cloud_note_id", "TEXT"}, {"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}, {"deleted_at", "TEXT"}}},
        {"video_states", {{"default_speed", "REAL"}, {"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}}},
        {"profile_settings", {{"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}}},
        {"practice_days", {{"profile_id", "INTEGER"}, {"updated_at_iso", "TEXT"}, {"last_modified_by", "TEXT"}}},
    };
    return cols;
}

void createTable(SqlConnection& c, const TableDef& t) { c.execute(t.createSql()); }
// Has no check for an existing column and throws if there is one. upgradeSchema() uses it only on
// tables that none of its own steps create.
void addTypedColumn(SqlConnection& c, const TableDef& t, const char* column) {
    c.execute(t.addColumnSql(QString::fromLatin1(column)));
}

/// Adds the column unless PRAGMA table_info already lists it (exact name).
void addColumnIfMissing(SqlConnection& c, const QString& table, const QString& column, const QString& type) {
    const ResultSet info = c.query(QStringLiteral("PRAGMA table_info(%1)").arg(table));
    for (int r = 0; r < info.rowCount(); ++r)
        if (info.value(r, QStringLiteral("name")).toString() == column) return;
    c.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, type));
}

// An ordinary SQL error undoes just the failed statement, so the surrounding transaction can go
// on.
void ignoringErrors(SqlConnection& c, const QString& sql) {
    try {
        c.execute(sql);
    } catch (const DbError&) {
    }
}

// The profile goes in first because the playlist stores its row id.
void seedDefaults(SqlConnection& c) {
    const qint64 profileId = c.insert(seedProfile());
    auto playlist = PlaylistsCompanion::insert(profileId, QStringLiteral("未分類"), kUncategorizedColor);
    playlist.sortOrder = qint64(0);
    playlist.isUncategorized = true;
    c.insert(playlist);
    // During migrate() a transaction is already open, so this one is a savepoint; a failing row
    // rolls it back, and the rethrown error then undoes the whole creation.
    c.transaction([](SqlConnection& tx) {
        for (const auto& [key, value] : seedSettings())
            tx.insert(AppSettingsCompanion::insert(QString::fromUtf8(key), QString::fromUtf8(value)));
    });
}

// Creation passes `initial` as true and gets only the columns and indexes; an upgrade also moves
// the data of my_shared_videos into videos.
void upgradeToV10(SqlConnection& c, bool initial) {
    for (const auto& [table, columns] : syncColumns())
        for (const auto& [column, type] : columns)
            addColumnIfMissing(c, QString::fromLatin1(table), QString::fromLatin1(column), QString::fromLatin1(type));
    for (const auto& sql : schema::syncIndexesSql()) c.execute(sql);
    if (initial) return;
    // Only videos with a row in my_shared_videos are touched. If that row's sync_state is NULL,
    // COALESCE stores 'pending'; a video without a row keeps the column default.
    ignoringErrors(c, QStringLiteral(
                          "UPDATE videos SET "
                          "cloud_video_id = (SELECT m.cloud_video_id FROM my_shared_videos m WHERE m.video_id = videos.id), "
                          "sync_state = COALESCE((SELECT m.sync_state FROM my_shared_videos m WHERE m.video_id = videos.id), 'pending'), "
                          "updated_at_iso = (SELECT m.updated_at FROM my_shared_videos m WHERE m.video_id = videos.id) "
                          "WHERE id IN (SELECT video_id FROM my_shared_videos)"));
    ignoringErrors(c, QStringLiteral("DROP TABLE IF EXISTS my_shared_videos"));
}

void createRecordingChunksTable(SqlConnection& c) {
    c.execute(schema::recordingChunksSql());
    c.execute(schema::recordingChunksIndexSql());
}

// Reached only by upgrades from below version 10. Step 12 later reads pending_deletions to fill
// the newer queue.
void createPendingDeletionsTable(SqlConnection& c) {
    c.execute(schema::pendingDeletionsSql());
    c.execute(schema::legacyVideosAfterDeleteTriggerSql());
}

// Used by creation and by step 12. The old trigger is dropped before the new ones are created; IF
// EXISTS covers new files, which never had it. An upgrade from below 12 executes the requeue
// statements here and again in step 14, so they must tolerate being repeated.
void createPendingSyncDeletionsTable(SqlConnection& c) {
    c.execute(schema::pendingSyncDeletionsSql());
    c.execute(QStringLiteral("DROP TRIGGER IF EXISTS videos_after_delete"));
    for (const auto& sql : schema::deletionTriggersSql()) c.execute(sql);
    for (const auto& sql : schema::requeueTriggersSql()) c.execute(sql);
}

// Gives a new file what steps 10, 12, 15 and 16 give an old one, without the data moves. A later
// step that adds a sync table needs its counterpart here.
void createSyncMetaTables(SqlConnection& c) {
    upgradeToV10(c, true);
    createPendingSyncDeletionsTable(c);
    c.execute(schema::pendingSyncChangesSql());
    c.execute(schema::videoSettingTimesSql());
}

} // namespace

// SQLite reports 0 for a file that was never stamped, which migrate() takes as the sign to create
// the schema.
int userVersion(SqlConnection& c) { return int(c.query(QStringLiteral("PRAGMA user_version")).at(0, 0).toLongLong()); }

// The order matters: the sync columns alter tables made in the first loop, and the seed rows need
// their tables in place.
void createSchema(SqlConnection& c) {
    for (const auto* t : schema::allTables()) createTable(c, *t);
    createRecordingChunksTable(c);
    createSyncMetaTables(c);
    seedDefaults(c);
}

// Each test looks at the starting version, so all later steps run in ascending order: from 13, the
// steps for 14, 15 and 16. createTable() uses the current definition, so a later step may find its
// column already there; from 3, video_notes is created in step 4 and step 10 adds only what it
// lacks.
void upgradeSchema(SqlConnection& c, int old) {
    if (old < 2) addTypedColumn(c, schema::videos(), "content_hash");
    if (old < 3) addTypedColumn(c, schema::videos(), "is_favorite");
    if (old < 4) createTable(c, schema::videoNotes());
    if (old < 5) {
        createTable(c, schema::profiles());
        // With foreign keys on, SQLite accepts an added REFERENCES column only when its default is
        // NULL, so it starts empty and is filled below.
        c.execute(QStringLiteral("ALTER TABLE playlists ADD COLUMN profile_id INTEGER REFERENCES profiles(id) ON DELETE CASCADE"));
        const qint64 id = c.insert(seedProfile());
        // No WHERE: every existing playlist goes to the seeded profile.
        c.execute(QStringLiteral("UPDATE playlists SET profile_id = ") + QString::number(id));
    }
    if (old < 6) {
        createTable(c, schema::profileSettings());
        createTable(c, schema::surveyResponses());
        createTable(c, schema::shares());
    }
    if (old < 7) {
        addTypedColumn(c, schema::videoStates(), "metronome_enabled");
        addTypedColumn(c, schema::videoStates(), "metronome_bpm");
        addTypedColumn(c, schema::videoStates(), "metronome_offset_ms");
    }
    if (old < 8) createRecordingChunksTable(c);
    // From version 8 or below this table lives only briefly: step 10 reads it and drops it in the
    // same run.
    if (old < 9) c.execute(schema::mySharedVideosSql());
    if (old < 10) {
        upgradeToV10(c, false);
        createPendingDeletionsTable(c);
    }
    if (old < 11) addColumnIfMissing(c, QStringLiteral("videos"), QStringLiteral("title_updated_at"), QStringLiteral("TEXT"));
    if (old < 12) {
        createPendingSyncDeletionsTable(c);
        // Carries over queued deletions that have a cloud id: of 'a', NULL and '', only 'a' is
        // copied. OR IGNORE skips a row that breaks a uniqueness constraint instead of ending the
        // upgrade.
        c.execute(QStringLiteral(
            "INSERT OR IGNORE INTO pending_sync_deletions(entity_type, cloud_id, deleted_at) "
            "SELECT 'video', cloud_video_id, deleted_at FROM pending_deletions "
            "WHERE cloud_video_id IS NOT NULL AND cloud_video_id != ''"));
    }
    // SQLite adds a NOT NULL column only with a non-NULL default; existing rows read 0.
    if (old < 13)
        addColumnIfMissing(c, QStringLiteral("video_states"), QStringLiteral("rotation"), QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
    if (old < 14) {
        // Rows put back before this version kept their queued deletion.
        for (const auto& sql : schema::requeueTriggersSql()) c.execute(sql);
        // Triggers act only on later changes, so entries already queued need this single pass.
        c.execute(schema::clearRecreatedDeletionsSql());
    }
    if (old < 15) c.execute(schema::pendingSyncChangesSql());
    // Files of earlier versions know no time of a setting change: their
    // settings are sent again only by a later change.
    if (old < 16) c.execute(schema::videoSettingTimesSql());
}

void migrate(SqlConnection& c) {
    // Reading the header tells a foreign or damaged file before anything is written.
    const int version = userVersion(c);
    // Runs on every call, even when the version is current, so its time grows with the file. A
    // sound file answers one row, "ok"; otherwise the first problem goes into the error.
    const ResultSet check = c.query(QStringLiteral("PRAGMA quick_check"));
    if (check.rowCount() != 1 || check.at(0, 0).toString() != QLatin1String("ok"))
        throw DbError(QStringLiteral("database disk image is malformed (%1)").arg(check.isEmpty() ? QString() : check.at(0, 0).toString()));
    // A file written by a newer program is used as it is.
    if (version >= schema::version) return;
    // Creation or the whole upgrade, and the version stamp, in one
    // transaction: a failure leaves the file exactly as it was.
    c.transaction([version](SqlConnection& tx) {
        if (version == 0)
            createSchema(tx);
        else
            upgradeSchema(tx, version);
        tx.execute(QStringLiteral("PRAGMA user_version = %1").arg(schema::version));
    });
}

} // namespace tavlo::db
