/*
 * Merges one cloud snapshot into the local database. apply() type-checks the lists, notes which
 * cloud ids they hold, writes parents before the rows that refer to them, then applies deletions
 * and releases video ids the service no longer lists. A record finds its row by cloud id or by a
 * natural key such as a name, YouTube id or content hash. When a row already has another id,
 * takeOver() picks the one to keep and remembers the other, so references under either still
 * resolve. These memories are members filled along the way, so the order of the steps matters.
 */
#include "snapshot_merge.h"

#include <QDebug>

#include "core/media/media_paths.h"
#include "features/library/youtube/youtube_link.h"
#include "time_text.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonValue>

#include <cmath>

namespace tavlo::sync {

// upsertProfileSetting() ignores records with these keys, so a value from another device does not
// change how this one behaves.
const QStringList kDeviceLocalSettingKeys{QStringLiteral("is_adult_mode"),
                                          QStringLiteral("kiosk_mode"),
                                          QStringLiteral("edit_locked"),
                                          QStringLiteral("voice_enabled"),
                                          QStringLiteral("voice_locale"),
                                          QStringLiteral("pip_layout_mode"),
                                          QStringLiteral("pip_playback_mirror_enabled")};

// Turns the service's status into the local upload state. A failed or unfinished upload becomes
// "pending" again, while a status not known here counts as work in progress at the service and
// becomes "syncing".
QString syncStateForStatus(const QString& status) {
    if (status == QLatin1String("ready")) return QStringLiteral("synced");
    if (status == QLatin1String("meta_only")) return QStringLiteral("meta_only");
    if (status == QLatin1String("uploading") || status == QLatin1String("failed")) return QStringLiteral("pending");
    return QStringLiteral("syncing"); // "encoding" and anything else
}

namespace {

// Gives the words used in error messages. The default covers both null and undefined, though the
// callers have dealt with those two before they ask.
const char* typeName(QJsonValue::Type t) {
    switch (t) {
    case QJsonValue::Bool:
        return "a bool";
    case QJsonValue::Double:
        return "a number";
    case QJsonValue::String:
        return "a text";
    case QJsonValue::Array:
        return "a list";
    case QJsonValue::Object:
        return "an object";
    default:
        return "null";
    }
}

// What the program stores of a snapshot's numbers: colours are ARGB words,
// orders, times and positions non-negative 32-bit numbers (the UI's ints),
// metronome and speed within the player's own bounds, a day's practice
// within the day.
constexpr qint64 kMaxColor = 0xFFFFFFFFLL;
constexpr qint64 kMaxOrder = 2147483647LL;
constexpr qint64 kMaxMs = 2147483647LL;
constexpr qint64 kMinBpm = 40;
constexpr qint64 kMaxBpm = 240;
// 2^30 ms is about 12.4 days, and the same bound is used in both directions. It fits a signed
// 32-bit number with room to spare.
constexpr qint64 kMaxOffsetMs = qint64(1) << 30;
constexpr double kMinSpeed = 0.2;
constexpr double kMaxSpeed = 2.0;
constexpr qint64 kSecondsPerDay = 86'400;

/// Reads the fields of one record: a missing or null field gives its
/// default, a field of another JSON type than asked for throws.
class Fields {
public:
    // Keeps a reference to the object and the bare pointer to the name, so both must outlive the
    // reader. The name is the prefix of error messages, as in "videos.durationMs is a text, not a
    // number".
    Fields(const QJsonObject& o, const char* what) : o_(o), what_(what) {}

    // True for a key that is present with null as well, which the reading methods cannot tell from
    // a missing one. upsertVideoState() needs the difference for the rotation.
    bool has(const char* key) const { return o_.contains(QLatin1String(key)); }

    // An empty text is returned as a value, not as none. That is why text() uses its fallback for
    // a missing or null field but passes an empty name through unchanged.
    std::optional<QString> optText(const char* key) const {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isString()) wrong(key, "a text", v);
        return v.toString();
    }
    QString text(const char* key, const QString& fallback = {}) const { return optText(key).value_or(fallback); }

    std::optional<qint64> optInteger(const char* key) const {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isDouble()) wrong(key, "a number", v);
        const double d = std::trunc(v.toDouble());
        // Beyond 2^63 a number has no integer form here.
        if (!(std::fabs(d) < 9.2e18))
            throw SnapshotError(QStringLiteral("%1.%2 is out of range").arg(QLatin1String(what_), QLatin1String(key)));
        return qint64(d);
    }
    qint64 integer(const char* key, qint64 fallback) const { return optInteger(key).value_or(fallback); }

    /// An integer within [lo, hi], checked before it is converted; one
    /// outside skips the record (RecordOutOfRange).
    std::optional<qint64> optRanged(const char* key, qint64 lo, qint64 hi) const {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isDouble()) wrong(key, "a number", v);
        const double d = v.toDouble();
        // The bounds are compared before the fraction is cut off: with a top of 240, 240.5 is
        // refused, while 120.9 is accepted and becomes 120. Checking first also matters for the
        // language, as converting a double that does not fit into qint64 is undefined.
        if (!std::isfinite(d) || d < double(lo) || d > double(hi)) outOfRange(key, v);
        return qint64(std::trunc(d));
    }
    // The fallback is returned without a range check, so a caller must pass one that lies within
    // its own bounds, such as 120 for a tempo between 40 and 240.
    qint64 ranged(const char* key, qint64 fallback, qint64 lo, qint64 hi) const {
        return optRanged(key, lo, hi).value_or(fallback);
    }
    // The type check is done by optReal(), so a wrong type still throws SnapshotError and only a
    // number outside the bounds leads to RecordOutOfRange.
    std::optional<double> optRealRanged(const char* key, double lo, double hi) const {
        const std::optional<double> d = optReal(key);
        if (d && (!std::isfinite(*d) || *d < lo || *d > hi)) outOfRange(key, value(key));
        return d;
    }

    std::optional<double> optReal(const char* key) const {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        if (!v.isDouble()) wrong(key, "a number", v);
        return v.toDouble();
    }

    // Numbers are not accepted as truth values: a 0 or 1 in the record throws instead of being
    // converted.
    bool boolean(const char* key, bool fallback) const {
        const QJsonValue v = value(key);
        if (v.isUndefined() || v.isNull()) return fallback;
        if (!v.isBool()) wrong(key, "a bool", v);
        return v.toBool();
    }

private:
    QJsonValue value(const char* key) const { return o_.value(QLatin1String(key)); }
    // Throws the exception that apply() catches for each record, so one odd number costs that
    // record and not the snapshot. Seventeen significant digits are enough to show a double
    // exactly as it was read.
    [[noreturn]] void outOfRange(const char* key, const QJsonValue& v) const {
        throw RecordOutOfRange(QStringLiteral("%1.%2 = %3 is out of range")
                                   .arg(QLatin1String(what_), QLatin1String(key))
                                   .arg(v.toDouble(), 0, 'g', 17));
    }
    // Throws SnapshotError, which the loop in apply() does not catch: a field of the wrong type
    // ends the whole merge, unlike a number out of range.
    [[noreturn]] void wrong(const char* key, const char* expected, const QJsonValue& v) const {
        throw SnapshotError(
            QStringLiteral("%1.%2 is %3, not %4")
                .arg(QLatin1String(what_), QLatin1String(key), QLatin1String(typeName(v.type())), QLatin1String(expected)));
    }

    const QJsonObject& o_;
    const char* what_;
};

