/*
 * Defines the typed row structs and their partial-write counterparts by handing field-list macros
 * to TAVLO_DB_RECORD and TAVLO_DB_COMPANION. A field added to a list shows up in the record, and
 * in the companion where the table has one, and its column string must name a column of the
 * matching TableDef in schema.cpp. Reads fill a record by column name, while writes collect only
 * the companion fields that are present. The order of the sections matters: the field lists and
 * the EXTRA macros must be defined before the lines that expand them. A new record also needs a
 * nullFallback() definition in records.cpp.
 */
#pragma once

// Row records (one immutable value per row) and companions (partial rows for
// writes) of the typed tables. Each table's fields are listed once, in table
// order; record_support.h derives mapping, equality, hash, text and JSON forms
// and column maps from that list.

#include "record_support.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlo::db {

using OptText = std::optional<QString>;
using OptInt = std::optional<qint64>;
using OptReal = std::optional<double>;
using OptDateTime = std::optional<QDateTime>;

// The C++ type of an entry decides how NULL is read: emoji is a plain QString, so a NULL there
// throws DbError, while cloudProfileId is optional and accepts it. The member name is also the
// JSON key and the label in toString(), so renaming sortOrder changes that output even though the
// column stays sort_order. Entries stand without commas because each macro applied to them brings
// its own punctuation.
#define TAVLO_PROFILE_FIELDS(X)                                                                             \
    X(qint64, id, "id") X(QString, name, "name") X(qint64, color, "color") X(QString, emoji, "emoji")       \
    X(qint64, sortOrder, "sort_order") X(QDateTime, createdAt, "created_at")                               \
    X(OptText, cloudProfileId, "cloud_profile_id") X(OptText, updatedAtIso, "updated_at_iso")              \
    X(OptText, lastModifiedBy, "last_modified_by")

// createdAt and updatedAt convert between QDateTime and integer Unix seconds, whereas updatedAtIso
// is a TEXT column kept as a string. The two bool members are INTEGER columns; reading a row
// directly treats a nonzero number as true.
#define TAVLO_PLAYLIST_FIELDS(X)                                                                            \
    X(qint64, id, "id") X(qint64, profileId, "profile_id") X(QString, name, "name") X(qint64, color, "color") \
    X(qint64, sortOrder, "sort_order") X(bool, isUncategorized, "is_uncategorized")                         \
    X(bool, loopChecked, "loop_checked") X(QDateTime, createdAt, "created_at")                             \
    X(QDateTime, updatedAt, "updated_at") X(OptText, cloudPlaylistId, "cloud_playlist_id")                 \
    X(OptText, updatedAtIso, "updated_at_iso") X(OptText, lastModifiedBy, "last_modified_by")

// syncState is a plain QString although a NULL can turn up in its column: Video::nullFallback()
// then supplies "pending". Making it optional would bypass that fallback, because optional fields
// never ask for one.
#define TAVLO_VIDEO_FIELDS(X)                                                                               \
    X(qint64, id, "id") X(QString, title, "title") X(QString, kind, "kind") X(OptText, filePath, "file_path") \
    X(OptText, youtubeId, "youtube_id") X(OptText, thumbnailPath, "thumbnail_path")                        \
    X(OptInt, durationMs, "duration_ms") X(OptText, contentHash, "content_hash")                           \
    X(bool, isFavorite, "is_favorite") X(QDateTime, createdAt, "created_at")                               \
    X(QDateTime, updatedAt, "updated_at") X(OptText, cloudVideoId, "cloud_video_id")                       \
    X(QString, syncState, "sync_state") X(OptText, updatedAtIso, "updated_at_iso")                         \
    X(OptText, lastModifiedBy, "last_modified_by") X(OptText, favoriteUpdatedAt, "favorite_updated_at")    \
    X(OptText, titleUpdatedAt, "title_updated_at")

// The row has no id of its own; playlistId and videoId together form the key. Equality covers
// sortOrder too, so the same pair at positions 0 and 1 compares unequal.
#define TAVLO_PLAYLIST_VIDEO_FIELDS(X)                                                                      \
    X(qint64, playlistId, "playlist_id") X(qint64, videoId, "video_id") X(qint64, sortOrder, "sort_order")

