/*
 * Queues change records in pending_sync_changes and posts records to the service in slices. The
 * two halves share only the small record helpers: the outbox functions run SQL synchronously on
 * the connection they are given, while deliverInSlices works through futures and does not touch
 * the table. Rows come out of take with their seq, and remove needs that seq. A Delivery holds
 * records only, so the caller matches them to their rows itself.
 */
#include "change_outbox.h"

#include "core/network/when_finished.h"

#include <QJsonDocument>
#include <QPromise>
#include <QStringList>

#include <deque>
#include <memory>

namespace tavlo::sync {

namespace {

// A missing or non-string member reads as empty text here and in the two helpers below.
QString typeOf(const QJsonObject& change) {
    return change.value(QStringLiteral("type")).toString();
}

QString idOf(const QJsonObject& change) {
    return change.value(QStringLiteral("id")).toString();
}

// keep and take compare stamps as plain text, so the greater one is the later one only while the
// stamps share one sortable format and time zone. A missing stamp sorts before any other.
QString stampOf(const QJsonObject& change) {
    return change.value(QStringLiteral("updatedAt")).toString();
}

/// The types whose `id` is the video's cloud id.
bool idIsVideo(const QString& type) {
    return type == QLatin1String("video.meta_upsert") || type == QLatin1String("video.rename") ||
           type == QLatin1String("video.favorite") || type == QLatin1String("video.state.update");
}

/// The types whose payload's `videoId` is the video's cloud id.
bool payloadNamesVideo(const QString& type) {
    // The own id of these records is something else: a playlist_video id is composed from two ids,
    // and a note has its own.
    return type == QLatin1String("playlist_video.upsert") || type == QLatin1String("playlist_video.delete") ||
           type == QLatin1String("note.upsert");
}

/// The video cloud id the record carries, or empty.
QString videoCloudIdOf(const QJsonObject& change) {
    const QString type = typeOf(change);
    if (idIsVideo(type)) return idOf(change);
    if (payloadNamesVideo(type))
        return change.value(QStringLiteral("payload")).toObject().value(QStringLiteral("videoId")).toString();
    return {};
}

/// The record sent under the video's new cloud id.
QJsonObject withVideoCloudId(QJsonObject change, const QString& cloudId) {
    // Only for records from which videoCloudIdOf reads an id; any other type would gain a videoId
    // and a wrong id. take keeps to this because keep links a row to a video only when that id is
    // not empty.
    const QString type = typeOf(change);
    if (idIsVideo(type)) {
        change.insert(QStringLiteral("id"), cloudId);
        return change;
    }
    QJsonObject payload = change.value(QStringLiteral("payload")).toObject();
    payload.insert(QStringLiteral("videoId"), cloudId);
    // The payload above is a copy, so it has to be put back for the change to count.
    change.insert(QStringLiteral("payload"), payload);
    // The id of a playlist_video record contains the video: playlistId "p1" and cloud id "v9" give
    // "p1:v9". A note keeps its id.
    if (type != QLatin1String("note.upsert"))
        change.insert(QStringLiteral("id"), payload.value(QStringLiteral("playlistId")).toString() + QLatin1Char(':') + cloudId);
    return change;
}

QString text(const QJsonObject& change) {
    return QString::fromUtf8(QJsonDocument(change).toJson(QJsonDocument::Compact));
}

// State of one delivery, shared by the callbacks of its successive requests; the pending
// callback's shared_ptr keeps it alive. slices holds what is not yet sent, and the slice in flight
// is held by the callback.
struct Run {
    PostChanges post;
    std::deque<QJsonArray> slices;
    Delivery result;
    QPromise<Delivery> promise;
};

void sendNext(QObject* context, std::shared_ptr<Run> run) {
    // The single exit of the delivery, also reached at once when there were no records.
    if (run->slices.empty()) {
        run->promise.addResult(run->result);
        run->promise.finish();
        return;
    }
    const QJsonArray slice = run->slices.front();
    run->slices.pop_front();
    QFuture<ChangeReply> sent;
    // A post that throws counts as unanswered: the default reply has status 0 and ends in the
    // refusal branch below.
    try {
        sent = run->post(slice);
    } catch (...) {
        sent = QtFuture::makeReadyFuture(ChangeReply{});
    }
    // The next request starts only from this callback, which keeps requests one at a time and in
    // order.
    whenFinished(context, sent, [context, run, slice](QFuture<ChangeReply> f) {
        ChangeReply reply;
        try {
            // result() is read only if there is one, and it can rethrow a failure; in both cases
            // the reply stays at status 0.
            if (f.resultCount()) reply = QFuture<ChangeReply>(f).result();
        } catch (...) {
        }
        if (reply.statusCode != 0) run->result.answered = true;
        if (reply.accepted()) {
            for (const QJsonValue& v : slice)
                run->result.accepted.append(v);
            return sendNext(context, run);
        }
        // Too large: the halves go on their own.
        if (reply.statusCode == 413 && slice.size() > 1) {
            // Five records split into 2 and 3. A slice of one is excluded above because it would
            // split into nothing and itself without end.
            const qsizetype half = slice.size() / 2;
            QJsonArray first, second;
            for (qsizetype i = 0; i < slice.size(); ++i)
                (i < half ? first : second).append(slice.at(i));
            // Pushed in reverse so that the first half is sent first, ahead of the later slices.
            run->slices.push_front(second);
            run->slices.push_front(first);
            return sendNext(context, run);
        }
        // Named malformed: those are dropped, the others are sent again.
        QJsonArray rest;
        bool named = false;
        for (const QJsonValue& v : slice) {
            if (reply.namesMalformed(v.toObject())) {
                run->result.dropped.append(v);
                named = true;
            } else {
                rest.append(v);
            }
        }
        // Each resend is at least one record shorter, so this repetition ends. Without a named
        // record the same slice would go out again forever.
        if (named) {
            if (!rest.isEmpty()) run->slices.push_front(rest);
            return sendNext(context, run);
        }
        // Refused or unanswered: this slice and the ones after it wait.
        run->result.refusedWith = reply.statusCode;
        // kept gets this slice first and then the unsent ones, which preserves the original order.
        for (const QJsonValue& v : slice)
            run->result.kept.append(v);
        for (const QJsonArray& later : run->slices)
            for (const QJsonValue& v : later)
                run->result.kept.append(v);
        // With no slices left, the call below takes the finishing branch instead of sending more.
        run->slices.clear();
        sendNext(context, run);
    });
}

} // namespace

bool ChangeReply::namesMalformed(const QJsonObject& change) const {
    if (statusCode < 400 || statusCode > 499 || !body) return false;
    // Statuses that say nothing about the records themselves.
    if (statusCode == 401 || statusCode == 403 || statusCode == 408 || statusCode == 413 || statusCode == 429) return false;
    const QString type = typeOf(change);
    const QString id = idOf(change);
    // An entry that is plain text matches by id alone. An object must also agree on the type if it
    // gives one: id "a1" with type "note.upsert" does not match a "playlist.upsert" record with id
    // "a1".
    for (const QJsonValue& v : body->value(QStringLiteral("malformed")).toArray()) {
        if (v.isString() && v.toString() == id) return true;
        if (v.isObject() && v.toObject().value(QStringLiteral("id")).toString() == id) {
            const QJsonValue named = v.toObject().value(QStringLiteral("type"));
            if (!named.isString() || named.toString() == type) return true;
        }
    }
    return false;
}

QFuture<Delivery> deliverInSlices(QObject* context, PostChanges post, QJsonArray records, int sliceSize) {
    auto run = std::make_shared<Run>();
    run->post = std::move(post);
    run->promise.start();
    QFuture<Delivery> answer = run->promise.future();
    QJsonArray slice;
    for (const QJsonValue& v : records) {
        slice.append(v);
        // Five records with sliceSize 2 become slices of 2, 2 and 1. A sliceSize of zero or less
        // acts as 1, since the check follows the append.
        if (slice.size() >= sliceSize) {
            run->slices.push_back(slice);
            slice = QJsonArray();
        }
    }
    if (!slice.isEmpty()) run->slices.push_back(slice);
    sendNext(context, run);
    return answer;
}

namespace outbox {

QString recordKey(const QJsonObject& change) {
    const QString type = typeOf(change);
    QString family = type;
    // "playlist.upsert" and "playlist.delete" with id "p1" both give "playlist|p1". Types outside
    // this list keep their full name in the key.
    for (const char* entity : {"profile", "playlist", "playlist_video", "note"}) {
        const QString e = QLatin1String(entity);
        if (type == e + QLatin1String(".upsert") || type == e + QLatin1String(".delete")) family = e;
    }
    // A state record sets only the values it carries: one key per set of values.
    if (type == QLatin1String("video.state.update")) {
        // A payload with members b and a gives "video.state.update(a,b)|" plus the id. A record
        // that sets only a has another key, so it does not replace this one and lose b.
        QStringList members = change.value(QStringLiteral("payload")).toObject().keys();
        members.sort();
        family += QLatin1Char('(') + members.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    return family + QLatin1Char('|') + idOf(change);
}

// Opens no transaction: a caller that needs the delete and the insert to hold together opens one
// around the call.
std::optional<qint64> keep(db::SqlConnection& c, const QString& userUid, const QJsonObject& change) {
    QJsonObject record = change;
    record.remove(QStringLiteral("deviceUid")); // set again when sent
    const QString key = recordKey(record);
    const db::ResultSet existing =
        c.query(QStringLiteral("SELECT seq, record FROM pending_sync_changes WHERE user_uid = ? AND record_key = ?"), {userUid, key});
    if (!existing.isEmpty()) {
        const QJsonObject older = QJsonDocument::fromJson(existing.at(0, 1).toString().toUtf8()).object();
        // With equal stamps the incoming record wins.
        if (stampOf(older) > stampOf(record)) return std::nullopt;
        c.execute(QStringLiteral("DELETE FROM pending_sync_changes WHERE seq = ?"), {existing.at(0, 0)});
    }
    // Stays unset when the record names no video or no local video has that cloud id; take then
    // sends the record unchanged.
    QVariant videoId;
    const QString videoCloudId = videoCloudIdOf(record);
    if (!videoCloudId.isEmpty()) {
        const db::ResultSet video = c.query(QStringLiteral("SELECT id FROM videos WHERE cloud_video_id = ? LIMIT 1"), {videoCloudId});
        if (!video.isEmpty()) videoId = video.at(0, 0);
    }
    c.execute(QStringLiteral("INSERT INTO pending_sync_changes (user_uid, record_key, record, video_id) VALUES (?, ?, ?, ?)"),
              {userUid, key, text(record), videoId});
    // Returned as the row's seq, so seq must be the table's rowid.
    return c.lastInsertRowId();
}

void remove(db::SqlConnection& c, const QList<qint64>& seqs) {
    for (qint64 seq : seqs)
        c.execute(QStringLiteral("DELETE FROM pending_sync_changes WHERE seq = ?"), {seq});
}

// Also writes: rows can be rewritten or deleted on the way. The limit applies before rows are left
// out, so a result shorter than limit does not mean that the queue is empty. The left join keeps
// rows without a video.
QList<WaitingChange> take(db::SqlConnection& c, const QString& userUid, int limit) {
    const db::ResultSet rs = c.query(QStringLiteral("SELECT q.seq, q.record_key, q.record, q.video_id, v.id, v.cloud_video_id "
                                                    "FROM pending_sync_changes q LEFT JOIN videos v ON v.id = q.video_id "
                                                    "WHERE q.user_uid = ? ORDER BY q.seq LIMIT ?"),
                                     {userUid, limit});
    QList<WaitingChange> out;
    for (int r = 0; r < rs.rowCount(); ++r) {
        WaitingChange w;
        w.seq = rs.at(r, 0).toLongLong();
        w.key = rs.at(r, 1).toString();
        w.record = QJsonDocument::fromJson(rs.at(r, 2).toString().toUtf8()).object();
        if (!rs.at(r, 3).isNull()) w.videoId = rs.at(r, 3).toLongLong();
        // The video is gone: the record goes as it is (its deletion follows).
        if (w.videoId && !rs.at(r, 4).isNull()) {
            const QString now = rs.at(r, 5).toString();
            if (now.isEmpty()) continue; // waits until the video has a cloud id again
            if (now != videoCloudIdOf(w.record)) {
                w.record = withVideoCloudId(w.record, now);
                // The key can contain the cloud id, so it is built again: "video.rename|v1"
                // becomes "video.rename|v9".
                w.key = recordKey(w.record);
                // A record of the new key already waiting: the later one stays.
                const db::ResultSet other = c.query(
                    QStringLiteral("SELECT seq, record FROM pending_sync_changes WHERE user_uid = ? AND record_key = ? AND seq <> ?"),
                    {userUid, w.key, w.seq});
                if (!other.isEmpty()) {
                    const QJsonObject them = QJsonDocument::fromJson(other.at(0, 1).toString().toUtf8()).object();
                    // On equal stamps the row being rewritten stays and the other one goes.
                    if (stampOf(them) > stampOf(w.record)) {
                        c.execute(QStringLiteral("DELETE FROM pending_sync_changes WHERE seq = ?"), {w.seq});
                        continue;
                    }
                    c.execute(QStringLiteral("DELETE FROM pending_sync_changes WHERE seq = ?"), {other.at(0, 0)});
                }
                // Updating in place keeps the seq, and with it the row's place in line.
                c.execute(QStringLiteral("UPDATE pending_sync_changes SET record_key = ?, record = ? WHERE seq = ?"),
                          {w.key, text(w.record), w.seq});
            }
        }
        out.append(w);
    }
    return out;
}

// Includes the rows that take leaves out because their video has no cloud id.
qint64 count(db::SqlConnection& c, const QString& userUid) {
    return c.query(QStringLiteral("SELECT COUNT(*) FROM pending_sync_changes WHERE user_uid = ?"), {userUid}).at(0, 0).toLongLong();
}

// The comparison is strict, so the row with this seq does not count itself. Rows that take leaves
// out do count.
bool hasOlderThan(db::SqlConnection& c, const QString& userUid, qint64 seq) {
    return !c.query(QStringLiteral("SELECT 1 FROM pending_sync_changes WHERE user_uid = ? AND seq < ? LIMIT 1"), {userUid, seq})
                .isEmpty();
}

} // namespace outbox

} // namespace tavlo::sync