/// A top-level (or deletions) list: missing or null is empty, anything but a
/// list throws.
QJsonArray listAt(const QJsonObject& o, const char* key, const char* where) {
    // The text in where goes before the key in the message, so a list inside the deletions object
    // is reported as "deletions.videos". The elements themselves are not checked here.
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isArray())
        throw SnapshotError(QStringLiteral("%1%2 is %3, not a list")
                                .arg(QLatin1String(where), QLatin1String(key), QLatin1String(typeName(v.type()))));
    return v.toArray();
}

// An empty QVariant is bound as SQL NULL, so "no value" does not turn into 0 in the table.
QVariant nullable(const std::optional<qint64>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}
QVariant nullable(const std::optional<double>& v) {
    return v ? QVariant(*v) : QVariant();
}
// Stores an empty text as NULL. Videos without a YouTube id or hash thus have no key at all
// instead of sharing an empty one.
QVariant nullableText(const QString& v) {
    return v.isEmpty() ? QVariant() : QVariant(v);
}
// Keeps NULL apart from an empty text, so that the stamp comparison is told when a row has no
// stamp.
std::optional<QString> optString(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

/// The calendar day of year, month and day parts, a month or day out of
/// range rolling over (month 13 is January of the next year, 30 February is
/// in March); none when the result is outside the years 1970 to 9999.
std::optional<QDate> rolledDate(qint64 year, qint64 month, qint64 day) {
    // Parts this large cannot roll into the years kept, and would overflow.
    constexpr qint64 limit = 100'000'000;
    if (std::llabs(year) > limit || std::llabs(month) > limit || std::llabs(day) > limit) return std::nullopt;
    // Counts months from year 0 with January as 0, so that rolling over is plain arithmetic. 2023
    // and month 13 give 24288, which is year 2024 and month 1; 2024 and month 0 give 24287, which
    // is year 2023 and month 12.
    const qint64 months = year * 12 + (month - 1);
    // Division in C++ rounds towards zero, so negative counts are rounded down by hand. For -1
    // this gives year -1 and month 12; plain division would give year 0 and month 0.
    const qint64 y = months >= 0 ? months / 12 : -((-months + 11) / 12);
    const qint64 m = months - y * 12 + 1;
    const QDate first(int(y), int(m), 1);
    if (!first.isValid()) return std::nullopt;
    // Starting from the first of the month lets the day roll over too: 30 February 2023 is 1
    // February plus 29 days, which is 2 March. Day 0 is the last day of the month before.
    const QDate date = first.addDays(day - 1);
    if (!date.isValid() || date.year() < 1970 || date.year() > 9999) return std::nullopt;
    return date;
}

} // namespace

// The pending keys are the set handed in at the start. Deletions that takeOver() queues during the
// merge go to the table only, so pending() does not see them.
SnapshotMerge::SnapshotMerge(db::SqlConnection& c, QSet<QString> pendingDeletionKeys, QString now, QString mediaDir)
    : c_(c), pendingKeys_(std::move(pendingDeletionKeys)), now_(std::move(now)), mediaDir_(std::move(mediaDir)) {}

// Keys have the form "video:abc". For memberships the id part is itself the playlist id, a colon
// and the video id, so the callers must build it in that order.
bool SnapshotMerge::pending(const char* type, const QString& cloudId) const {
    return pendingKeys_.contains(QLatin1String(type) + QLatin1Char(':') + cloudId);
}

// Reads the first column of the first row. The queries passed in order by id, so when several rows
// match, the oldest id is the one chosen each time.
std::optional<qint64> SnapshotMerge::firstId(const QString& sql, const QVariantList& params) {
    const db::ResultSet rs = c_.query(sql, params);
    if (rs.isEmpty()) return std::nullopt;
    return rs.at(0, 0).toLongLong();
}

// Asks for two rows because a second one is enough to show a duplicate. It throws then, since
// writing to either row would be a guess, and that ends the merge. Table and column names cannot
// be bound as parameters, so they are put into the text and must be fixed names from the code.
std::optional<qint64> SnapshotMerge::singleByCloudId(const char* table, const char* column, const QString& cloudId) {
    const db::ResultSet rs = c_.query(
        QStringLiteral("SELECT id FROM %1 WHERE %2 = ? ORDER BY id LIMIT 2").arg(QLatin1String(table), QLatin1String(column)),
        {cloudId});
    if (rs.rowCount() > 1)
        throw SnapshotError(QStringLiteral("two local rows of %1 have the cloud id %2").arg(QLatin1String(table), cloudId));
    if (rs.isEmpty()) return std::nullopt;
    return rs.at(0, 0).toLongLong();
}

// The check for an empty id keeps a record without a reference from matching a row whose cloud id
// is stored as an empty text. Unlike singleByCloudId(), duplicates do not throw here: the lowest
// row id wins.
std::optional<qint64> SnapshotMerge::profileIdFromCloud(const QString& cloudId) {
    if (cloudId.isEmpty()) return std::nullopt;
    return firstId(QStringLiteral("SELECT id FROM profiles WHERE cloud_profile_id = ? ORDER BY id LIMIT 1"), {cloudId});
}

std::optional<qint64> SnapshotMerge::playlistIdFromCloud(const QString& cloudId) {
    if (cloudId.isEmpty()) return std::nullopt;
    return firstId(QStringLiteral("SELECT id FROM playlists WHERE cloud_playlist_id = ? ORDER BY id LIMIT 1"), {cloudId});
}

std::optional<qint64> SnapshotMerge::videoIdFromCloud(const QString& cloudId) {
    if (cloudId.isEmpty()) return std::nullopt;
    return firstId(QStringLiteral("SELECT id FROM videos WHERE cloud_video_id = ? ORDER BY id LIMIT 1"), {cloudId});
}

namespace {
struct KindColumns {
    const char* table;
    const char* column;
    const char* type;
};
// Gives the table, its cloud id column and the name used for the entity in pending_sync_deletions.
// That name must match the prefixes used by pending() and by the cloud keys in apply().
KindColumns columnsOf(TakeOver::Kind kind) {
    switch (kind) {
    case TakeOver::Kind::Profile:
        return {"profiles", "cloud_profile_id", "profile"};
    case TakeOver::Kind::Playlist:
        return {"playlists", "cloud_playlist_id", "playlist"};
    case TakeOver::Kind::Video:
        break;
    }
    return {"videos", "cloud_video_id", "video"};
}
} // namespace