// A default-constructed record holds zeros, not the column defaults: lastSpeed starts at 0.0 and
// metronomeBpm at 0, while the table would fill in 1.0 and 120. Those defaults apply only when a
// row is inserted without the column.
#define TAVLO_VIDEO_STATE_FIELDS(X)                                                                         \
    X(qint64, videoId, "video_id") X(bool, mirrored, "mirrored") X(qint64, rotation, "rotation")            \
    X(double, lastSpeed, "last_speed") X(qint64, lastPositionMs, "last_position_ms")                       \
    X(OptInt, abStartMs, "ab_start_ms") X(OptInt, abEndMs, "ab_end_ms")                                    \
    X(bool, metronomeEnabled, "metronome_enabled") X(qint64, metronomeBpm, "metronome_bpm")                \
    X(qint64, metronomeOffsetMs, "metronome_offset_ms") X(OptReal, defaultSpeed, "default_speed")          \
    X(OptText, updatedAtIso, "updated_at_iso") X(OptText, lastModifiedBy, "last_modified_by")

// Bookmarks, like shares, have a record but no companion below, so toColumns() is not available
// for them.
#define TAVLO_BOOKMARK_FIELDS(X)                                                                            \
    X(qint64, id, "id") X(QString, title, "title") X(QString, url, "url") X(qint64, sortOrder, "sort_order") \
    X(QDateTime, createdAt, "created_at")

// The date is an integer column of Unix seconds, read back in local time. Record equality also
// compares the time spec, so a UTC value for the same instant does not equal the one read from the
// table.
#define TAVLO_PRACTICE_DAY_FIELDS(X)                                                                        \
    X(QDateTime, date, "date") X(qint64, totalSeconds, "total_seconds") X(bool, goalReached, "goal_reached")

// key identifies the row, and value is plain text, so numbers or flags kept here need converting
// by the caller.
#define TAVLO_APP_SETTING_FIELDS(X) X(QString, key, "key") X(QString, value, "value")

// VideoNotesCompanion::insert() asks only for videoId and body; positionMs stays absent and the
// column default 0 applies unless it is set.
#define TAVLO_VIDEO_NOTE_FIELDS(X)                                                                          \
    X(qint64, id, "id") X(qint64, videoId, "video_id") X(qint64, positionMs, "position_ms")                 \
    X(QString, body, "body") X(QDateTime, createdAt, "created_at") X(OptText, cloudNoteId, "cloud_note_id") \
    X(OptText, updatedAtIso, "updated_at_iso") X(OptText, lastModifiedBy, "last_modified_by")

// A setting is identified by profileId and key together, so two profiles can each hold their own
// value for the same key.
#define TAVLO_PROFILE_SETTING_FIELDS(X)                                                                     \
    X(qint64, profileId, "profile_id") X(QString, key, "key") X(QString, value, "value")                    \
    X(QString, scope, "scope") X(OptText, updatedAtIso, "updated_at_iso")                                  \
    X(OptText, lastModifiedBy, "last_modified_by")

// answeredAt may stay absent on insert, in which case the table stores the current time.
#define TAVLO_SURVEY_RESPONSE_FIELDS(X)                                                                     \
    X(qint64, id, "id") X(qint64, profileId, "profile_id") X(QString, answer, "answer")                     \
    X(QDateTime, answeredAt, "answered_at")

// revokedAt is an optional date-time, so a NULL column reads as no value instead of failing like
// createdAt would.
#define TAVLO_SHARE_FIELDS(X)                                                                               \
    X(qint64, id, "id") X(qint64, profileId, "profile_id") X(QString, token, "token")                       \
    X(OptText, passphraseHash, "passphrase_hash") X(qint64, deviceLimit, "device_limit")                   \
    X(QDateTime, createdAt, "created_at") X(OptDateTime, revokedAt, "revoked_at")

