/*
 * Turns edits of the local library into change records and hands them to the sink. A single edit
 * takes a turn in a chain, so records go out in the order of the calls: its record is built from
 * the database, put in the outbox, delivered, and taken out again once accepted or named
 * malformed. The bulk pushes build many records in one run and deliver them in slices, outside
 * that chain. Missing cloud ids are made and stored while records are built, so a later attempt
 * uses the same id. The lambdas given to the database run on its worker and therefore work on
 * captured copies, not on members.
 */
#include "sync_push_service.h"

#include "snapshot_merge.h"

#include "core/db/app_database.h"
#include "core/network/when_finished.h"

#include <QDateTime>
#include <QHash>
#include <QPromise>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tavlo::sync {

namespace {

// An SQL condition shared by the two bulk pushes. A video of another kind gets no record there,
// and its memberships and notes are left out with it, because they would name a video that was not
// announced.
const QString kVideoSelectKinds = QStringLiteral("kind IN ('local', 'youtube_embed')");

void logLine(const QString& text) {
    qWarning().noquote() << QStringLiteral("[SyncPush] ") + text;
}

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

// The id is made on this device, not by the service, so a row can get its cloud id inside a
// database transaction and be referred to by other records before anything has been sent.
QString newCloudId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Both a missing and an empty text count as no id, because the columns can hold either; the SQL
// conditions further down test for the same two forms.
bool present(const std::optional<QString>& id) {
    return id && !id->isEmpty();
}

// An unset value becomes an explicit JSON null, so its key stays in the payload. A cleared A-B
// mark, for example, goes out as null instead of being left out, which would say nothing about it.
QJsonValue orNull(const std::optional<qint64>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue orNull(const std::optional<QString>& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Without a payload the key is left out altogether, as in the deletions of playlists and notes.
// `updatedAt` is the time the change counts from, which the callers choose: the time of the call
// for a new edit, an older stored time for one that is sent again.
QJsonObject record(const QString& type, const QString& id, const QString& updatedAt,
                   const std::optional<QJsonObject>& payload = std::nullopt) {
    QJsonObject r{{QStringLiteral("type"), type}, {QStringLiteral("id"), id}, {QStringLiteral("updatedAt"), updatedAt}};
    if (payload) r.insert(QStringLiteral("payload"), *payload);
    return r;
}

/// The cloud id column of one row; none when the row is gone.
std::optional<QString> cloudIdOf(db::SqlConnection& c, const char* table, const char* column, qint64 id) {
    // Table and column names cannot be bound as SQL parameters, so they are put into the text; the
    // callers pass literals for them. The row id is bound.
    const db::ResultSet rs =
        c.query(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(QLatin1String(column), QLatin1String(table)), {id});
    if (rs.isEmpty()) return std::nullopt;
    // The answer has three forms that the callers tell apart: none for a row that is gone, an
    // empty text for a row without a cloud id, and the id itself.
    return rs.at(0, 0).toString();
}

// Returns none when the row is gone, the stored id unchanged when there is one, and otherwise a
// new id that it has just stored. The row's `updated_at_iso` is written only together with a new
// id; a caller that changes a row which already has its id must stamp it itself with storeStamp.
std::optional<QString> ensureCloudId(db::SqlConnection& c, const char* table, const char* column, qint64 id,
                                     const QString& stamp) {
    std::optional<QString> cloud = cloudIdOf(c, table, column, id);
    if (!cloud || !cloud->isEmpty()) return cloud;
    const QString made = newCloudId();
    c.execute(
        QStringLiteral("UPDATE %1 SET %2 = ?, updated_at_iso = ? WHERE id = ?").arg(QLatin1String(table), QLatin1String(column)),
        {made, stamp, id});
    return made;
}

// `keyColumn` is separate because the rows of `video_states` are found by `video_id`, not by `id`;
// `column` because a video keeps times of its own for its title and its favourite flag. If no row
// matches, nothing is written and no row is made.
void storeStamp(db::SqlConnection& c, const char* table, const char* keyColumn, qint64 id, const QString& stamp,
                const char* column = "updated_at_iso") {
    c.execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                  .arg(QLatin1String(table), QLatin1String(column), QLatin1String(keyColumn)),
              {stamp, id});
}

QJsonObject profilePayload(const db::Profile& p) {
    return {{QStringLiteral("name"), p.name},
            {QStringLiteral("emoji"), p.emoji},
            {QStringLiteral("color"), p.color},
            {QStringLiteral("sortOrder"), p.sortOrder}};
}

// The row knows its profile by local id, which means nothing to other devices, so the caller looks
// up the profile's cloud id and passes it in.
QJsonObject playlistPayload(const db::Playlist& p, const QString& profileCloudId) {
    return {{QStringLiteral("profileId"), profileCloudId},
            {QStringLiteral("name"), p.name},
            {QStringLiteral("color"), p.color},
            {QStringLiteral("sortOrder"), p.sortOrder},
            {QStringLiteral("isUncategorized"), p.isUncategorized},
            {QStringLiteral("loopChecked"), p.loopChecked}};
}

// A membership has no cloud id of its own: its record id is the playlist's and the video's joined
// by a colon, as in "p1:v1". pushPlaylistVideoDelete builds the same text, and the two must stay
// alike for a deletion to name the membership that was sent.
QJsonObject membershipRecord(const QString& playlistCloudId, const QString& videoCloudId, qint64 sortOrder,
                             const QString& stamp) {
    return record(QStringLiteral("playlist_video.upsert"), playlistCloudId + QLatin1Char(':') + videoCloudId, stamp,
                  QJsonObject{{QStringLiteral("playlistId"), playlistCloudId},
                              {QStringLiteral("videoId"), videoCloudId},
                              {QStringLiteral("sortOrder"), sortOrder}});
}

// An unknown duration or content hash goes as null, while `youtubeId` is left out when there is
// none. The title goes here under `stamp`; the time at which the user renamed the video travels in
// the separate rename record.
QJsonObject metaRecord(const db::Video& v, const QString& cloudId, const QString& stamp) {
    QJsonObject payload{{QStringLiteral("title"), v.title},
                        {QStringLiteral("durationMs"), orNull(v.durationMs)},
                        {QStringLiteral("contentHash"), orNull(v.contentHash)},
                        {QStringLiteral("kind"), v.kind}};
    if (present(v.youtubeId)) payload.insert(QStringLiteral("youtubeId"), *v.youtubeId);
    return record(QStringLiteral("video.meta_upsert"), cloudId, stamp, payload);
}

QJsonObject noteRecord(const db::VideoNote& n, const QString& noteCloudId, const QString& videoCloudId,
                       const QString& updatedAt) {
    return record(QStringLiteral("note.upsert"), noteCloudId, updatedAt,
                  QJsonObject{{QStringLiteral("videoId"), videoCloudId},
                              {QStringLiteral("positionMs"), n.positionMs},
                              {QStringLiteral("body"), n.body}});
}

// The record id joins the profile's cloud id and the day, so `date` must come from dayText:
// another spelling of the same day would make another id.
QJsonObject practiceDayRecord(const QString& profileCloudId, const QString& date, qint64 totalSeconds, bool goalReached,
                              const QString& stamp) {
    return record(QStringLiteral("practice_day.upsert"), profileCloudId + QLatin1Char(':') + date, stamp,
                  QJsonObject{{QStringLiteral("profileId"), profileCloudId},
                              {QStringLiteral("date"), date},
                              {QStringLiteral("totalSeconds"), totalSeconds},
                              {QStringLiteral("goalReached"), goalReached}});
}

// Prefers the time at which the flag was last changed here and falls back to `stamp` only when
// none is stored. The payload carries the flag as it is, so the record can also say that a video
// is no longer a favourite.
QJsonObject favoriteRecord(const db::Video& v, const QString& cloudId, const QString& stamp) {
    return record(QStringLiteral("video.favorite"), cloudId, present(v.favoriteUpdatedAt) ? *v.favoriteUpdatedAt : stamp,
                  QJsonObject{{QStringLiteral("isFavorite"), v.isFavorite}});
}

/// The video's last rename under `cloudId`, with the time it was made; none
/// when it was never renamed.
std::optional<QJsonObject> renameRecord(const db::Video& v, const QString& cloudId) {
    if (!present(v.titleUpdatedAt)) return std::nullopt;
    return record(QStringLiteral("video.rename"), cloudId, *v.titleUpdatedAt, QJsonObject{{QStringLiteral("title"), v.title}});
}

/// The player settings of a record, each under the name its time is kept by
/// (the A-B marks go together), with its value in the record's payload.
struct StateSetting {
    const char* name;
    bool isDefault;
    QJsonObject payload;
};

// The names must equal those that pushVideoState and pushAbRange store in `video_setting_times`;
// under another name appendStateRecords would find no time and treat the setting as never changed
// here. Only the two lowest bits of the rotation count: 5 goes out as 1, and 4 becomes 0, which is
// the default. A-B marks count as default only when neither is set.
QList<StateSetting> stateSettings(const db::VideoState& s) {
    return {
        {"mirrored", !s.mirrored, {{QStringLiteral("mirrored"), s.mirrored}}},
        {"rotation", (s.rotation & 3) == 0, {{QStringLiteral("rotation"), s.rotation & 3}}},
        {"metronomeEnabled", !s.metronomeEnabled, {{QStringLiteral("metronomeEnabled"), s.metronomeEnabled}}},
        {"metronomeBpm", s.metronomeBpm == 120, {{QStringLiteral("metronomeBpm"), s.metronomeBpm}}},
        {"metronomeOffsetMs", s.metronomeOffsetMs == 0, {{QStringLiteral("metronomeOffsetMs"), s.metronomeOffsetMs}}},
        {"ab", !s.abStartMs && !s.abEndMs,
         {{QStringLiteral("abStartMs"), orNull(s.abStartMs)}, {QStringLiteral("abEndMs"), orNull(s.abEndMs)}}},
    };
}

// Both marks share this one name, and with it one time, so they are never sent with different
// times. It must equal the name in the last entry of stateSettings.
const QString kAbSetting = QStringLiteral("ab");

/// Notes the time of this device's own change of the named settings.
void storeSettingTimes(db::SqlConnection& c, qint64 videoId, const QStringList& names, const QString& stamp) {
    // One row is kept for each video and setting. A further change overwrites the time without
    // comparing it with the old one.
    for (const QString& name : names)
        c.execute(QStringLiteral("INSERT INTO video_setting_times (video_id, setting, changed_at) VALUES (?, ?, ?) "
                                 "ON CONFLICT (video_id, setting) DO UPDATE SET changed_at = excluded.changed_at"),
                  {videoId, name, stamp});
}

/// The player settings of a video under `cloudId`, as records of
/// `video.state.update`: each setting this device changed itself goes with
/// the time of that change (settings of one time in one record, the A-B
/// marks in one of their own), so that it never wins against a later change
/// made elsewhere. A setting never changed here goes only when `fallback`
/// is given and it differs from the default, with that time. Returns the
/// latest time sent; none when nothing was added.
std::optional<QString> appendStateRecords(db::SqlConnection& c, const db::VideoState& s, const QString& cloudId,
                                          const std::optional<QString>& fallback, QJsonArray& out) {
    // Setting name to the time of this device's last change of it. A setting that is not in here
    // was never changed on this device.
    QHash<QString, QString> own;
    const db::ResultSet times =
        c.query(QStringLiteral("SELECT setting, changed_at FROM video_setting_times WHERE video_id = ?"), {s.videoId});
    for (int r = 0; r < times.rowCount(); ++r)
        own.insert(times.at(r, 0).toString(), times.at(r, 1).toString());
    QList<std::pair<QString, QJsonObject>> byTime; // in the order first met
    std::optional<QString> latest;
    for (const StateSetting& setting : stateSettings(s)) {
        const QString name = QLatin1String(setting.name);
        QString time = own.value(name);
        if (time.isEmpty()) {
            if (!fallback || setting.isDefault) continue;
            time = *fallback;
        }
        if (!latest || time > *latest) latest = time;
        // Appended at once, while the other settings are gathered first and appended after the
        // loop, so the record of the marks comes before the grouped ones in `out`.
        if (name == kAbSetting) {
            out.append(record(QStringLiteral("video.state.update"), cloudId, time, setting.payload));
            continue;
        }
        // Groups the settings by equal time. If `mirrored` and `rotation` were changed at T1 and
        // `metronomeBpm` at T2, two records result: one with both values at T1 and one with the
        // tempo at T2. A single record for all three would have to give some of them a time at
        // which they were not changed.
        auto group = std::find_if(byTime.begin(), byTime.end(), [&](const auto& g) { return g.first == time; });
        if (group == byTime.end()) {
            byTime.append({time, setting.payload});
        } else {
            for (auto it = setting.payload.begin(); it != setting.payload.end(); ++it)
                group->second.insert(it.key(), it.value());
        }
    }
    for (const auto& [time, payload] : byTime)
        out.append(record(QStringLiteral("video.state.update"), cloudId, time, payload));
    return latest;
}

/// What a video holds besides its metadata and memberships, as records under
/// `cloudId`: its last rename, its favourite flag, its player settings (the
/// five values and the A-B marks, each only when it is not the default) and
/// its notes. Made
/// when the video gets a cloud id, so that what was done to it before (when
/// nothing could be sent) reaches the service too. A note without a cloud id
/// gets one, and the settings' stamp is stored in the video's state row, as
/// the single records do. `notesNow`: every note goes with `stamp` (the
/// video moves them to its new id), else with its own.
void appendVideoContent(db::SqlConnection& c, const db::Video& v, const QString& cloudId, const QString& stamp, bool notesNow,
                        QJsonArray& out) {
    if (const std::optional<QJsonObject> rename = renameRecord(v, cloudId)) out.append(*rename);
    if (v.isFavorite) {
        out.append(favoriteRecord(v, cloudId, stamp));
        // A favourite that went with no time of its own keeps the one it went with.
        if (!present(v.favoriteUpdatedAt))
            c.execute(QStringLiteral("UPDATE videos SET favorite_updated_at = ? WHERE id = ? AND (favorite_updated_at IS NULL OR favorite_updated_at = '')"),
                      {stamp, v.id});
    }
    const std::optional<db::VideoState> s = c.selectOne<db::VideoState>(QStringLiteral("WHERE video_id = ?"), {v.id});
    // The row is stamped with the latest time sent, no later: the service's
    // record of the video then holds a later one and is taken in whole.
    if (const std::optional<QString> sent = s ? appendStateRecords(c, *s, cloudId, stamp, out) : std::nullopt)
        storeStamp(c, "video_states", "video_id", v.id, *sent);
    for (const db::VideoNote& n : c.select<db::VideoNote>(QStringLiteral("WHERE video_id = ? ORDER BY id"), {v.id})) {
        QString noteId = n.cloudNoteId.value_or(QString());
        QString updatedAt = n.updatedAtIso.value_or(QString());
        if (noteId.isEmpty()) {
            noteId = newCloudId();
            updatedAt = stamp;
            c.execute(QStringLiteral("UPDATE video_notes SET cloud_note_id = ?, updated_at_iso = ? WHERE id = ?"),
                      {noteId, stamp, n.id});
        }
        // With `notesNow` false, a note that already had its id goes with its stored time, so
        // announcing the video does not make an old note look newly edited. A note that got its id
        // just above carries `stamp` in both its row and its record.
        out.append(noteRecord(n, noteId, cloudId, notesNow || updatedAt.isEmpty() ? stamp : updatedAt));
    }
}

/// Runs `body` in one transaction that keeps what was written before an
/// error, then hands the error on: ids stored before it stay, as they would
/// statement by statement, at the cost of one commit.
template <class R, class F> R keepingWrites(db::SqlConnection& c, F body) {
    std::exception_ptr error;
    R result = c.transaction([&](db::SqlConnection& t) {
        R out;
        try {
            out = body(t);
        } catch (...) {
            // Caught inside the transaction's body, so that the body returns normally and the
            // transaction commits; an error let through here would take the ids already stored
            // with it. The incomplete result never reaches the caller, because the error is thrown
            // again after the commit.
            error = std::current_exception();
        }
        return out;
    });
    if (error) std::rethrow_exception(error);
    return result;
}

} // namespace

// `lastSend_` begins as a finished future, so the first turn has nothing to wait for.
SyncPushService::SyncPushService(db::AppDatabase* db, const auth::SessionSource* sessions, QObject* parent)
    : QObject(parent), db_(db), sessions_(sessions), lastSend_(done()) {}

SyncPushService::~SyncPushService() = default;

// The answer holds only for the moment of the call. Sending happens later, which is why sendInTurn
// asks for the session again before it stores or delivers anything.
bool SyncPushService::_enabled() const {
    return sessions_ && sessions_->hasSession();
}

QString SyncPushService::_nowIso() {
    using namespace std::chrono;
    // Qt's text form ends at milliseconds, so the microseconds are split off and appended as three
    // more digits. With 123456 µs past the second, `ms` ends in 123 and `rest` is 456, which gives
    // ".123456Z"; a rest of 7 is padded to "007", and a rest of 0 leaves ".123Z".
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const qint64 ms = micros / 1000;
    const qint64 rest = micros % 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (rest != 0) text += QStringLiteral("%1").arg(rest, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

// Zero-padded to a fixed width, so the seventh of March ends in "-03-07". The text is part of the
// practice days' record ids and does not depend on the locale.
QString SyncPushService::dayText(QDate day) {
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QString> SyncPushService::_ensurePlaylistCloudId(db::SqlConnection& c, qint64 playlistId, const QString& stamp) {
    return ensureCloudId(c, "playlists", "cloud_playlist_id", playlistId, stamp);
}

std::optional<QString> SyncPushService::_ensureProfileCloudId(db::SqlConnection& c, qint64 profileId, const QString& stamp) {
    return ensureCloudId(c, "profiles", "cloud_profile_id", profileId, stamp);
}

// --- sending ----------------------------------------------------------------------

template <class Build> QFuture<void> SyncPushService::buildAndSend(const char* what, Build build) {
    // The turn is taken now, so records go out in the order of the calls.
    Turn turn = takeTurn();
    // An error thrown by `run` itself is turned into a failed future, so it takes the same way as
    // an error during the build: it is logged below and the turn still ends.
    QFuture<Built> built;
    try {
        built = db_->run(std::move(build));
    } catch (...) {
        built = QtFuture::makeExceptionalFuture<Built>(std::current_exception());
    }
    whenFinished(this, built, [this, turn, what](QFuture<Built> f) {
        Built change;
        try {
            f.waitForFinished();
            // The future has finished by now, so waiting does not block; it only throws the
            // build's error again. After an error, or without a result, `change` stays empty and
            // sendInTurn merely ends the turn.
            if (f.resultCount()) change = f.result();
        } catch (...) {
            logLine(QStringLiteral("%1 failed: %2").arg(QLatin1String(what), exceptionText(std::current_exception())));
        }
        sendInTurn(turn, std::move(change));
    });
    return turn.done->future();
}

// Links the sends into a chain: a turn holds the end of the turn before it and a promise for its
// own end, which becomes the one the next caller waits for. With calls A, B and C, B waits for A
// and C for B, however long each build takes. Every path that takes a turn has to finish `done`;
// otherwise all later sends wait for ever.
SyncPushService::Turn SyncPushService::takeTurn() {
    Turn turn{lastSend_, std::make_shared<QPromise<void>>()};
    turn.done->start();
    lastSend_ = turn.done->future();
    return turn;
}

void SyncPushService::sendInTurn(Turn turn, Built change) {
    whenFinished(this, turn.previous, [this, change = std::move(change), done = turn.done](const QFuture<void>&) mutable {
        // The session is read when the turn comes, not when the edit was made, and its user is the
        // one the record is filed under in the outbox. With no change, sink or session the turn
        // ends here without storing anything.
        const std::optional<auth::AuthSession> session = sessions_ ? sessions_->session() : std::nullopt;
        if (!change || !sink_ || !session) {
            done->finish();
            return;
        }
        const QString userUid = session->userUid;
        // What the outbox said of the new record: its number in the queue, none when it was not
        // queued, and whether older records of the same user wait before it.
        struct Kept {
            std::optional<qint64> seq;
            bool behindOthers = false;
        };
        // Storing the record and looking for older ones share one transaction, so both answers
        // describe the same queue. The record is stored before it is sent, so it is not lost if
        // the program ends before the reply.
        QFuture<Kept> kept = db_->run([userUid, record = *change](db::SqlConnection& c) {
            return c.transaction([&](db::SqlConnection& t) {
                Kept k;
                k.seq = outbox::keep(t, userUid, record);
                if (k.seq) k.behindOthers = outbox::hasOlderThan(t, userUid, *k.seq);
                return k;
            });
        });
        whenFinished(this, kept, [this, done, record = *change](QFuture<Kept> f) {
            Kept k;
            // An error and an outbox that keeps nothing both leave `seq` empty, and this flag
            // tells them apart. After an error the record is still sent, but there is no entry to
            // remove afterwards.
            bool stored = true;
            try {
                k = QFuture<Kept>(f).result();
            } catch (...) {
                // Not kept: it is still sent once.
                stored = false;
                logLine(QStringLiteral("change not kept: %1").arg(exceptionText(std::current_exception())));
            }
            // A later record of its key waits, or older ones do: the next tick sends them in order.
            if (stored && (!k.seq || k.behindOthers)) {
                done->finish();
                return;
            }
            // If the sink throws, this empty reply stays in place, so the step that follows still
            // runs and the turn is finished.
            QFuture<ChangeReply> sent = QtFuture::makeReadyFuture(ChangeReply{});
            try {
                sent = sink_->deliverChanges(QJsonArray{record});
            } catch (...) {
                logLine(QStringLiteral("send failed: %1").arg(exceptionText(std::current_exception())));
            }
            whenFinished(this, sent, [this, done, record, seq = k.seq](QFuture<ChangeReply> r) {
                ChangeReply reply;
                try {
                    if (r.resultCount()) reply = QFuture<ChangeReply>(r).result();
                } catch (...) {
                }
                // A record the service calls malformed is taken out of the queue just as an
                // accepted one is, since repeating it unchanged would bring the same answer. It is
                // logged because the change is given up here.
                const bool malformed = reply.namesMalformed(record);
                if (malformed)
                    logLine(QStringLiteral("change dropped as malformed (%1): %2 %3")
                                .arg(reply.statusCode)
                                .arg(record.value(QStringLiteral("type")).toString(), record.value(QStringLiteral("id")).toString()));
                // Refused or unanswered: it waits in the queue for the next tick.
                if (!seq || (!reply.accepted() && !malformed)) {
                    done->finish();
                    return;
                }
                // The turn ends after the removal, not after the reply, so that the next turn's
                // search for older records does not find this one and put its own record off to
                // the next tick. A failed removal ends the turn as well.
                whenFinished(this, db_->run([s = *seq](db::SqlConnection& c) { outbox::remove(c, {s}); }),
                             [done](const QFuture<void>&) { done->finish(); });
            });
        });
    });
}

// For records that need nothing from the database: deletions, whose row may be gone already, and
// records built beforehand. They take a turn like the others, so a deletion cannot overtake an
// earlier edit of the same item that is still being built.
QFuture<void> SyncPushService::sendNow(QJsonObject change) {
    Turn turn = takeTurn();
    sendInTurn(turn, std::move(change));
    return turn.done->future();
}

// Without a sink every record is reported as kept, that is, as not delivered, and none as
// accepted. The callers then act as after a refusal: the initial push does not store its flag, and
// the other two put the records in the outbox.
QFuture<Delivery> SyncPushService::sendSlices(QJsonArray records) {
    if (!sink_) {
        Delivery none;
        none.kept = records;
        none.refusedWith = 0;
        return QtFuture::makeReadyFuture(none);
    }
    ChangeSink* sink = sink_;
    return deliverInSlices(
        this, [sink](QJsonArray slice) { return sink->deliverChanges(std::move(slice)); }, std::move(records), kSliceSize);
}

// Queues the records in their given order, so that those which refer to others stay behind them.
// The user is passed in by the caller, because the session may have changed since the records were
// built.
QFuture<void> SyncPushService::keepForLater(QString userUid, QJsonArray records) {
    QFuture<void> kept = db_->run([userUid, records](db::SqlConnection& c) {
        c.transaction([&](db::SqlConnection& t) {
            for (const QJsonValue& v : records)
                outbox::keep(t, userUid, v.toObject());
        });
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    whenFinished(this, kept, [promise](QFuture<void> f) {
        try {
            f.waitForFinished();
        } catch (...) {
            logLine(QStringLiteral("changes not kept: %1").arg(exceptionText(std::current_exception())));
        }
        promise->finish();
    });
    return finished;
}

// --- per-edit operations ----------------------------------------------------------

QFuture<void> SyncPushService::pushProfileUpsert(db::Profile profile) {
    if (!_enabled()) return done();
    return buildAndSend("profile upsert", [profile = std::move(profile), stamp = _nowIso()](db::SqlConnection& c) -> Built {
        // Read before an id is made, to learn whether the row had one. A row that gets its id now
        // is stamped by ensureCloudId; one that already had it is stamped further down. Either way
        // the row ends up with the time its record carries.
        const std::optional<QString> had = cloudIdOf(c, "profiles", "cloud_profile_id", profile.id);
        const std::optional<QString> cloudId = _ensureProfileCloudId(c, profile.id, stamp);
        if (!cloudId) return std::nullopt; // deleted meanwhile: its deletion goes out instead
        if (present(had)) storeStamp(c, "profiles", "id", profile.id, stamp);
        return record(QStringLiteral("profile.upsert"), *cloudId, stamp, profilePayload(profile));
    });
}

QFuture<void> SyncPushService::pushPlaylistUpsert(db::Playlist playlist) {
    if (!_enabled()) return done();
    return buildAndSend("playlist upsert", [playlist = std::move(playlist), stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> had = cloudIdOf(c, "playlists", "cloud_playlist_id", playlist.id);
        const std::optional<QString> cloudId = _ensurePlaylistCloudId(c, playlist.id, stamp);
        if (!cloudId) return std::nullopt;
        // Without its profile nothing is sent; the playlist keeps its new id.
        const std::optional<QString> profileCloudId = _ensureProfileCloudId(c, playlist.profileId, stamp);
        if (!profileCloudId) return std::nullopt;
        // Done only when the record is certain to be built: a playlist whose profile is gone
        // returns above and keeps its old time, as nothing was sent for it.
        if (present(had)) storeStamp(c, "playlists", "id", playlist.id, stamp);
        return record(QStringLiteral("playlist.upsert"), *cloudId, stamp, playlistPayload(playlist, *profileCloudId));
    });
}

QFuture<void> SyncPushService::pushPlaylistDelete(QString cloudPlaylistId) {
    // A playlist without a cloud id was never announced, so there is nothing to delete on the
    // service. The id is passed in because the row may no longer exist when the record is made.
    if (!_enabled() || cloudPlaylistId.isEmpty()) return done();
    return sendNow(record(QStringLiteral("playlist.delete"), cloudPlaylistId, _nowIso()));
}

QFuture<void> SyncPushService::pushPlaylistVideoUpsert(qint64 playlistId, qint64 videoId, qint64 sortOrder) {
    if (!_enabled()) return done();
    return buildAndSend("membership upsert", [=, stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> videoCloudId = cloudIdOf(c, "videos", "cloud_video_id", videoId);
        if (!videoCloudId) return std::nullopt;
        // The playlist gets its id even when the video has none yet. pushPendingMetadata sends
        // that video later and takes along only memberships of playlists with a cloud id, so
        // without this step the membership would be missing from the announcement.
        const std::optional<QString> playlistCloudId = _ensurePlaylistCloudId(c, playlistId, stamp);
        if (!playlistCloudId || videoCloudId->isEmpty()) return std::nullopt;
        return membershipRecord(*playlistCloudId, *videoCloudId, sortOrder, stamp);
    });
}

QFuture<void> SyncPushService::pushPlaylistVideoDelete(qint64 playlistId, qint64 videoId) {
    if (!_enabled()) return done();
    return buildAndSend("membership delete", [=, stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> playlistCloudId = cloudIdOf(c, "playlists", "cloud_playlist_id", playlistId);
        const std::optional<QString> videoCloudId = cloudIdOf(c, "videos", "cloud_video_id", videoId);
        // No ids are made for a deletion: if either side has none, the membership cannot have been
        // sent. The rows of the playlist and the video must still exist when this runs, since both
        // ids are read from them; the membership's own row is not needed.
        if (!present(playlistCloudId) || !present(videoCloudId)) return std::nullopt;
        return record(QStringLiteral("playlist_video.delete"), *playlistCloudId + QLatin1Char(':') + *videoCloudId, stamp,
                      QJsonObject{{QStringLiteral("playlistId"), *playlistCloudId}, {QStringLiteral("videoId"), *videoCloudId}});
    });
}

QFuture<void> SyncPushService::pushVideoRename(db::Video video, QString newTitle) {
    if (!_enabled()) return done();
    return buildAndSend(
        "video rename", [id = video.id, title = std::move(newTitle), stamp = _nowIso()](db::SqlConnection& c) -> Built {
            // The row's own id, read afresh: the row handed in may predate it.
            const std::optional<QString> cloudId = cloudIdOf(c, "videos", "cloud_video_id", id);
            if (!cloudId) return std::nullopt; // deleted meanwhile
            // A rename before the video has a cloud id keeps its time too: the
            // video's announcement sends it, and the last rename wins by it
            // against a record of the same video made on another device.
            storeStamp(c, "videos", "id", id, stamp, "title_updated_at");
            if (cloudId->isEmpty()) return std::nullopt;
            return record(QStringLiteral("video.rename"), *cloudId, stamp, QJsonObject{{QStringLiteral("title"), title}});
        });
}

QFuture<void> SyncPushService::pushVideoFavorite(db::Video video, bool isFavorite) {
    if (!_enabled()) return done();
    return buildAndSend("video favourite", [id = video.id, isFavorite, stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> cloudId = cloudIdOf(c, "videos", "cloud_video_id", id);
        if (!cloudId) return std::nullopt; // deleted meanwhile
        // Kept before the video has a cloud id too, as a rename's: its
        // announcement, and a take-over of another copy's record, send it
        // with that time.
        storeStamp(c, "videos", "id", id, stamp, "favorite_updated_at");
        // Without a cloud id only the time is kept for now. When the video is announced,
        // appendVideoContent sends the flag with that time if it is still set.
        if (cloudId->isEmpty()) return std::nullopt;
        return record(QStringLiteral("video.favorite"), *cloudId, stamp, QJsonObject{{QStringLiteral("isFavorite"), isFavorite}});
    });
}

// Builds again what the service should hold about one video, under the id its row has now. The
// metadata comes first, because the memberships, settings and notes after it name the video by
// that id. The answer is false when the row is gone, has no cloud id or could not be read, and the
// engine then asks again at a later tick.
QFuture<bool> SyncPushService::pushVideoUnderNewId(qint64 videoId) {
    if (!_enabled()) return QtFuture::makeReadyFuture(false);
    const QString stamp = _nowIso();
    QFuture<QJsonArray> built = db_->run([videoId, stamp](db::SqlConnection& c) {
        QJsonArray out;
        const std::optional<db::Video> v = c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {videoId});
        if (!v || !present(v->cloudVideoId)) return out;
        const QString cloudId = *v->cloudVideoId;
        out.append(metaRecord(*v, cloudId, stamp));
        const db::ResultSet memberships =
            c.query(QStringLiteral("SELECT p.cloud_playlist_id, pv.sort_order FROM playlist_videos pv "
                                   "JOIN playlists p ON p.id = pv.playlist_id WHERE pv.video_id = ? "
                                   "AND p.cloud_playlist_id IS NOT NULL AND p.cloud_playlist_id <> '' ORDER BY pv.playlist_id"),
                    {videoId});
        for (int r = 0; r < memberships.rowCount(); ++r)
            out.append(membershipRecord(memberships.at(r, 0).toString(), cloudId, memberships.at(r, 1).toLongLong(), stamp));
        appendVideoContent(c, *v, cloudId, stamp, true, out);
        return out;
    });
    // QPromise cannot be copied, and the steps below run after this function has returned, so they
    // share it through a pointer. Each way through them has to finish it, or the caller would wait
    // for ever.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> answer = promise->future();
    // Read at the call, so that records refused later are filed under the user they were built
    // for, even if the session has ended by the time the reply arrives.
    const std::optional<auth::AuthSession> session = sessions_->session();
    const QString userUid = session ? session->userUid : QString();
    whenFinished(this, built, [this, promise, userUid](QFuture<QJsonArray> f) {
        QJsonArray records;
        try {
            records = QFuture<QJsonArray>(f).result();
        } catch (...) {
            logLine(QStringLiteral("video records under the new id failed: ") + exceptionText(std::current_exception()));
        }
        if (records.isEmpty()) {
            promise->addResult(false);
            promise->finish();
            return;
        }
        whenFinished(this, sendSlices(records), [this, promise, userUid](QFuture<Delivery> sent) {
            const Delivery d = sent.result();
            for (const QJsonValue& v : d.dropped)
                logLine(QStringLiteral("change dropped as malformed: %1 %2")
                            .arg(v.toObject().value(QStringLiteral("type")).toString(),
                                 v.toObject().value(QStringLiteral("id")).toString()));
            // Without a user there is no queue to put refused records in, so the answer is true
            // only if none were refused. Dropped records do not count against it: sending them
            // again would not help.
            if (d.kept.isEmpty() || userUid.isEmpty()) {
                promise->addResult(d.kept.isEmpty());
                promise->finish();
                return;
            }
            // What was refused waits with the other change records.
            whenFinished(this, keepForLater(userUid, d.kept), [promise](QFuture<void> kept) {
                bool stored = true;
                try {
                    kept.waitForFinished();
                } catch (...) {
                    stored = false;
                }
                promise->addResult(stored);
                promise->finish();
            });
        });
    });
    return answer;
}

QFuture<void> SyncPushService::pushVideoState(qint64 videoId, VideoStateChange change) {
    // An empty change is turned away here, before it can take a turn or stamp the row: a record
    // without any setting would only move the time forward.
    if (!_enabled() || change.isEmpty()) return done();
    return buildAndSend("video state", [videoId, change, stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> cloudId = cloudIdOf(c, "videos", "cloud_video_id", videoId);
        if (!cloudId) return std::nullopt; // deleted meanwhile
        // The time of each change is kept, also before the video has a cloud
        // id: whatever sends the setting again later sends it with that time.
        QStringList changed;
        if (change.mirrored) changed << QStringLiteral("mirrored");
        if (change.rotation) changed << QStringLiteral("rotation");
        if (change.metronomeEnabled) changed << QStringLiteral("metronomeEnabled");
        if (change.metronomeBpm) changed << QStringLiteral("metronomeBpm");
        if (change.metronomeOffsetMs) changed << QStringLiteral("metronomeOffsetMs");
        storeSettingTimes(c, videoId, changed, stamp);
        if (cloudId->isEmpty()) return std::nullopt;
        // Only the settings that this change touches are sent. The untouched ones would otherwise
        // go out under the time of an edit that did not concern them and could win against a later
        // change made on another device.
        QJsonObject payload;
        if (change.mirrored) payload.insert(QStringLiteral("mirrored"), *change.mirrored);
        if (change.rotation) payload.insert(QStringLiteral("rotation"), *change.rotation);
        if (change.metronomeEnabled) payload.insert(QStringLiteral("metronomeEnabled"), *change.metronomeEnabled);
        if (change.metronomeBpm) payload.insert(QStringLiteral("metronomeBpm"), *change.metronomeBpm);
        if (change.metronomeOffsetMs) payload.insert(QStringLiteral("metronomeOffsetMs"), *change.metronomeOffsetMs);
        // The row as a whole takes the record's time, in addition to the time kept for each
        // setting above.
        storeStamp(c, "video_states", "video_id", videoId, stamp);
        return record(QStringLiteral("video.state.update"), *cloudId, stamp, payload);
    });
}

QFuture<void> SyncPushService::pushAbRange(qint64 videoId, std::optional<qint64> abStartMs, std::optional<qint64> abEndMs) {
    // There is no test for an empty change as in pushVideoState: two unset marks are a real
    // change, namely the removal of the range, and go out as two nulls.
    if (!_enabled()) return done();
    return buildAndSend("A-B marks", [=, stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> cloudId = cloudIdOf(c, "videos", "cloud_video_id", videoId);
        if (!cloudId) return std::nullopt; // deleted meanwhile
        storeSettingTimes(c, videoId, {kAbSetting}, stamp);
        if (cloudId->isEmpty()) return std::nullopt;
        storeStamp(c, "video_states", "video_id", videoId, stamp);
        return record(
            QStringLiteral("video.state.update"), *cloudId, stamp,
            QJsonObject{{QStringLiteral("abStartMs"), orNull(abStartMs)}, {QStringLiteral("abEndMs"), orNull(abEndMs)}});
    });
}

QFuture<void> SyncPushService::pushNoteUpsert(db::VideoNote note) {
    if (!_enabled()) return done();
    return buildAndSend("note upsert", [note = std::move(note), stamp = _nowIso()](db::SqlConnection& c) -> Built {
        std::optional<QString> cloudId = cloudIdOf(c, "video_notes", "cloud_note_id", note.id);
        if (!cloudId) return std::nullopt; // deleted meanwhile
        // The note gets its id even if its video has none yet and nothing can be sent. When the
        // video is announced, appendVideoContent finds the note with this id and sends it with the
        // time stored here.
        if (cloudId->isEmpty()) {
            cloudId = newCloudId();
            c.execute(QStringLiteral("UPDATE video_notes SET cloud_note_id = ?, updated_at_iso = ? WHERE id = ?"),
                      {*cloudId, stamp, note.id});
        }
        const std::optional<QString> videoCloudId = cloudIdOf(c, "videos", "cloud_video_id", note.videoId);
        if (!present(videoCloudId)) return std::nullopt;
        storeStamp(c, "video_notes", "id", note.id, stamp);
        return noteRecord(note, *cloudId, *videoCloudId, stamp);
    });
}

QFuture<void> SyncPushService::pushNoteDelete(QString cloudNoteId) {
    if (!_enabled() || cloudNoteId.isEmpty()) return done();
    return sendNow(record(QStringLiteral("note.delete"), cloudNoteId, _nowIso()));
}

// Sends the day's whole total, not the seconds added since the last push. The record id is made of
// profile and day, so repeated pushes of one day carry the same id, and a lost or repeated one
// does not distort a sum.
QFuture<void> SyncPushService::pushPracticeDay(qint64 profileId, QDate day, qint64 totalSeconds, bool goalReached) {
    if (!_enabled()) return done();
    return buildAndSend("practice day", [=, stamp = _nowIso()](db::SqlConnection& c) -> Built {
        const std::optional<QString> profileCloudId = _ensureProfileCloudId(c, profileId, stamp);
        if (!profileCloudId) return std::nullopt;
        return practiceDayRecord(*profileCloudId, dayText(day), totalSeconds, goalReached, stamp);
    });
}

// --- the pending-metadata push ----------------------------------------------------

namespace {
// What one build hands to the steps after it. The local ids are kept by kind because the two kinds
// get different sync states after delivery: embedded videos have no file to send, local ones do.
struct PendingRun {
    QJsonArray records;
    QList<qint64> youtube; // videos taken, by kind
    QList<qint64> local;
    bool fileSyncOff = false;
};

// Makes the inside of an SQL IN list, so 3 and 7 become "3,7". The values are integers read from
// the database, so they can stand in the text unquoted. The callers make sure the list is not
// empty.
QString idList(const QList<qint64>& ids) {
    QStringList parts;
    parts.reserve(ids.size());
    for (qint64 id : ids)
        parts << QString::number(id);
    return parts.join(QLatin1Char(','));
}
} // namespace

// Announces videos that have no cloud id yet, together with what was done to them before. It runs
// in three stages: build the records and store the new ids, deliver in slices, then set the sync
// state of the videos whose metadata was accepted while the refused records go to the outbox.
QFuture<void> SyncPushService::pushPendingMetadata() {
    if (!_enabled()) return done();
    const QString stamp = _nowIso();
    QFuture<PendingRun> built = db_->run([stamp](db::SqlConnection& c) {
        return keepingWrites<PendingRun>(c, [&stamp](db::SqlConnection& t) {
            PendingRun run;
            // File sync counts as on unless the setting is exactly "false"; a missing row means
            // on.
            const db::ResultSet setting = t.query(QStringLiteral("SELECT value FROM app_settings WHERE key = 'video_file_sync'"));
            run.fileSyncOff = !setting.isEmpty() && setting.at(0, 0).toString() == QLatin1String("false");
            // The missing cloud id is itself the mark of a pending video, so the limit needs no
            // bookkeeping: videos beyond it still have no id and are found by the next run.
            const QList<db::Video> videos = t.select<db::Video>(
                QStringLiteral("WHERE %1 AND (cloud_video_id IS NULL OR cloud_video_id = '') ORDER BY id LIMIT %2")
                    .arg(kVideoSelectKinds)
                    .arg(kMaxPendingVideos));
            QList<QString> cloudIds;
            for (const db::Video& v : videos) {
                const QString cloudId = newCloudId();
                // From here on the video no longer matches the selection above, whatever becomes
                // of its records. Refused ones are therefore not built again by a later run but
                // have to go through the outbox.
                t.execute(QStringLiteral("UPDATE videos SET cloud_video_id = ? WHERE id = ?"), {cloudId, v.id});
                run.records.append(metaRecord(v, cloudId, stamp));
                cloudIds.append(cloudId);
                (v.kind == QLatin1String("youtube_embed") ? run.youtube : run.local).append(v.id);
            }
            if (videos.isEmpty()) return run;
            const QList<qint64> taken = run.youtube + run.local;
            // Runs after the ids were written in the same transaction, so the join already returns
            // the new ones. Every metadata record stands before the first membership in the list,
            // so a membership does not arrive ahead of its video.
            const db::ResultSet memberships =
                t.query(QStringLiteral("SELECT p.cloud_playlist_id, v.cloud_video_id, pv.sort_order FROM playlist_videos pv "
                                       "JOIN playlists p ON p.id = pv.playlist_id JOIN videos v ON v.id = pv.video_id "
                                       "WHERE p.cloud_playlist_id IS NOT NULL AND p.cloud_playlist_id <> '' "
                                       "AND pv.video_id IN (%1) ORDER BY pv.video_id, pv.playlist_id")
                            .arg(idList(taken)));
            for (int r = 0; r < memberships.rowCount(); ++r) {
                const QString playlistCloudId = memberships.at(r, 0).toString();
                const QString videoCloudId = memberships.at(r, 1).toString();
                if (playlistCloudId.isEmpty() || videoCloudId.isEmpty()) continue;
                run.records.append(membershipRecord(playlistCloudId, videoCloudId, memberships.at(r, 2).toLongLong(), stamp));
            }
            // What was done to the videos before they had a cloud id: nothing
            // of it could be sent then.
            for (qsizetype i = 0; i < videos.size(); ++i)
                appendVideoContent(t, videos.at(i), cloudIds.at(i), stamp, false, run.records);
            return run;
        });
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    whenFinished(this, built, [this, promise](QFuture<PendingRun> f) {
        PendingRun run;
        try {
            run = QFuture<PendingRun>(f).result();
        } catch (...) {
            logLine(QStringLiteral("pending metadata build failed: ") + exceptionText(std::current_exception()));
            promise->finish();
            return;
        }
        if (run.records.isEmpty()) {
            promise->finish();
            return;
        }
        const qsizetype count = run.records.size();
        const std::optional<auth::AuthSession> session = sessions_->session();
        const QString userUid = session ? session->userUid : QString();
        whenFinished(this, sendSlices(run.records), [this, promise, run, count, userUid](QFuture<Delivery> sent) {
            const Delivery d = sent.result();
            // The cloud ids of the videos whose metadata the service took.
            QStringList acceptedVideos;
            for (const QJsonValue& v : d.accepted)
                if (v.toObject().value(QStringLiteral("type")).toString() == QLatin1String("video.meta_upsert"))
                    acceptedVideos << v.toObject().value(QStringLiteral("id")).toString();
            // Decides only whether success is logged; a partly refused push still goes through the
            // steps below.
            const bool whole = d.kept.isEmpty() && d.dropped.isEmpty();
            for (const QJsonValue& v : d.dropped)
                logLine(QStringLiteral("change dropped as malformed: %1 %2")
                            .arg(v.toObject().value(QStringLiteral("type")).toString(),
                                 v.toObject().value(QStringLiteral("id")).toString()));
            // Refused records, memberships included, are sent again at the next tick.
            QFuture<void> keptForLater = d.kept.isEmpty() || userUid.isEmpty() ? done() : keepForLater(userUid, d.kept);
            // Embedded videos have nothing to upload; with file sync off a local
            // one announced here is only its metadata until file sync is back on.
            QFuture<void> marked = db_->run([run, acceptedVideos](db::SqlConnection& c) {
                // With nothing accepted, the videos keep their state, since the service does not
                // know them yet.
                if (acceptedVideos.isEmpty()) return;
                QStringList marks;
                QVariantList ids;
                for (const QString& id : acceptedVideos) {
                    marks << QStringLiteral("?");
                    ids << id;
                }
                // One placeholder for each accepted id: two of them give " AND cloud_video_id IN
                // (?,?)". Together with the local ids this limits the updates below to videos of
                // this run whose metadata was accepted, and a row whose cloud id has changed since
                // then no longer matches.
                const QString accepted = QStringLiteral(" AND cloud_video_id IN (%1)").arg(marks.join(QLatin1Char(',')));
                if (!run.youtube.isEmpty())
                    c.execute(QStringLiteral("UPDATE videos SET sync_state = 'synced' WHERE id IN (%1)").arg(idList(run.youtube)) +
                                  accepted,
                              ids);
                // With file sync on, a local video keeps its state, because only its metadata went
                // out here. The condition on the state leaves alone a row that became synced or
                // began to sync between the build and this update.
                if (run.fileSyncOff && !run.local.isEmpty())
                    c.execute(QStringLiteral("UPDATE videos SET sync_state = 'meta_only' WHERE id IN (%1) "
                                             "AND sync_state NOT IN ('synced', 'syncing')")
                                      .arg(idList(run.local)) +
                                  accepted,
                              ids);
            });
            whenFinished(this, marked, [this, promise, count, whole, keptForLater](QFuture<void> m) {
                try {
                    m.waitForFinished();
                    // Told only after the update has been committed, so that whoever reads the
                    // tables on this signal sees the new states.
                    db_->notifySyncTablesChanged();
                    if (whole) logLine(QStringLiteral("metadata pushed (%1)").arg(count));
                } catch (...) {
                    logLine(QStringLiteral("pending metadata state failed: ") + exceptionText(std::current_exception()));
                }
                // The refused records are being queued at the same time as the states are stored.
                // The push counts as finished only when both are done, even if storing the states
                // failed.
                whenFinished(this, keptForLater, [promise](const QFuture<void>&) { promise->finish(); });
            });
        });
    });
    return finished;
}

// --- the initial full push --------------------------------------------------------

namespace {
// `alreadyPushed` sets a finished push apart from a library with nothing to send. Both have no
// records, but in the second case the flag still has to be stored.
struct InitialRun {
    bool alreadyPushed = false;
    QJsonArray records;
};
} // namespace

// Reads the profile with its playlists and memberships and pushes each through the single
// operations. They take their turns in the order of the calls, so the profile goes before its
// playlists and these before their memberships. Rows without a cloud id get one on the way, except
// the videos: a membership of an unannounced video yields no record here and goes with that
// video's announcement.
QFuture<void> SyncPushService::pushImportedProfile(qint64 profileId) {
    if (!_enabled()) return done();
    struct Imported {
        QList<db::Profile> profile;
        QList<db::Playlist> playlists;
        QList<db::PlaylistVideo> memberships;
    };
    auto read = db_->run([profileId](db::SqlConnection& c) {
        Imported out;
        out.profile = c.select<db::Profile>(QStringLiteral("WHERE id = ?"), {profileId});
        out.playlists = c.select<db::Playlist>(QStringLiteral("WHERE profile_id = ? ORDER BY id"), {profileId});
        out.memberships = c.select<db::PlaylistVideo>(
            QStringLiteral("WHERE playlist_id IN (SELECT id FROM playlists WHERE profile_id = ?) ORDER BY playlist_id, sort_order"),
            {profileId});
        return out;
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    whenFinished(this, read, [this, promise](QFuture<Imported> f) {
        // Waiting for the last push is enough, because a turn ends only after the one before it
        // has. The finished start value covers an import that holds nothing.
        QFuture<void> last = done();
        try {
            const Imported imported = f.result();
            for (const db::Profile& p : imported.profile)
                last = pushProfileUpsert(p);
            for (const db::Playlist& p : imported.playlists)
                last = pushPlaylistUpsert(p);
            for (const db::PlaylistVideo& m : imported.memberships)
                last = pushPlaylistVideoUpsert(m.playlistId, m.videoId, m.sortOrder);
        } catch (const std::exception& e) {
            logLine(QStringLiteral("imported profile not pushed: %1").arg(QString::fromUtf8(e.what())));
        }
        whenFinished(this, last, [promise](QFuture<void>) { promise->finish(); });
    });
    return finished;
}

QFuture<void> SyncPushService::resendTakenOver(QList<TakeOver> takeOvers) {
    if (!_enabled()) return done();
    struct Children {
        QList<db::Playlist> playlists;
        QList<db::PlaylistVideo> memberships;
        QList<db::VideoNote> notes;
        QJsonArray videoRecords; // a kept video's title and favourite, with their own times
    };
    auto read = db_->run([takeOvers](db::SqlConnection& c) {
        Children out;
        // A membership can be reached from its playlist and from its video. If playlist 4 and
        // video 9 were both taken over, the membership (4, 9) is found twice but added once.
        QSet<std::pair<qint64, qint64>> seen;
        auto addMemberships = [&](const QString& where, qint64 id) {
            for (const db::PlaylistVideo& m : c.select<db::PlaylistVideo>(where + QStringLiteral(" ORDER BY sort_order"), {id}))
                if (!seen.contains({m.playlistId, m.videoId})) {
                    seen.insert({m.playlistId, m.videoId});
                    out.memberships.append(m);
                }
        };
        for (const TakeOver& t : takeOvers) {
            switch (t.kind) {
            case TakeOver::Kind::Profile:
                // A playlist's record names its profile by cloud id, so the playlists have to go
                // again under the id kept. Their memberships name only the playlist and the video
                // and are not affected.
                out.playlists += c.select<db::Playlist>(QStringLiteral("WHERE profile_id = ? ORDER BY id"), {t.localId});
                break;
            case TakeOver::Kind::Playlist:
                addMemberships(QStringLiteral("WHERE playlist_id = ?"), t.localId);
                break;
            case TakeOver::Kind::Video: {
                // Memberships and notes both carry the video's cloud id in their records, so both
                // are sent again. Their own functions read the ids afresh and thus use the one the
                // row holds now.
                addMemberships(QStringLiteral("WHERE video_id = ?"), t.localId);
                out.notes += c.select<db::VideoNote>(QStringLiteral("WHERE video_id = ? ORDER BY id"), {t.localId});
                // The kept record may lack what the other one held: the last
                // rename, the favourite and the player settings go again under
                // the kept id, each with the time of its last change here, so
                // the later of the two stays.
                const std::optional<db::Video> v = c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {t.localId});
                // The video may have been deleted since the snapshot was applied. Without a row or
                // a cloud id, no records of its own can be addressed; what was gathered above
                // stays in the list.
                if (!v || !present(v->cloudVideoId)) break;
                if (const std::optional<QJsonObject> rename = renameRecord(*v, *v->cloudVideoId)) out.videoRecords.append(*rename);
                // Sent whenever a time is stored, even when the flag is off: taking a video out of
                // the favourites is a change that has to reach the kept record too.
                if (present(v->favoriteUpdatedAt)) out.videoRecords.append(favoriteRecord(*v, *v->cloudVideoId, *v->favoriteUpdatedAt));
                // A setting never changed here goes with none: its value came
                // from the record that goes, under the time of that record's
                // latest change of any setting, and would win against a later
                // change of it made elsewhere to the kept record. The device
                // that changed it sends it again itself.
                const std::optional<db::VideoState> s = c.selectOne<db::VideoState>(QStringLiteral("WHERE video_id = ?"), {t.localId});
                if (!s) break;
                const std::optional<QString> sent = appendStateRecords(c, *s, *v->cloudVideoId, std::nullopt, out.videoRecords);
                // The row then keeps no later time than what it sent, so the
                // kept record (which holds that and the rest) is taken in.
                c.execute(QStringLiteral("UPDATE video_states SET updated_at_iso = ? WHERE video_id = ?"),
                          {sent ? QVariant(*sent) : QVariant(), t.localId});
                break;
            }
            }
        }
        return out;
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    whenFinished(this, read, [this, promise](QFuture<Children> f) {
        QFuture<void> last = done();
        try {
            const Children children = f.result();
            // Playlists before the memberships that refer to them.
            for (const db::Playlist& p : children.playlists)
                last = pushPlaylistUpsert(p);
            for (const db::PlaylistVideo& m : children.memberships)
                last = pushPlaylistVideoUpsert(m.playlistId, m.videoId, m.sortOrder);
            for (const db::VideoNote& n : children.notes)
                last = pushNoteUpsert(n);
            // These records are complete and carry the times of the original changes, so they are
            // sent as they are. Going through pushVideoRename or pushVideoFavorite would give them
            // the present time and let them win against later changes made elsewhere.
            for (const QJsonValue& r : children.videoRecords)
                last = sendNow(r.toObject());
        } catch (const std::exception& e) {
            logLine(QStringLiteral("resend after take-over failed: %1").arg(QString::fromUtf8(e.what())));
        }
        whenFinished(this, last, [promise](QFuture<void>) { promise->finish(); });
    });
    return finished;
}

// Sends the whole library once for each account. A flag in `app_settings`, whose key ends in the
// user's id, records that this is done, so signing in with another account starts a push of its
// own. Until the flag is stored, each call builds the push anew, with the ids stored by the
// earlier attempts.
QFuture<void> SyncPushService::pushInitialStateIfNeeded() {
    if (!_enabled()) return done();
    const std::optional<auth::AuthSession> session = sessions_->session();
    if (!session) return done();
    const QString key = QLatin1String(kInitialPushedKeyPrefix) + session->userUid;
    const QString stamp = _nowIso();
    QFuture<InitialRun> built = db_->run([key, stamp](db::SqlConnection& c) {
        InitialRun run;
        const db::ResultSet flag = c.query(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {key});
        if (!flag.isEmpty() && flag.at(0, 0).toString() == QLatin1String("true")) {
            run.alreadyPushed = true;
            return run;
        }
        run.records = keepingWrites<QJsonArray>(c, [&stamp](db::SqlConnection& t) {
            QJsonArray out;
            // Local id to cloud id of the rows that got a record in this run. Later records are
            // built only if the rows they name are in here. The order of the loops matters too:
            // profiles and videos, then playlists, memberships and notes, so that a record follows
            // the ones it refers to.
            QHash<qint64, QString> profiles, videos, playlists;
            // Stays empty when there is no profile at all; the practice days are then left out,
            // since their record id needs one.
            QString firstProfile;
            for (const db::Profile& p : t.select<db::Profile>(QStringLiteral("ORDER BY id"))) {
                const std::optional<QString> cloudId = _ensureProfileCloudId(t, p.id, stamp);
                if (!cloudId) continue;
                if (firstProfile.isEmpty()) firstProfile = *cloudId;
                profiles.insert(p.id, *cloudId);
                out.append(record(QStringLiteral("profile.upsert"), *cloudId, stamp, profilePayload(p)));
            }
            for (const db::Video& v : t.select<db::Video>(QStringLiteral("WHERE %1 ORDER BY id").arg(kVideoSelectKinds))) {
                QString cloudId = v.cloudVideoId.value_or(QString());
                if (cloudId.isEmpty()) {
                    cloudId = newCloudId();
                    t.execute(QStringLiteral("UPDATE videos SET cloud_video_id = ? WHERE id = ?"), {cloudId, v.id});
                }
                videos.insert(v.id, cloudId);
                out.append(metaRecord(v, cloudId, stamp));
                if (v.isFavorite)
                    out.append(record(QStringLiteral("video.favorite"), cloudId,
                                      present(v.favoriteUpdatedAt) ? *v.favoriteUpdatedAt : stamp,
                                      QJsonObject{{QStringLiteral("isFavorite"), true}}));
            }
            for (const db::Playlist& p : t.select<db::Playlist>(QStringLiteral("ORDER BY id"))) {
                const std::optional<QString> cloudId = _ensurePlaylistCloudId(t, p.id, stamp);
                // A playlist whose profile was not sent is skipped and not noted in `playlists`,
                // which makes the next loop skip its memberships as well.
                if (!cloudId || !profiles.contains(p.profileId)) continue;
                playlists.insert(p.id, *cloudId);
                out.append(
                    record(QStringLiteral("playlist.upsert"), *cloudId, stamp, playlistPayload(p, profiles.value(p.profileId))));
            }
            for (const db::PlaylistVideo& m : t.select<db::PlaylistVideo>(QStringLiteral("ORDER BY playlist_id, sort_order"))) {
                if (!playlists.contains(m.playlistId) || !videos.contains(m.videoId)) continue;
                out.append(membershipRecord(playlists.value(m.playlistId), videos.value(m.videoId), m.sortOrder, stamp));
            }
            for (const db::VideoNote& n : t.select<db::VideoNote>(QStringLiteral("ORDER BY id"))) {
                if (!videos.contains(n.videoId)) continue;
                QString cloudId = n.cloudNoteId.value_or(QString());
                // A note that already had an id goes with its stored time, so a note edited later
                // on another device can still win. The present time is used only for a note
                // without a stored time or with a new id.
                QString updatedAt = n.updatedAtIso.value_or(QString());
                if (cloudId.isEmpty()) {
                    cloudId = newCloudId();
                    updatedAt = stamp;
                    t.execute(QStringLiteral("UPDATE video_notes SET cloud_note_id = ?, updated_at_iso = ? WHERE id = ?"),
                              {cloudId, stamp, n.id});
                }
                out.append(noteRecord(n, cloudId, videos.value(n.videoId), updatedAt.isEmpty() ? stamp : updatedAt));
            }
            for (const db::ProfileSetting& s : t.select<db::ProfileSetting>()) {
                // Settings that concern this device alone stay here, and so do those of a profile
                // that got no record.
                if (kDeviceLocalSettingKeys.contains(s.key) || !profiles.contains(s.profileId)) continue;
                const QString profileCloudId = profiles.value(s.profileId);
                out.append(record(QStringLiteral("settings.upsert"), profileCloudId + QLatin1Char(':') + s.key,
                                  present(s.updatedAtIso) ? *s.updatedAtIso : stamp,
                                  QJsonObject{{QStringLiteral("profileId"), profileCloudId},
                                              {QStringLiteral("key"), s.key},
                                              {QStringLiteral("value"), s.value}}));
            }
            // Practice days belong to no profile here: they are filed under the first.
            if (!firstProfile.isEmpty())
                for (const db::PracticeDay& d : t.select<db::PracticeDay>(QStringLiteral("ORDER BY date")))
                    out.append(practiceDayRecord(firstProfile, dayText(d.date.toLocalTime().date()), d.totalSeconds,
                                                 d.goalReached, stamp));
            return out;
        });
        return run;
    });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> finished = promise->future();
    auto storeFlag = [this, key] { return db_->setSetting(key, QStringLiteral("true")); };
    whenFinished(this, built, [this, promise, storeFlag](QFuture<InitialRun> f) {
        InitialRun run;
        try {
            run = QFuture<InitialRun>(f).result();
        } catch (...) {
            logLine(QStringLiteral("initial push build failed: ") + exceptionText(std::current_exception()));
            promise->finish();
            return;
        }
        if (run.alreadyPushed) {
            promise->finish();
            return;
        }
        // What the cloud holds already (the engine pulled the account's
        // library before this push) is not sent again.
        if (cloudKeys_) {
            // Translates a record's type into the prefix used in the set of cloud keys: a
            // membership with the id "p1:v1" is looked up as "membership:p1:v1". Types missing
            // from this table, such as favourites, profile settings and practice days, get an
            // empty prefix and are always sent.
            static const QHash<QString, QString> keyTypes{{QStringLiteral("profile.upsert"), QStringLiteral("profile:")},
                                                          {QStringLiteral("playlist.upsert"), QStringLiteral("playlist:")},
                                                          {QStringLiteral("video.meta_upsert"), QStringLiteral("video:")},
                                                          {QStringLiteral("playlist_video.upsert"), QStringLiteral("membership:")},
                                                          {QStringLiteral("note.upsert"), QStringLiteral("note:")}};
            const QSet<QString> known = cloudKeys_();
            QJsonArray lacking;
            for (const QJsonValue& r : std::as_const(run.records)) {
                const QString prefix = keyTypes.value(r.toObject().value(QLatin1String("type")).toString());
                if (prefix.isEmpty() || !known.contains(prefix + r.toObject().value(QLatin1String("id")).toString()))
                    lacking.append(r);
            }
            run.records = lacking;
        }
        // Also reached when the cloud already holds everything that would have been sent. The push
        // is then complete, and the flag is stored so that the library is not built again at each
        // tick.
        if (run.records.isEmpty()) {
            whenFinished(this, storeFlag(), [promise](const QFuture<void>&) { promise->finish(); });
            return;
        }
        const qsizetype count = run.records.size();
        whenFinished(this, sendSlices(std::move(run.records)), [this, promise, storeFlag, count](QFuture<Delivery> sent) {
            for (const QJsonValue& v : sent.result().dropped)
                logLine(QStringLiteral("change dropped as malformed: %1 %2")
                            .arg(v.toObject().value(QStringLiteral("type")).toString(),
                                 v.toObject().value(QStringLiteral("id")).toString()));
            // Nothing is kept for later: the next tick builds the whole push again.
            if (!sent.result().kept.isEmpty()) {
                logLine(QStringLiteral("initial push incomplete; will retry next tick"));
                promise->finish();
                return;
            }
            // Stored only after every slice was delivered; records dropped as malformed do not
            // prevent it, since they would fail at each new attempt. If the flag cannot be stored,
            // the next call runs the push again.
            whenFinished(this, storeFlag(), [promise, count](QFuture<void> stored) {
                try {
                    stored.waitForFinished();
                    logLine(QStringLiteral("initial full push done (%1 changes)").arg(count));
                } catch (...) {
                    logLine(QStringLiteral("initial push flag not stored: ") + exceptionText(std::current_exception()));
                }
                promise->finish();
            });
        });
    });
    return finished;
}

} // namespace tavlo::sync
