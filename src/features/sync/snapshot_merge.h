#pragma once

// SnapshotMerge: brings one snapshot of the account's cloud library into the
// local tables. It runs on the database's worker, against its connection,
// inside the transaction that the caller opens: any error (a field of the
// wrong JSON type, two local rows with one cloud id, a practice day whose
// date parts are not integers, a database error) is thrown, and the caller's
// rollback leaves the tables as they were.
//
// A local deletion not yet sent to the service wins over the snapshot; for
// everything else the newer stamp wins (remoteStampWins), and videos are
// merged field by field. The merge sends nothing to the service; the rows it
// deletes go through the deletion triggers like any other deletion.

#include "core/db/connection.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace tavlo::sync {

/// Profile setting keys that stay on each device: never taken from the cloud
/// nor sent to it.
extern const QStringList kDeviceLocalSettingKeys;

/// Why a snapshot could not be applied (besides database errors).
class SnapshotError : public std::runtime_error {
public:
    explicit SnapshotError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

/// A number of one record outside what the program stores: that record is
/// skipped (with a log line), the rest of the snapshot applies.
class RecordOutOfRange : public std::runtime_error {
public:
    explicit RecordOutOfRange(const QString& message) : std::runtime_error(message.toStdString()) {}
};

/// The local `sync_state` for the service's `status` of a video.
QString syncStateForStatus(const QString& status);

/// A local row that took over a cloud record by name, content hash or
/// YouTube id while the snapshot also held the row's own, different cloud id
/// (two cloud records of one thing): the row keeps the smaller of the two
/// ids on every device, the other id's deletion is queued, and the row's
/// children are to be sent again under the id it kept.
struct TakeOver {
    enum class Kind { Profile, Playlist, Video };
    Kind kind = Kind::Video;
    qint64 localId = 0;
    bool operator==(const TakeOver&) const = default;
};

/// What applying a snapshot left to do once it has committed.
struct MergeResult {
    /// Rows whose twin cloud id went (see TakeOver), each once.
    QList<TakeOver> takeOvers;
    /// The keys (entity type, ":" and cloud id, as pending deletions have
    /// them) of the snapshot's profiles, playlists, videos, memberships and
    /// notes: what the account's cloud holds.
    QSet<QString> cloudKeys;
    /// Files of videos deleted in the cloud that lie in the media folder.
    QStringList filesToRemove;
    /// Cloud ids released because the service no longer has them.
    int releasedIds = 0;
};

class SnapshotMerge {
public:
    /// `pendingDeletionKeys` as AppDatabase::pendingDeletionKeys gives them;
    /// `now` the service time text written as a merged video's stamp;
    /// `mediaDir` the folder whose files a cloud deletion may remove.
    SnapshotMerge(db::SqlConnection& c, QSet<QString> pendingDeletionKeys, QString now, QString mediaDir);

    /// Local videos whose file is known not to play here: no device can
    /// upload such a file (the same content everywhere), so twin records of
    /// such a video are settled at once although neither has a file.
    void setUnplayableVideos(QSet<qint64> ids) { unplayable_ = std::move(ids); }

    /// Applies the whole snapshot, collections in their fixed order.
    MergeResult apply(const QJsonObject& snapshot);

    // The single-record operations, each throwing on a bad field.
    void upsertProfile(const QJsonObject& record);
    void upsertVideo(const QJsonObject& record);
    void upsertPlaylist(const QJsonObject& record);
    void upsertPlaylistVideo(const QJsonObject& record);
    void upsertVideoState(const QJsonObject& record);
    void upsertVideoNote(const QJsonObject& record);
    void upsertProfileSetting(const QJsonObject& record);
    void upsertPracticeDay(const QJsonObject& record);
    void deleteVideoByCloudId(const QString& cloudId);
    void deleteProfileByCloudId(const QString& cloudId);
    void deletePlaylistByCloudId(const QString& cloudId);
    void deleteNoteByCloudId(const QString& cloudId);
    void deleteMembershipByCloud(const QString& playlistCloudId, const QString& videoCloudId);
    /// Clears the cloud id (state "pending") of every local video whose cloud
    /// id was not among the snapshot's videos; answers how many.
    int releaseVanishedCloudIds();

    /// Cloud ids of the snapshot's video records seen so far.
    const QSet<QString>& seenVideoIds() const { return seen_; }

    // Cloud id to local id: none for an empty id or no such row; the first
    // (lowest id) row when several carry it.
    std::optional<qint64> profileIdFromCloud(const QString& cloudId);
    std::optional<qint64> playlistIdFromCloud(const QString& cloudId);
    std::optional<qint64> videoIdFromCloud(const QString& cloudId);

private:
    bool pending(const char* type, const QString& cloudId) const;
    std::optional<qint64> firstId(const QString& sql, const QVariantList& params);
    /// The one row of `table` whose `column` is `cloudId`; throws when two are.
    std::optional<qint64> singleByCloudId(const char* table, const char* column, const QString& cloudId);
    void loadVideoIndex();
    /// Gives the local row `localId`, found by name, hash or YouTube id for
    /// the record `recordId`, the cloud id it keeps: a twin pair in the
    /// snapshot keeps one id on every device (a video the one whose file the
    /// service has, else the smaller) and queues the other's deletion.
    /// True when the row gave up an id the snapshot does not hold: its
    /// fields are then taken from the record whatever the stamps.
    bool takeOver(TakeOver::Kind kind, qint64 localId, const QString& recordId);
    /// The video_states columns of the settings this device changed itself
    /// (those with a time of their change).
    QStringList ownSettingColumns(qint64 videoId);
    // The resolvers of records that refer to another one: a cloud id that a
    // twin take-over of this snapshot replaced still finds its row.
    std::optional<qint64> referredProfile(const QString& cloudId);
    std::optional<qint64> referredPlaylist(const QString& cloudId);
    std::optional<qint64> referredVideo(const QString& cloudId);
    void noteVideoKey(QHash<QString, qint64>& index, const QString& key, qint64 id);

    db::SqlConnection& c_;
    QSet<QString> pendingKeys_;
    QString now_;
    QString mediaDir_;
    QSet<QString> seen_;
    QStringList filesToRemove_;
    // The first video of each YouTube id and of each content hash (neither
    // column has an index), kept up to date by the merge's own writes.
    bool videoIndexLoaded_ = false;
    QHash<QString, qint64> videoByYoutubeId_;
    QHash<QString, qint64> videoByHash_;
    // The cloud ids of the snapshot's records, by kind, read before any is applied.
    QSet<QString> snapshotIds_[3];
    // Replaced twin ids to the local row that kept the other one, by kind.
    QHash<QString, qint64> replaced_[3];
    // Replaced twin ids whose cloud record is not deleted (yet): neither
    // copy of the video has its file in the cloud.
    QSet<QString> keptInCloud_;
    QSet<qint64> unplayable_;
    QHash<QString, QString> videoStatus_; // the snapshot's video id to its status
    QList<TakeOver> takeOvers_;
};

} // namespace tavlo::sync
