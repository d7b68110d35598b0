#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace tavlo::db {

/// One column of a typed table as of schema version 13.
struct ColumnDef {
    QString name;        // SQL column name
    QString sqlType;     // INTEGER, TEXT or REAL
    bool nullable = false;
    QString defaultSql;  // written after DEFAULT; empty when the column has none
    QString constraint;  // PRIMARY KEY AUTOINCREMENT, REFERENCES ..., CHECK (...)
    bool required = false; // an insert through the typed layer must give it
    bool autoIncrement = false;

    /// The full definition: "name" TYPE NULL|NOT NULL [DEFAULT x] [constraint]
    QString definition() const;
};

/// A typed table: its columns in table order and its primary key.
struct TableDef {
    QString name;
    QList<ColumnDef> columns;
    QStringList primaryKey;

    const ColumnDef* column(const QString& name) const;
    QString createSql() const;
    QString addColumnSql(const QString& column) const;
};

namespace schema {
inline constexpr int version = 16;

const TableDef& profiles();
const TableDef& playlists();
const TableDef& videos();
const TableDef& playlistVideos();
const TableDef& videoStates();
const TableDef& bookmarks();
const TableDef& practiceDays();
const TableDef& appSettings();
const TableDef& videoNotes();
const TableDef& profileSettings();
const TableDef& surveyResponses();
const TableDef& shares();

/// The twelve typed tables in creation order.
const QList<const TableDef*>& allTables();
const TableDef* table(const QString& name);

/// The tables that `notifySyncTablesChanged` marks, in order.
const QStringList& syncTables();

// Raw-SQL tables, triggers and indexes.
QString recordingChunksSql();
QString recordingChunksIndexSql();
QString pendingSyncDeletionsSql();
/// Change records that wait for the service to accept them, one per
/// account and record key (the newest kept), sent oldest first.
QString pendingSyncChangesSql();
/// When this device last changed each player setting of a video itself
/// (one row a video and setting), so that sending a setting again never
/// claims a later time than the change it carries.
QString videoSettingTimesSql();
QString pendingDeletionsSql();
QString legacyVideosAfterDeleteTriggerSql();
QString mySharedVideosSql();
QStringList syncIndexesSql();
QStringList deletionTriggersSql();
/// After-insert triggers: a row whose key waits in pending_sync_deletions
/// takes that queue row out again, so a re-created row is not deleted in
/// the cloud by the next flush.
QStringList requeueTriggersSql();
/// Removes the queued deletions whose rows exist again (files written before
/// the after-insert triggers).
QString clearRecreatedDeletionsSql();
} // namespace schema

} // namespace tavlo::db