// Record-specific members.
#define TAVLO_DB_RECORD_EXTRA_Profile
#define TAVLO_DB_RECORD_EXTRA_Playlist
// Returns a full copy in which only isFavorite differs. The times, including updatedAt and
// favoriteUpdatedAt, are copied as they are, so a caller that needs them to reflect the change
// must set them itself.
#define TAVLO_DB_RECORD_EXTRA_Video Video copyWith(bool isFavorite) const;
#define TAVLO_DB_RECORD_EXTRA_PlaylistVideo
#define TAVLO_DB_RECORD_EXTRA_VideoState
#define TAVLO_DB_RECORD_EXTRA_Bookmark
#define TAVLO_DB_RECORD_EXTRA_PracticeDay
#define TAVLO_DB_RECORD_EXTRA_AppSetting
#define TAVLO_DB_RECORD_EXTRA_VideoNote
#define TAVLO_DB_RECORD_EXTRA_ProfileSetting
#define TAVLO_DB_RECORD_EXTRA_SurveyResponse
#define TAVLO_DB_RECORD_EXTRA_Share

// The first argument names the struct, appears in toString() and is pasted onto
// TAVLO_DB_RECORD_EXTRA_, so each record needs that macro even when it is empty. The second is the
// function in the schema namespace that returns the table definition. Passing the wrong one still
// compiles if the function exists, but table() would then describe another table.
TAVLO_DB_RECORD(Profile, profiles, TAVLO_PROFILE_FIELDS)
TAVLO_DB_RECORD(Playlist, playlists, TAVLO_PLAYLIST_FIELDS)
TAVLO_DB_RECORD(Video, videos, TAVLO_VIDEO_FIELDS)
TAVLO_DB_RECORD(PlaylistVideo, playlistVideos, TAVLO_PLAYLIST_VIDEO_FIELDS)
TAVLO_DB_RECORD(VideoState, videoStates, TAVLO_VIDEO_STATE_FIELDS)
TAVLO_DB_RECORD(Bookmark, bookmarks, TAVLO_BOOKMARK_FIELDS)
TAVLO_DB_RECORD(PracticeDay, practiceDays, TAVLO_PRACTICE_DAY_FIELDS)
TAVLO_DB_RECORD(AppSetting, appSettings, TAVLO_APP_SETTING_FIELDS)
TAVLO_DB_RECORD(VideoNote, videoNotes, TAVLO_VIDEO_NOTE_FIELDS)
TAVLO_DB_RECORD(ProfileSetting, profileSettings, TAVLO_PROFILE_SETTING_FIELDS)
TAVLO_DB_RECORD(SurveyResponse, surveyResponses, TAVLO_SURVEY_RESPONSE_FIELDS)
TAVLO_DB_RECORD(Share, shares, TAVLO_SHARE_FIELDS)

// Insert forms: the required fields become present, every other field stays
// absent until set.
#define TAVLO_DB_COMPANION_EXTRA_ProfilesCompanion                                                          \
    static ProfilesCompanion insert(const QString& name, qint64 color) {                                    \
        ProfilesCompanion c; c.name = name; c.color = color; return c;                                      \
    }
#define TAVLO_DB_COMPANION_EXTRA_PlaylistsCompanion                                                         \
    static PlaylistsCompanion insert(qint64 profileId, const QString& name, qint64 color) {                 \
        PlaylistsCompanion c; c.profileId = profileId; c.name = name; c.color = color; return c;            \
    }
#define TAVLO_DB_COMPANION_EXTRA_VideosCompanion                                                            \
    static VideosCompanion insert(const QString& title, const QString& kind) {                              \
        VideosCompanion c; c.title = title; c.kind = kind; return c;                                        \
    }
#define TAVLO_DB_COMPANION_EXTRA_PlaylistVideosCompanion                                                    \
    static PlaylistVideosCompanion insert(qint64 playlistId, qint64 videoId) {                              \
        PlaylistVideosCompanion c; c.playlistId = playlistId; c.videoId = videoId; return c;                \
    }
#define TAVLO_DB_COMPANION_EXTRA_VideoStatesCompanion                                                       \
    static VideoStatesCompanion insert() { return {}; }