// Gives a local row, found by a natural key, the cloud id of a record. It returns true only when
// the row had an id that this snapshot does not hold; the caller then takes the record's values
// without comparing stamps. In the other cases the row's own stamp still counts.
bool SnapshotMerge::takeOver(TakeOver::Kind kind, qint64 localId, const QString& recordId) {
    const KindColumns k = columnsOf(kind);
    const db::ResultSet rs =
        c_.query(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(QLatin1String(k.column), QLatin1String(k.table)), {localId});
    const QString current = rs.isEmpty() ? QString() : rs.at(0, 0).toString();
    if (current == recordId) return false;
    auto setId = [&](const QString& id) {
        c_.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(QLatin1String(k.table), QLatin1String(k.column)),
                   {id, localId});
    };
    // An id the account's cloud does not hold (none yet, or one of another
    // account) is simply replaced.
    if (current.isEmpty() || !snapshotIds_[int(kind)].contains(current)) {
        // Runs before the deletions are queued below, which is why those use the saved old id and
        // not the column.
        setId(recordId);
        // A video's memberships, notes and settings were sent under the id
        // that is gone (a twin deleted, an id an upload replaced): they go
        // again under the one it takes.
        // Those under the gone id are deleted (a service need not drop
        // them with their video).
        if (kind == TakeOver::Kind::Video && !current.isEmpty()) {
            const TakeOver t{kind, localId};
            if (!takeOvers_.contains(t)) takeOvers_.append(t);
            // Each membership is named by both cloud ids: a video that had "v3" in playlist "p9"
            // queues "p9:v3". Playlists without a cloud id are left out, as no such name can be
            // built for them. OR IGNORE leaves an entry that is already queued as it is.
            c_.execute(QStringLiteral("INSERT OR IGNORE INTO pending_sync_deletions (entity_type, cloud_id) "
                                      "SELECT 'membership', p.cloud_playlist_id || ':' || ? FROM playlist_videos pv "
                                      "JOIN playlists p ON p.id = pv.playlist_id WHERE pv.video_id = ? "
                                      "AND p.cloud_playlist_id IS NOT NULL AND p.cloud_playlist_id <> ''"),
                       {current, localId});
        }
        // A stamp the row got under another account's id says nothing
        // about this account's record: the record's values are taken.
        return !current.isEmpty();
    }
    // Two cloud records of one row: every device keeps the smaller id, and
    // the other one is deleted in the cloud once its children have been
    // sent again under the kept one.
    // A video keeps the id whose file the service has, when only one has it.
    auto withFile = [this, kind](const QString& id) {
        // Tells whether the service has, or is working on, the file of a video. Any status other
        // than the three named counts, so "encoding" does as well as "ready". Profiles and
        // playlists have no file, so for them the answer is false and the smaller id decides.
        if (kind != TakeOver::Kind::Video) return false;
        const QString status = videoStatus_.value(id);
        return status != QLatin1String("meta_only") && status != QLatin1String("uploading") &&
               status != QLatin1String("failed");
    };
    // If "b7" is ready and "a2" is still uploading, "b7" stays. If both are ready, or neither has
    // a file, "a2" stays as the smaller text. The comparison does not depend on locale or on which
    // record came first, so devices that see the same snapshot agree.
    const QString kept = withFile(current) != withFile(recordId) ? (withFile(current) ? current : recordId)
                                                                  : std::min(current, recordId);
    const QString gone = kept == current ? recordId : current;
    if (kept != current) setId(kept);
    // Remembers the row under the id it does not keep. The playlists, memberships, states, notes
    // and settings read later may still name that id, and the referred methods find the row
    // through this map.
    replaced_[int(kind)].insert(gone, localId);
    // While neither copy's file is in the cloud, an upload may still bring
    // the file under either id (a service gives an upload whatever id it
    // likes): a copy deleted now could be the one that gets the file, while
    // another device, seeing it with its file, deletes the other. Both
    // records stay until one has its file (or the file is known not to
    // play, so none will come); the row and its children go under the
    // smaller id meanwhile.
    if (kind == TakeOver::Kind::Video && !withFile(current) && !withFile(recordId) && !unplayable_.contains(localId)) {
        keptInCloud_.insert(gone);
    } else {
        // An earlier record in the same merge may have put this id among those to be kept; once it
        // is queued for deletion it must not be in both places.
        keptInCloud_.remove(gone);
        c_.execute(QStringLiteral("INSERT OR IGNORE INTO pending_sync_deletions (entity_type, cloud_id) VALUES (?, ?)"),
                   {QLatin1String(k.type), gone});
    }
    const TakeOver t{kind, localId};
    // A row can take over more than one record in a merge, but it is reported once.
    // upsertVideoState() also looks in this list to protect the device's own changes.
    if (!takeOvers_.contains(t)) takeOvers_.append(t);
    return false;
}

// Looks for a row that has the id now and then for one that gave it up in this merge. Records that
// refer to a parent use this lookup, while the deletion methods use the plain one, so deleting a
// replaced id does not remove the row that lives on under the kept id.
std::optional<qint64> SnapshotMerge::referredProfile(const QString& cloudId) {
    if (auto id = profileIdFromCloud(cloudId)) return id;
    const auto& m = replaced_[int(TakeOver::Kind::Profile)];
    if (const auto it = m.constFind(cloudId); it != m.cend()) return *it;
    return std::nullopt;
}

std::optional<qint64> SnapshotMerge::referredPlaylist(const QString& cloudId) {
    if (auto id = playlistIdFromCloud(cloudId)) return id;
    const auto& m = replaced_[int(TakeOver::Kind::Playlist)];
    if (const auto it = m.constFind(cloudId); it != m.cend()) return *it;
    return std::nullopt;
}

// Two video records of one local row both lead here to the same row, so what was saved under
// either id is gathered on one video.
std::optional<qint64> SnapshotMerge::referredVideo(const QString& cloudId) {
    if (auto id = videoIdFromCloud(cloudId)) return id;
    const auto& m = replaced_[int(TakeOver::Kind::Video)];
    if (const auto it = m.constFind(cloudId); it != m.cend()) return *it;
    return std::nullopt;
}

