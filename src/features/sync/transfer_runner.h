#pragma once

// Plain HTTP transfers to and from the addresses the service hands out
// (signed upload and download addresses): no REST client, no authorization
// header, no cookies, no redirects followed. Files are streamed from and to
// disk in chunks, never held whole; a small body (a PUT's reply, a
// thumbnail) is held in memory up to a limit.
//
// The transfers run on a thread of the runner's own, so that neither the
// network nor the disk can hold up the UI thread; their outcomes arrive
// through futures. Every transfer ends: after `stallMs` without a byte
// either way, after `totalMs` in all when one is set, or when the runner is
// destroyed. Without a total limit a large file on a slow link arrives as
// long as bytes keep moving.
//
// Error texts never hold the address's query or fragment (where the
// signature lives).

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>

#include <optional>

namespace tavlo::sync {

struct TransferLimits {
    int stallMs = 60'000;
    /// 0: none.
    qint64 totalMs = 0;
};

struct TransferOutcome {
    /// The HTTP status; 0 when no answer head arrived.
    int status = 0;
    /// The reply's body, for the transfers that keep it.
    QByteArray body;
    /// Bytes of the reply's body received.
    qint64 bytes = 0;
    /// Set when the exchange broke (connection, limits, disk, length); the
    /// status may still be set then.
    QString error;
    /// getToFile: the final file was replaced by the complete download.
    bool stored = false;
    /// getToFile: bytes of an earlier part file the download went on from.
    qint64 resumedFrom = 0;

    bool broken() const { return !error.isEmpty(); }
};

/// `url` as it may be shown: scheme, host, port and path; no user info,
/// query or fragment.
QString shownAddress(const QUrl& url);

class TransferRunner : public QObject {
    Q_OBJECT
public:
    explicit TransferRunner(QObject* parent = nullptr);
    /// Aborts whatever still runs; its futures end with an error.
    ~TransferRunner() override;

    /// PUT of the file at `path` ("content-type" "application/octet-stream",
    /// a content length of the file's size at this moment). Keeps at most
    /// `maxBodyBytes` of the reply's body.
    QFuture<TransferOutcome> putFile(const QUrl& url, const QString& path, TransferLimits limits,
                                     qint64 maxBodyBytes = 64 * 1024);
    /// GET whose body, when the status is exactly 200, is streamed into
    /// `finalPath` + ".part" (created or emptied then); once it is complete,
    /// of the announced length when one was given, not empty, and on disk,
    /// the part file replaces `finalPath`. Any other status writes nothing.
    /// A part file left by a download that stopped is resumed: the request
    /// asks for the rest with a Range, and a 206 for exactly that rest is
    /// appended to it (a 200 starts over).
    QFuture<TransferOutcome> getToFile(const QUrl& url, const QString& finalPath, TransferLimits limits);
    /// GET whose body, when the status is exactly 200, is kept in memory;
    /// a body larger than `maxBodyBytes` (announced or received) is an error.
    QFuture<TransferOutcome> getToMemory(const QUrl& url, qint64 maxBodyBytes, TransferLimits limits);

private:
    class Worker;
    QThread thread_;
    Worker* worker_ = nullptr;
};

} // namespace tavlo::sync