#define TAVLO_DB_COMPANION_EXTRA_PracticeDaysCompanion
#define TAVLO_DB_COMPANION_EXTRA_AppSettingsCompanion                                                       \
    static AppSettingsCompanion insert(const QString& key, const QString& value) {                          \
        AppSettingsCompanion c; c.key = key; c.value = value; return c;                                     \
    }
#define TAVLO_DB_COMPANION_EXTRA_VideoNotesCompanion                                                        \
    static VideoNotesCompanion insert(qint64 videoId, const QString& body) {                                \
        VideoNotesCompanion c; c.videoId = videoId; c.body = body; return c;                                \
    }
#define TAVLO_DB_COMPANION_EXTRA_ProfileSettingsCompanion                                                   \
    static ProfileSettingsCompanion insert(qint64 profileId, const QString& key, const QString& value) {    \
        ProfileSettingsCompanion c; c.profileId = profileId; c.key = key; c.value = value; return c;        \
    }
#define TAVLO_DB_COMPANION_EXTRA_SurveyResponsesCompanion                                                   \
    static SurveyResponsesCompanion insert(qint64 profileId, const QString& answer) {                       \
        SurveyResponsesCompanion c; c.profileId = profileId; c.answer = answer; return c;                   \
    }

TAVLO_DB_COMPANION(ProfilesCompanion, Profile, TAVLO_PROFILE_FIELDS, TAVLO_DB_NO_EXTRA)
TAVLO_DB_COMPANION(PlaylistsCompanion, Playlist, TAVLO_PLAYLIST_FIELDS, TAVLO_DB_NO_EXTRA)
TAVLO_DB_COMPANION(VideosCompanion, Video, TAVLO_VIDEO_FIELDS, TAVLO_DB_NO_EXTRA)
TAVLO_DB_COMPANION(PlaylistVideosCompanion, PlaylistVideo, TAVLO_PLAYLIST_VIDEO_FIELDS, TAVLO_DB_ROWID)
TAVLO_DB_COMPANION(VideoStatesCompanion, VideoState, TAVLO_VIDEO_STATE_FIELDS, TAVLO_DB_NO_EXTRA)
TAVLO_DB_COMPANION(PracticeDaysCompanion, PracticeDay, TAVLO_PRACTICE_DAY_FIELDS, TAVLO_DB_ROWID)
TAVLO_DB_COMPANION(AppSettingsCompanion, AppSetting, TAVLO_APP_SETTING_FIELDS, TAVLO_DB_ROWID)
TAVLO_DB_COMPANION(VideoNotesCompanion, VideoNote, TAVLO_VIDEO_NOTE_FIELDS, TAVLO_DB_NO_EXTRA)
TAVLO_DB_COMPANION(ProfileSettingsCompanion, ProfileSetting, TAVLO_PROFILE_SETTING_FIELDS, TAVLO_DB_ROWID)
TAVLO_DB_COMPANION(SurveyResponsesCompanion, SurveyResponse, TAVLO_SURVEY_RESPONSE_FIELDS, TAVLO_DB_NO_EXTRA)

} // namespace tavlo::db

// Records hold only integers, booleans, doubles, QString, QDateTime and
// std::optional of those, none of which points into itself: lists of records
// may grow by reallocating their storage instead of moving every record.
Q_DECLARE_TYPEINFO(tavlo::db::Profile, Q_RELOCATABLE_TYPE);
// These declarations stay outside the namespace because the macro specialises a Qt template, and
// they must come before anything instantiates a QList of the record.
Q_DECLARE_TYPEINFO(tavlo::db::Playlist, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::Video, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::PlaylistVideo, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::VideoState, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::Bookmark, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::PracticeDay, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::AppSetting, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::VideoNote, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::ProfileSetting, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tavlo::db::SurveyResponse, Q_RELOCATABLE_TYPE);
// A new record type needs its own line here. The companions have none, so lists of them get Qt's
// default handling.
Q_DECLARE_TYPEINFO(tavlo::db::Share, Q_RELOCATABLE_TYPE);