// Starts no transaction around the whole merge, so when SnapshotError is thrown halfway, undoing
// the rows already written is left to the caller. Records are handled in the order of the lists,
// with parents first.
MergeResult SnapshotMerge::apply(const QJsonObject& snapshot) {
    // Every key is taken (and its type checked) before anything is written.
    const QJsonArray profiles = listAt(snapshot, "profiles", "");
    // Kept beside the list because listAt() gives an empty list for a missing key too, and the
    // release at the end has to tell "no videos" from "not said".
    const QJsonValue videosValue = snapshot.value(QLatin1String("videos"));
    const QJsonArray videos = listAt(snapshot, "videos", "");
    const QJsonArray playlists = listAt(snapshot, "playlists", "");
    const QJsonArray playlistVideos = listAt(snapshot, "playlistVideos", "");
    const QJsonArray videoStates = listAt(snapshot, "videoStates", "");
    const QJsonArray videoNotes = listAt(snapshot, "videoNotes", "");
    const QJsonArray profileSettings = listAt(snapshot, "profileSettings", "");
    const QJsonArray practiceDays = listAt(snapshot, "practiceDays", "");
    const QJsonValue deletionsValue = snapshot.value(QLatin1String("deletions"));
    QJsonObject deletions;
    if (deletionsValue.isObject())
        deletions = deletionsValue.toObject();
    else if (!deletionsValue.isUndefined() && !deletionsValue.isNull())
        throw SnapshotError(QStringLiteral("deletions is %1, not an object").arg(QLatin1String(typeName(deletionsValue.type()))));
    const QJsonArray deletedVideos = listAt(deletions, "videos", "deletions.");
    const QJsonArray deletedProfiles = listAt(deletions, "profiles", "deletions.");
    const QJsonArray deletedPlaylists = listAt(deletions, "playlists", "deletions.");
    const QJsonArray deletedNotes = listAt(deletions, "videoNotes", "deletions.");
    const QJsonArray deletedMemberships = listAt(deletions, "playlistVideos", "deletions.");

    // The ids of all records are gathered before the first one is applied. takeOver() must know
    // whether a row's present id also stands in the snapshot, even if that record comes later in
    // the list. Entries without a text id are passed over here.
    auto idsOf = [](const QJsonArray& list, QSet<QString>& ids) {
        for (const QJsonValue& v : list)
            if (v.isObject() && v.toObject().value(QLatin1String("id")).isString())
                ids.insert(v.toObject().value(QLatin1String("id")).toString());
    };
    idsOf(profiles, snapshotIds_[int(TakeOver::Kind::Profile)]);
    idsOf(playlists, snapshotIds_[int(TakeOver::Kind::Playlist)]);
    idsOf(videos, snapshotIds_[int(TakeOver::Kind::Video)]);
    for (const QJsonValue& v : videos)
        if (v.isObject() && v.toObject().value(QLatin1String("id")).isString())
            videoStatus_.insert(v.toObject().value(QLatin1String("id")).toString(),
                                v.toObject().value(QLatin1String("status")).toString(QStringLiteral("ready")));

    // An element that is not an object is skipped in silence. Catching inside the loop lets the
    // next record go on, which works because the upsert methods read their ranged fields before
    // they write.
    auto each = [](const QJsonArray& list, auto&& apply) {
        for (const QJsonValue& v : list) {
            if (!v.isObject()) continue;
            try {
                apply(v.toObject());
            } catch (const RecordOutOfRange& e) {
                // Read before anything of it is written: the record is left out whole.
                qWarning().noquote() << QStringLiteral("[SyncEngine] snapshot record skipped: %1").arg(QString::fromUtf8(e.what()));
            }
        }
    };
    auto eachId = [](const QJsonArray& list, auto&& apply) {
        for (const QJsonValue& v : list)
            if (v.isString()) apply(v.toString());
    };

    // Profiles first, so that playlists and settings find their profile;
    // videos before everything that refers to a video.
    each(profiles, [this](const QJsonObject& r) { upsertProfile(r); });
    each(videos, [this](const QJsonObject& r) { upsertVideo(r); });
    each(playlists, [this](const QJsonObject& r) { upsertPlaylist(r); });
    each(playlistVideos, [this](const QJsonObject& r) { upsertPlaylistVideo(r); });
    each(videoStates, [this](const QJsonObject& r) { upsertVideoState(r); });
    each(videoNotes, [this](const QJsonObject& r) { upsertVideoNote(r); });
    each(profileSettings, [this](const QJsonObject& r) { upsertProfileSetting(r); });
    each(practiceDays, [this](const QJsonObject& r) { upsertPracticeDay(r); });

    // Deletions come after all upserts. A row that is both listed and deleted in one snapshot
    // therefore ends up deleted, and the video index, which is not told about deletions, is no
    // longer needed by then.
    eachId(deletedVideos, [this](const QString& id) { deleteVideoByCloudId(id); });
    eachId(deletedProfiles, [this](const QString& id) { deleteProfileByCloudId(id); });
    eachId(deletedPlaylists, [this](const QString& id) { deletePlaylistByCloudId(id); });
    eachId(deletedNotes, [this](const QString& id) { deleteNoteByCloudId(id); });
    each(deletedMemberships, [this](const QJsonObject& r) {
        const Fields f(r, "deletions.playlistVideos");
        deleteMembershipByCloud(f.text("playlistId"), f.text("videoId"));
    });

    MergeResult result;
    // Only a list that is there tells which videos the service still has: a
    // reply without one releases nothing.
    if (videosValue.isArray()) result.releasedIds = releaseVanishedCloudIds();
    // The paths are handed to the caller rather than removed here, so a merge that is rolled back
    // has not lost any files.
    result.filesToRemove = filesToRemove_;
    result.takeOvers = takeOvers_;
    // Collects a key such as "video:abc" for what the snapshot holds, in the form the pending
    // deletions use. Records that were skipped while merging are included, since the cloud has
    // them all the same.
    for (const auto& [kind, type] : {std::pair{TakeOver::Kind::Profile, "profile:"}, std::pair{TakeOver::Kind::Playlist, "playlist:"},
                                     std::pair{TakeOver::Kind::Video, "video:"}})
        for (const QString& id : std::as_const(snapshotIds_[int(kind)]))
            result.cloudKeys.insert(QLatin1String(type) + id);
    for (const QJsonValue& v : playlistVideos)
        if (v.isObject())
            result.cloudKeys.insert(QStringLiteral("membership:") + v.toObject().value(QLatin1String("playlistId")).toString() +
                                    QLatin1Char(':') + v.toObject().value(QLatin1String("videoId")).toString());
    for (const QJsonValue& v : videoNotes)
        if (v.isObject()) result.cloudKeys.insert(QStringLiteral("note:") + v.toObject().value(QLatin1String("id")).toString());
    return result;
}

// --- profiles --------------------------------------------------------------

void SnapshotMerge::upsertProfile(const QJsonObject& record) {
    const Fields f(record, "profiles");
    const QString id = f.text("id");
    const QString name = f.text("name", QStringLiteral("無題"));
    const QString emoji = f.text("emoji", QStringLiteral("🎵"));
    const qint64 color = f.ranged("color", 0xFF6C63FF, 0, kMaxColor);
    const qint64 sortOrder = f.ranged("sortOrder", 0, 0, kMaxOrder);
    const QString updatedAt = f.text("updatedAt");
    // Comes after the fields are read, so a wrong type is reported even for a record that is then
    // ignored. A profile whose deletion is still to be sent must not come back through the
    // snapshot.
    if (id.isEmpty() || pending("profile", id)) return;

    // The cloud id is tried first, so a profile renamed in the cloud still finds its row. The name
    // is used only when no row has the id.
    std::optional<qint64> local = singleByCloudId("profiles", "cloud_profile_id", id);
    bool adopted = false;
    if (!local) {
        // Taken over by name, whatever cloud id it had.
        local = firstId(QStringLiteral("SELECT id FROM profiles WHERE name = ? ORDER BY id LIMIT 1"), {name});
        if (local) adopted = takeOver(TakeOver::Kind::Profile, *local, id);
    }
    if (!local) {
        // The record's own stamp is stored with the row, so the next snapshot is compared with the
        // time of the cloud's change and not with the time of this merge.
        c_.execute(QStringLiteral("INSERT INTO profiles (name, color, emoji, sort_order, cloud_profile_id, updated_at_iso) "
                                  "VALUES (?, ?, ?, ?, ?, ?)"),
                   {name, color, emoji, sortOrder, id, updatedAt});
        return;
    }
    const db::ResultSet row = c_.query(QStringLiteral("SELECT updated_at_iso FROM profiles WHERE id = ?"), {*local});
    // An adopted row skips the comparison, because its stamp belongs to a record this snapshot
    // does not hold. Otherwise a record that does not win leaves all fields as they are.
    if (!adopted && !remoteStampWins(updatedAt, optString(row.at(0, 0)))) return;
    c_.execute(
        QStringLiteral("UPDATE profiles SET name = ?, color = ?, emoji = ?, sort_order = ?, updated_at_iso = ? WHERE id = ?"),
        {name, color, emoji, sortOrder, updatedAt, *local});
}

