#pragma once

// The change records that wait for the service: a per-edit record is kept
// here before it is sent and removed once the service has accepted it, so a
// record that is refused, times out or goes out without a connection is
// sent again at the start of the next tick with a session. A refused bulk
// slice (the pending-metadata push) lands here too. One row per account and
// record key: a newer record of the same key replaces the older one and
// takes its place at the end of the line, so the rows go out oldest first.
//
// A record that carries a video's cloud id remembers the video's local id;
// when the video's cloud id has changed meanwhile (an upload gives the
// service's own id), the record is sent under the new id.
//
// The delivery in slices: at most `sliceSize` records per request; a 413
// splits the slice and sends the halves; a 4xx that names records as
// malformed drops those and sends the rest; any other refusal stops, and
// what was not accepted is handed back to be kept.

#include "core/db/connection.h"

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tavlo::sync {

/// The service's answer to one POST of change records.
struct ChangeReply {
    int statusCode = 0; // 0: no answer (no connection, time-out, closed)
    std::optional<QJsonObject> body;

    bool accepted() const { return statusCode >= 200 && statusCode <= 299; }
    /// Whether `change` is among the records the reply names as malformed:
    /// a 4xx whose body lists them under "malformed", each as its id or as
    /// an object with its type and id.
    bool namesMalformed(const QJsonObject& change) const;
};

/// What a delivery in slices came to.
struct Delivery {
    QJsonArray accepted;
    QJsonArray dropped; // named malformed by the service
    QJsonArray kept;    // refused or not sent: to be sent again
    /// The status of the last refusal (0: no answer); none when nothing was refused.
    std::optional<int> refusedWith;
    bool answered = false; // some request got an answer
};

using PostChanges = std::function<QFuture<ChangeReply>(QJsonArray)>;

/// Sends `records` in slices through `post`, one request at a time.
QFuture<Delivery> deliverInSlices(QObject* context, PostChanges post, QJsonArray records, int sliceSize);

/// A row of the queue.
struct WaitingChange {
    qint64 seq = 0;
    QString key;
    QJsonObject record;
    std::optional<qint64> videoId;
};

namespace outbox {

/// The key under which records replace one another: the entity and what of
/// it the record sets (upserts and deletions of one entity share a key).
QString recordKey(const QJsonObject& change);

/// Keeps `change` for `userUid` (on the database's worker), replacing an
/// older record of its key; an existing record of that key with a later
/// `updatedAt` stays and nothing is added. Answers the row's seq, or none
/// when an existing later record was kept.
std::optional<qint64> keep(db::SqlConnection& c, const QString& userUid, const QJsonObject& change);
/// Removes the rows by seq (a row replaced meanwhile has another seq and stays).
void remove(db::SqlConnection& c, const QList<qint64>& seqs);
/// The account's rows, oldest first, each rewritten to its video's current
/// cloud id; rows whose video has no cloud id now wait (left out).
QList<WaitingChange> take(db::SqlConnection& c, const QString& userUid, int limit);
/// How many rows wait for the account.
qint64 count(db::SqlConnection& c, const QString& userUid);
/// Whether rows of the account older than `seq` wait.
bool hasOlderThan(db::SqlConnection& c, const QString& userUid, qint64 seq);

} // namespace outbox

} // namespace tavlo::sync