// --- videos ------------------------------------------------------------------

void SnapshotMerge::loadVideoIndex() {
    // Reads the keys of all videos once per merge, so matching a record needs no query of its own.
    // Rows added or given a YouTube id later must be passed to noteVideoKey(), or a second record
    // of the same video in this snapshot would insert it again.
    if (videoIndexLoaded_) return;
    videoIndexLoaded_ = true;
    const db::ResultSet rs = c_.query(QStringLiteral("SELECT id, youtube_id, content_hash FROM videos ORDER BY id"));
    videoByYoutubeId_.reserve(rs.rowCount());
    videoByHash_.reserve(rs.rowCount());
    for (int r = 0; r < rs.rowCount(); ++r) {
        const qint64 id = rs.at(r, 0).toLongLong();
        noteVideoKey(videoByYoutubeId_, rs.at(r, 1).toString(), id);
        noteVideoKey(videoByHash_, rs.at(r, 2).toString(), id);
    }
}

// Keeps the smallest row id for a key whatever order the calls come in: after 12 and then 5 the
// entry is 5. Empty keys are left out, so videos without one do not match each other.
void SnapshotMerge::noteVideoKey(QHash<QString, qint64>& index, const QString& key, qint64 id) {
    if (key.isEmpty()) return;
    auto it = index.find(key);
    if (it == index.end())
        index.insert(key, id);
    else if (id < *it)
        *it = id;
}

// Matches a record by YouTube id, then content hash, then cloud id, and inserts a row if all three
// fail. On an existing row the title and the favourite mark are weighed separately, each with its
// own stamp, so a newer title does not carry an older favourite along.
void SnapshotMerge::upsertVideo(const QJsonObject& record) {
    const Fields f(record, "videos");
    const QString id = f.text("id");
    // The service still has it, even when the record is skipped below.
    if (!id.isEmpty()) seen_.insert(id);
    const QString title = f.text("title", QStringLiteral("無題"));
    const std::optional<qint64> durationMs = f.optRanged("durationMs", 0, kMaxMs);
    const QString contentHash = f.text("contentHash");
    const QString status = f.text("status", QStringLiteral("ready"));
    // A missing kind compares unequal, so such a record is inserted as a local video.
    const bool embedded = f.optText("kind") == QStringLiteral("youtube_embed");
    // Only an id of YouTube's own form is kept: anything else is no id.
    QString youtubeId = f.text("youtubeId");
    // Cleared before the lookup, so a malformed id is neither used for matching nor stored.
    if (!library::youtube::isYoutubeId(youtubeId)) youtubeId.clear();
    const QString titleUpdatedAt = f.text("titleUpdatedAt");
    const bool isFavorite = f.boolean("isFavorite", false);
    const QString favoriteUpdatedAt = f.text("favoriteUpdatedAt");
    if (id.isEmpty()) return;
    seen_.insert(id);
    // Deleted here and not yet told to the service: the deletion wins.
    if (pending("video", id)) return;

    const QString syncState = syncStateForStatus(status);
    loadVideoIndex();
    std::optional<qint64> local;
    if (!youtubeId.isEmpty()) {
        const auto it = videoByYoutubeId_.constFind(youtubeId);
        if (it != videoByYoutubeId_.cend()) local = *it;
    }
    if (!local && !contentHash.isEmpty()) {
        const auto it = videoByHash_.constFind(contentHash);
        if (it != videoByHash_.cend()) local = *it;
    }
    // Only a match by key can bring a row with a different cloud id. A row found by the cloud id
    // itself already has the right one and needs no takeover.
    const bool byKey = local.has_value();
    if (!local) local = videoIdFromCloud(id);

    if (!local) {
        // A new video: no file, no thumbnail, not a favourite and no stamps yet.
        c_.execute(QStringLiteral("INSERT INTO videos (title, kind, youtube_id, duration_ms, content_hash, cloud_video_id, "
                                  "sync_state, updated_at_iso) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {title, embedded ? QStringLiteral("youtube_embed") : QStringLiteral("local"), nullableText(youtubeId),
                    nullable(durationMs), nullableText(contentHash), id, syncState, now_});
        const qint64 newId = c_.lastInsertRowId();
        // Creates the row of settings with no stamp and default values, so a state record later in
        // this snapshot updates it. OR IGNORE covers a row that is already there.
        c_.execute(QStringLiteral("INSERT OR IGNORE INTO video_states (video_id) VALUES (?)"), {newId});
        noteVideoKey(videoByYoutubeId_, youtubeId, newId);
        noteVideoKey(videoByHash_, contentHash, newId);
        return;
    }

    // Read once before the updates below, so that the comparisons use the values the device had
    // before this record.
    const db::ResultSet row = c_.query(
        QStringLiteral(
            "SELECT youtube_id, title, title_updated_at, is_favorite, favorite_updated_at, duration_ms FROM videos WHERE id = ?"),
        {*local});
    const std::optional<QString> localYoutubeId = optString(row.at(0, 0));
    const QString localTitle = row.at(0, 1).toString();
    const std::optional<QString> localTitleStamp = optString(row.at(0, 2));
    const bool localFavorite = row.at(0, 3).toLongLong() != 0;
    const std::optional<QString> localFavoriteStamp = optString(row.at(0, 4));
    // The duration is only filled in when the row has none, and a record's 0 does not count. A
    // length already stored is not replaced by the cloud's.
    const bool hasDuration = !row.at(0, 5).isNull();

    if (byKey) takeOver(TakeOver::Kind::Video, *local, id);
    // The record of a twin whose id goes does not set the state of the one kept.
    c_.execute(QStringLiteral("UPDATE videos SET sync_state = ?, updated_at_iso = ? WHERE id = ? AND cloud_video_id = ?"),
               {syncState, now_, *local, id});
    // Turns the row into an embedded video only if it has no YouTube id yet, such as one matched
    // by hash or cloud id. An id already stored is not overwritten.
    if (embedded && !youtubeId.isEmpty() && localYoutubeId.value_or(QString()).isEmpty()) {
        c_.execute(QStringLiteral("UPDATE videos SET kind = 'youtube_embed', youtube_id = ? WHERE id = ?"), {youtubeId, *local});
        noteVideoKey(videoByYoutubeId_, youtubeId, *local);
    }
    if (remoteStampWins(titleUpdatedAt, localTitleStamp) && title != localTitle)
        c_.execute(QStringLiteral("UPDATE videos SET title = ?, title_updated_at = ? WHERE id = ?"),
                   {title, titleUpdatedAt, *local});
    if (remoteStampWins(favoriteUpdatedAt, localFavoriteStamp) && isFavorite != localFavorite)
        c_.execute(QStringLiteral("UPDATE videos SET is_favorite = ?, favorite_updated_at = ? WHERE id = ?"),
                   {qint64(isFavorite ? 1 : 0), favoriteUpdatedAt, *local});
    if (!hasDuration && durationMs && *durationMs > 0)
        c_.execute(QStringLiteral("UPDATE videos SET duration_ms = ? WHERE id = ?"), {*durationMs, *local});
}

// --- playlists and memberships ---------------------------------------------

void SnapshotMerge::upsertPlaylist(const QJsonObject& record) {
    const Fields f(record, "playlists");
    const QString id = f.text("id");
    const QString profileCloudId = f.text("profileId");
    const QString name = f.text("name", QStringLiteral("無題"));
    const qint64 color = f.ranged("color", 0xFFB0B0B0, 0, kMaxColor);
    const qint64 sortOrder = f.ranged("sortOrder", 0, 0, kMaxOrder);
    const bool uncategorized = f.boolean("isUncategorized", false);
    const bool loopChecked = f.boolean("loopChecked", false);
    const QString updatedAt = f.text("updatedAt");
    if (id.isEmpty() || pending("playlist", id)) return;
    // Without its profile here the record waits for a later snapshot.
    const std::optional<qint64> profile = referredProfile(profileCloudId);
    // Uses the lookup that knows replaced ids, so a playlist that names a profile's dropped id
    // still lands in the profile that was kept.
    if (!profile) return;

    bool adopted = false;
    std::optional<qint64> local = singleByCloudId("playlists", "cloud_playlist_id", id);
    if (!local) {
        // An uncategorized playlist takes over the profile's own whatever its
        // name; any other takes over a same-named one that is not uncategorized.
        local = uncategorized ? firstId(QStringLiteral("SELECT id FROM playlists WHERE profile_id = ? AND is_uncategorized = 1 "
                                                       "ORDER BY id LIMIT 1"),
                                        {*profile})
                              : firstId(QStringLiteral("SELECT id FROM playlists WHERE profile_id = ? AND name = ? "
                                                       "AND is_uncategorized = 0 ORDER BY id LIMIT 1"),
                                        {*profile, name});
        if (local) adopted = takeOver(TakeOver::Kind::Playlist, *local, id);
    }
    if (!local) {
        c_.execute(QStringLiteral("INSERT INTO playlists (profile_id, name, color, sort_order, is_uncategorized, loop_checked, "
                                  "cloud_playlist_id, updated_at_iso) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {*profile, name, color, sortOrder, qint64(uncategorized), qint64(loopChecked), id, updatedAt});
        return;
    }
    // The same rule as for profiles applies to the row as a whole: one stamp covers profile, name,
    // colour, order and both marks, so they are taken or left together.
    const db::ResultSet row = c_.query(QStringLiteral("SELECT updated_at_iso FROM playlists WHERE id = ?"), {*local});
    if (!adopted && !remoteStampWins(updatedAt, optString(row.at(0, 0)))) return;
    // The integer updated_at stays as it is.
    c_.execute(QStringLiteral("UPDATE playlists SET profile_id = ?, name = ?, color = ?, sort_order = ?, is_uncategorized = ?, "
                              "loop_checked = ?, updated_at_iso = ? WHERE id = ?"),
               {*profile, name, color, sortOrder, qint64(uncategorized), qint64(loopChecked), updatedAt, *local});
}

// Links two rows that must already exist; if either is not found the record is passed over without
// an error. Two records that name twin ids of one video end in the same pair, so the second one
// updates the order instead of adding a row.
void SnapshotMerge::upsertPlaylistVideo(const QJsonObject& record) {
    const Fields f(record, "playlistVideos");
    const QString playlistCloudId = f.text("playlistId");
    const QString videoCloudId = f.text("videoId");
    const qint64 sortOrder = f.ranged("sortOrder", 0, 0, kMaxOrder);
    // Checked with the ids as the record gives them, since a pending deletion is stored under
    // those.
    if (pending("membership", playlistCloudId + QLatin1Char(':') + videoCloudId)) return;
    const std::optional<qint64> playlist = referredPlaylist(playlistCloudId);
    if (!playlist) return;
    const std::optional<qint64> video = referredVideo(videoCloudId);
    if (!video) return;
    // A membership of a twin video whose id goes is sent again under the
    // kept id; its record under the old one is deleted in the cloud.
    if (replaced_[int(TakeOver::Kind::Video)].contains(videoCloudId) && !keptInCloud_.contains(videoCloudId))
        c_.execute(QStringLiteral("INSERT OR IGNORE INTO pending_sync_deletions (entity_type, cloud_id) VALUES ('membership', ?)"),
                   {playlistCloudId + QLatin1Char(':') + videoCloudId});
    // Memberships carry no stamp: every record sets the order.
    c_.execute(QStringLiteral("INSERT INTO playlist_videos (playlist_id, video_id, sort_order) VALUES (?, ?, ?) "
                              "ON CONFLICT (playlist_id, video_id) DO UPDATE SET sort_order = excluded.sort_order"),
               {*playlist, *video, sortOrder});
}

// --- video states, notes, settings, practice days ---------------------------

void SnapshotMerge::upsertVideoState(const QJsonObject& record) {
    const Fields f(record, "videoStates");
    const QString videoCloudId = f.text("videoId");
    const bool mirrored = f.boolean("mirrored", false);
    // A record without a rotation must not turn the picture back to 0, so the column is left out
    // of the update. A new row does get the default of 0.
    const bool hasRotation = f.has("rotation");
    // Quarter turns modulo 4, negative turns included: -1 is 3.
    const qint64 rotation = f.ranged("rotation", 0, -kMaxOrder, kMaxOrder) & 3;
    std::optional<qint64> abStart = f.optRanged("abStartMs", 0, kMaxMs);
    std::optional<qint64> abEnd = f.optRanged("abEndMs", 0, kMaxMs);
    const bool metronomeEnabled = f.boolean("metronomeEnabled", false);
    const qint64 bpm = f.ranged("metronomeBpm", 120, kMinBpm, kMaxBpm);
    const qint64 offsetMs = f.ranged("metronomeOffsetMs", 0, -kMaxOffsetMs, kMaxOffsetMs);
    const std::optional<double> defaultSpeed = f.optRealRanged("defaultSpeed", kMinSpeed, kMaxSpeed);
    const QString updatedAt = f.text("updatedAt");
    const std::optional<qint64> video = referredVideo(videoCloudId);
    if (!video) return;
    // A loop needs its start before its end. 5000 to 5000, or 8000 to 3000, clears both marks,
    // while a record with only one of them is stored as it is.
    if (abStart && abEnd && *abStart >= *abEnd) {
        abStart.reset();
        abEnd.reset();
    }

    const db::ResultSet row = c_.query(QStringLiteral("SELECT updated_at_iso FROM video_states WHERE video_id = ?"), {*video});
    // A video without a settings row gets the record's values in full, with no stamp to compare.
    if (row.isEmpty()) {
        c_.execute(
            QStringLiteral("INSERT INTO video_states (video_id, mirrored, rotation, ab_start_ms, ab_end_ms, metronome_enabled, "
                           "metronome_bpm, metronome_offset_ms, default_speed, updated_at_iso) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {*video, qint64(mirrored), rotation, nullable(abStart), nullable(abEnd), qint64(metronomeEnabled), bpm, offsetMs,
             nullable(defaultSpeed), updatedAt});
        return;
    }
    if (!remoteStampWins(updatedAt, optString(row.at(0, 0)))) return;
    // A video that took another record over in this merge sends what this
    // device changed of its settings again under the kept id, each with the
    // time of the change; until the service has weighed them setting by
    // setting, those values stay.
    const QStringList ownChanges = takeOvers_.contains(TakeOver{TakeOver::Kind::Video, *video}) ? ownSettingColumns(*video) : QStringList();
    // The values must be read before the update below overwrites them. The column names in the
    // text come from the fixed table in ownSettingColumns().
    const db::ResultSet kept = ownChanges.isEmpty()
                                   ? db::ResultSet()
                                   : c_.query(QStringLiteral("SELECT %1 FROM video_states WHERE video_id = ?").arg(ownChanges.join(u", ")),
                                              {*video});
    // The player's own last speed and position are never taken from the cloud.
    const QString set = hasRotation ? QStringLiteral("mirrored = ?, rotation = ?, ") : QStringLiteral("mirrored = ?, ");
    // The values must follow the order of the question marks in the statement, with the rotation
    // second when it is present and the video id last for the WHERE part.
    QVariantList params{qint64(mirrored)};
    if (hasRotation) params << rotation;
    params << nullable(abStart) << nullable(abEnd) << qint64(metronomeEnabled) << bpm << offsetMs << nullable(defaultSpeed)
           << updatedAt << *video;
    c_.execute(QStringLiteral("UPDATE video_states SET ") + set +
                   QStringLiteral("ab_start_ms = ?, ab_end_ms = ?, metronome_enabled = ?, metronome_bpm = ?, "
                                  "metronome_offset_ms = ?, default_speed = ?, updated_at_iso = ? WHERE video_id = ?"),
               params);
    if (kept.isEmpty()) return;
    QStringList restore;
    QVariantList values;
    // Puts the saved values back over what the record has just written. For own changes to the
    // loop and the mirroring, the statement sets ab_start_ms, ab_end_ms and mirrored. The stamp
    // stays the record's, since it is not among these columns.
    for (qsizetype i = 0; i < ownChanges.size(); ++i) {
        restore << ownChanges.at(i) + QStringLiteral(" = ?");
        values << kept.at(0, int(i));
    }
    values << *video;
    c_.execute(QStringLiteral("UPDATE video_states SET %1 WHERE video_id = ?").arg(restore.join(u", ")), values);
}

// Translates the settings that have a recorded change time for this video into their columns. The
// loop is one setting but two columns, so both marks are kept together. A name that is not in the
// table adds nothing, which also keeps unexpected text out of the SQL built from the result.
QStringList SnapshotMerge::ownSettingColumns(qint64 videoId) {
    static const QHash<QString, QStringList> columns{
        {QStringLiteral("mirrored"), {QStringLiteral("mirrored")}},
        {QStringLiteral("rotation"), {QStringLiteral("rotation")}},
        {QStringLiteral("metronomeEnabled"), {QStringLiteral("metronome_enabled")}},
        {QStringLiteral("metronomeBpm"), {QStringLiteral("metronome_bpm")}},
        {QStringLiteral("metronomeOffsetMs"), {QStringLiteral("metronome_offset_ms")}},
        {QStringLiteral("ab"), {QStringLiteral("ab_start_ms"), QStringLiteral("ab_end_ms")}},
    };
    QStringList out;
    const db::ResultSet rs = c_.query(QStringLiteral("SELECT setting FROM video_setting_times WHERE video_id = ? ORDER BY setting"), {videoId});
    for (int r = 0; r < rs.rowCount(); ++r)
        out += columns.value(rs.at(r, 0).toString());
    return out;
}

// Notes have no natural key, so they are matched by cloud id alone. A local note that has not been
// given an id yet is not touched, even if its text is the same.
void SnapshotMerge::upsertVideoNote(const QJsonObject& record) {
    const Fields f(record, "videoNotes");
    const QString id = f.text("id");
    const QString videoCloudId = f.text("videoId");
    const qint64 positionMs = f.ranged("positionMs", 0, 0, kMaxMs);
    const QString body = f.text("body");
    const QString updatedAt = f.text("updatedAt");
    if (id.isEmpty() || pending("note", id)) return;
    const std::optional<qint64> video = referredVideo(videoCloudId);
    if (!video) return;
    // Throws if two notes have this id, as the stamp of one would say nothing about the other.
    const std::optional<qint64> local = singleByCloudId("video_notes", "cloud_note_id", id);
    if (!local) {
        c_.execute(QStringLiteral("INSERT INTO video_notes (video_id, position_ms, body, cloud_note_id, updated_at_iso) "
                                  "VALUES (?, ?, ?, ?, ?)"),
                   {*video, positionMs, body, id, updatedAt});
        return;
    }
    const db::ResultSet row = c_.query(QStringLiteral("SELECT updated_at_iso FROM video_notes WHERE id = ?"), {*local});
    if (!remoteStampWins(updatedAt, optString(row.at(0, 0)))) return;
    // The note keeps its video.
    c_.execute(QStringLiteral("UPDATE video_notes SET position_ms = ?, body = ?, updated_at_iso = ? WHERE id = ?"),
               {positionMs, body, updatedAt, *local});
}

// A setting is identified by profile and key together and has its own stamp, so each key is
// weighed separately from the others.
void SnapshotMerge::upsertProfileSetting(const QJsonObject& record) {
    const Fields f(record, "profileSettings");
    const QString profileCloudId = f.text("profileId");
    const QString key = f.text("key");
    const QString value = f.text("value");
    const QString updatedAt = f.text("updatedAt");
    const std::optional<qint64> profile = referredProfile(profileCloudId);
    if (!profile) return;
    // Device-local keys are not even inserted when the profile has no value for them, so this
    // device goes on without a stored one.
    if (key.isEmpty() || kDeviceLocalSettingKeys.contains(key)) return;
    const db::ResultSet row = c_.query(
        QStringLiteral("SELECT updated_at_iso FROM profile_settings WHERE profile_id = ? AND \"key\" = ?"), {*profile, key});
    if (row.isEmpty()) {
        c_.execute(
            QStringLiteral("INSERT INTO profile_settings (profile_id, \"key\", value, updated_at_iso) VALUES (?, ?, ?, ?)"),
            {*profile, key, value, updatedAt});
        return;
    }
    if (!remoteStampWins(updatedAt, optString(row.at(0, 0)))) return;
    c_.execute(QStringLiteral("UPDATE profile_settings SET value = ?, updated_at_iso = ? WHERE profile_id = ? AND \"key\" = ?"),
               {value, updatedAt, *profile, key});
}

// Practice days have no cloud id and no stamp. The date is the key and the larger total wins, so
// applying the same snapshot twice changes nothing more.
void SnapshotMerge::upsertPracticeDay(const QJsonObject& record) {
    const Fields f(record, "practiceDays");
    const QString dateText = f.text("date");
    const qint64 totalSeconds = f.ranged("totalSeconds", 0, 0, kSecondsPerDay);
    if (dateText.isEmpty()) return;
    const QStringList parts = dateText.split(QLatin1Char('-'));
    // A text with more or fewer than three parts is skipped, including one with a leading minus,
    // which splits into four. Parts that are not whole numbers throw instead and end the merge.
    if (parts.size() != 3) return;
    qint64 numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // Neither padding nor spaces matter: "2024-3-5" and "2024-03-05" give the same three
        // numbers.
        numbers[i] = parts[i].trimmed().toLongLong(&ok);
        if (!ok) throw SnapshotError(QStringLiteral("practiceDays.date \"%1\" is not a date of whole numbers").arg(dateText));
    }
    const std::optional<QDate> day = rolledDate(numbers[0], numbers[1], numbers[2]);
    if (!day) return; // rolls over to a year this program does not keep
    // The key the practice timer keeps each day under: the day's local midnight.
    const qint64 key = QDateTime(*day, QTime(0, 0)).toSecsSinceEpoch();
    // With 1800 seconds stored, a record of 2400 raises the total to 2400 and one of 1200 leaves
    // it at 1800. The totals are not added up, which would count the same practice again with each
    // snapshot.
    const db::ResultSet row = c_.query(QStringLiteral("SELECT total_seconds FROM practice_days WHERE date = ?"), {key});
    if (row.isEmpty()) {
        c_.execute(QStringLiteral("INSERT INTO practice_days (date, total_seconds) VALUES (?, ?)"), {key, totalSeconds});
        return;
    }
    // The larger total stays; whether the goal was reached is this device's own.
    if (row.at(0, 0).toLongLong() < totalSeconds)
        c_.execute(QStringLiteral("UPDATE practice_days SET total_seconds = ? WHERE date = ?"), {totalSeconds, key});
}

// --- deletions ---------------------------------------------------------------

void SnapshotMerge::deleteVideoByCloudId(const QString& cloudId) {
    if (cloudId.isEmpty()) return;
    const db::ResultSet rs =
        c_.query(QStringLiteral("SELECT id, file_path FROM videos WHERE cloud_video_id = ? ORDER BY id LIMIT 1"), {cloudId});
    if (rs.isEmpty()) return;
    const qint64 id = rs.at(0, 0).toLongLong();
    // The path has to be read before the row is deleted, because it is the only place here that
    // tells which file belongs to the video.
    const QString file = rs.at(0, 1).toString();
    c_.execute(QStringLiteral("DELETE FROM videos WHERE id = ?"), {id});
    c_.execute(QStringLiteral("DELETE FROM video_states WHERE video_id = ?"), {id});
    c_.execute(QStringLiteral("DELETE FROM video_notes WHERE video_id = ?"), {id});
    // After the video: its memberships no longer find its cloud id, so none
    // is queued as a deletion of its own.
    c_.execute(QStringLiteral("DELETE FROM playlist_videos WHERE video_id = ?"), {id});
    // The file goes only once the whole snapshot has committed, and only the
    // program's own copy.
    if (!file.isEmpty() && media::isInsideFolder(file, mediaDir_)) filesToRemove_.append(file);
}

// Finds the row only by the cloud id it has now. A deletion of an id that was replaced in this
// merge therefore finds nothing, and the profile stays under its kept id.
void SnapshotMerge::deleteProfileByCloudId(const QString& cloudId) {
    const std::optional<qint64> profile = profileIdFromCloud(cloudId);
    if (!profile) return;
    c_.transaction([&](db::SqlConnection& c) {
        // Memberships first, while their playlist still names its cloud id.
        c.execute(
            QStringLiteral("DELETE FROM playlist_videos WHERE playlist_id IN (SELECT id FROM playlists WHERE profile_id = ?)"),
            {*profile});
        c.execute(QStringLiteral("DELETE FROM playlists WHERE profile_id = ?"), {*profile});
        c.execute(QStringLiteral("DELETE FROM profiles WHERE id = ?"), {*profile});
    });
}

// The mark for uncategorized is read from the local row, not from the service, before anything is
// removed.
void SnapshotMerge::deletePlaylistByCloudId(const QString& cloudId) {
    if (cloudId.isEmpty()) return;
    const db::ResultSet rs = c_.query(
        QStringLiteral("SELECT id, is_uncategorized FROM playlists WHERE cloud_playlist_id = ? ORDER BY id LIMIT 1"), {cloudId});
    if (rs.isEmpty() || rs.at(0, 1).toLongLong() != 0) return; // the uncategorized playlist stays
    const qint64 playlist = rs.at(0, 0).toLongLong();
    c_.transaction([&](db::SqlConnection& c) {
        c.execute(QStringLiteral("DELETE FROM playlist_videos WHERE playlist_id = ?"), {playlist});
        c.execute(QStringLiteral("DELETE FROM playlists WHERE id = ?"), {playlist});
    });
}

// No row with this id is not an error: the statement then deletes nothing, so a deletion that
// arrives again is harmless.
void SnapshotMerge::deleteNoteByCloudId(const QString& cloudId) {
    if (cloudId.isEmpty()) return;
    c_.execute(QStringLiteral("DELETE FROM video_notes WHERE cloud_note_id = ?"), {cloudId});
}

// Both ids must belong to rows as they stand now. If the video has given up this id to a twin, its
// membership under the kept id is not removed by a deletion of the old one.
void SnapshotMerge::deleteMembershipByCloud(const QString& playlistCloudId, const QString& videoCloudId) {
    const std::optional<qint64> playlist = playlistIdFromCloud(playlistCloudId);
    const std::optional<qint64> video = videoIdFromCloud(videoCloudId);
    if (!playlist || !video) return;
    c_.execute(QStringLiteral("DELETE FROM playlist_videos WHERE playlist_id = ? AND video_id = ?"), {*playlist, *video});
}

// Takes the cloud id from videos the service no longer lists and sets them to "pending", so they
// are due to be sent again as new. It runs after the deletions, so a video deleted on purpose has
// no row left to be requeued.
int SnapshotMerge::releaseVanishedCloudIds() {
    const db::ResultSet rs = c_.query(
        QStringLiteral("SELECT id, cloud_video_id FROM videos WHERE cloud_video_id IS NOT NULL AND cloud_video_id != ''"));
    int released = 0;
    for (int r = 0; r < rs.rowCount(); ++r) {
        // This set is filled at the start of upsertVideo(), before any range check or pending
        // deletion can end it, so a record that was skipped still keeps its video from being
        // released.
        if (seen_.contains(rs.at(r, 1).toString())) continue;
        c_.execute(QStringLiteral("UPDATE videos SET cloud_video_id = NULL, sync_state = 'pending' WHERE id = ?"), {rs.at(r, 0)});
        ++released;
    }
    return released;
}

} // namespace tavlo::sync
