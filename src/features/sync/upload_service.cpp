/*
 * Uploads videos and fetches videos and thumbnails through addresses the service hands out, and
 * records the outcome in the videos table. Each operation has a plain entry that checks its
 * preconditions and a coroutine that does the work: ask the service for an address, check it, let
 * the transfer runner move the bytes, then update the row. The row comes last, so a step that
 * fails before it leaves the row as it was. Failures end as an error, false or empty result, with
 * exceptions from the steps caught and logged inside the coroutine.
 */
#include "upload_service.h"

#include "core/async/settle_on_thread.h"
#include "features/auth/auth_repository.h"
#include "features/library/future_task.h"
#include "features/library/util/file_hash.h"
#include "features/sync/time_text.h"

#include "core/config/service_config.h"
#include "core/network/tavlo_api.h"
#include "core/network/when_finished.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

namespace tavlo::sync {

using network::TavloApi;
using network::TavloResponse;

bool isAcceptableTransferAddress(const QUrl& url) {
    if (!config::isAcceptableAddress(url)) return false; // https, or http to loopback; no user info
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0) return true;
    // Plain http only while the service itself is the loopback stand-in.
    return config::serviceBaseUrl().scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0;
}

// "Clip.MP4" gives "mp4", "a.tar.GZ" gives "gz" and ".mov" gives "mov"; "clip" and "clip." have
// nothing after a dot and fall back to "mp4". The directory is cut off first, so a dot in a
// folder's name does not count.
QString uploadExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == name.size() - 1) return QStringLiteral("mp4");
    return name.mid(dot + 1).toLower();
}

namespace {

/// An error of one step of an operation, with the step's name as its trace.
class StepError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A reply member as text: absent or null is the empty text; anything else
/// that is not a text is an error.
QString textMember(const QJsonObject& reply, const char* name) {
    // Callers test the result with isEmpty(), which covers a missing member, a null and "" alike.
    // A number such as 12 throws instead, and the coroutine's catch logs which member was wrong.
    const QJsonValue value = reply.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) return {};
    if (!value.isString()) throw StepError(QStringLiteral("the reply's %1 is not a text").arg(QLatin1String(name)).toStdString());
    return value.toString();
}

/// The error's text, a line break and where it happened.
QString failureText(const std::exception_ptr& error, const QString& where) {
    return exceptionText(error) + QStringLiteral("\n    at ") + where;
}

void logLine(const QString& line) {
    qWarning().noquote() << line;
}

/// Sets one column of the videos row; false when the row is gone.
QFuture<bool> setVideoColumn(db::AppDatabase* db, const char* column, const QString& value, qint64 videoId) {
    // A placeholder cannot stand for a column name, so the name is put into the SQL itself and
    // must be a literal from this code. The value and the id are bound.
    const QString sql = QStringLiteral("UPDATE videos SET %1 = ? WHERE id = ?").arg(QLatin1String(column));
    // Captured by value, because the call may run after this function has returned.
    return db->run([sql, value, videoId](db::SqlConnection& c) { return c.execute(sql, {value, videoId}) > 0; });
}

/// Checks that `bytes` decode as an image, then writes them to `path` in
/// place of any earlier content, on disk. Empty on success, else the error.
QString storeThumbnail(const QByteArray& bytes, const QString& path) {
    // Decoding is only a test: the bytes are stored as received, not re-encoded.
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull()) return QStringLiteral("the thumbnail is not an image");
    // QSaveFile writes to a temporary file and puts it in place at commit(). Any return before
    // that leaves an earlier thumbnail untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace

// `auth` and `db` are borrowed, not owned, and running operations go on using them. The transfer
// runner is owned, and its thread starts here.
UploadService::UploadService(auth::AuthRepository* auth, db::AppDatabase* db, QString applicationSupportDir,
                             TransferTimeouts timeouts, QObject* parent)
    : QObject(parent), auth_(auth), db_(db), supportDir_(std::move(applicationSupportDir)), timeouts_(timeouts),
      transfers_(std::make_unique<TransferRunner>()) {}

UploadService::~UploadService() = default;

QString UploadService::mediaDir() const {
    return QDir(supportDir_).filePath(QStringLiteral("media"));
}

QString UploadService::thumbnailsDir() const {
    return QDir(supportDir_).filePath(QStringLiteral("thumbnails"));
}

// Answers at once, without a coroutine, when there is no session or no file with content.
// runUpload() relies on this check: it dereferences filePath without testing it.
QFuture<UploadResult> UploadService::upload(db::Video video) {
    const QString path = video.filePath.value_or(QString());
    const QFileInfo file(path);
    if (!auth_->session() || path.isEmpty() || !file.isFile() || file.size() == 0)
        return QtFuture::makeReadyFuture(UploadResult::error());
    return runUpload(std::move(video));
}

// Hashes, signs, sends, confirms and stores, in that order. `video` is taken by value so that it
// lives in the coroutine's frame; a reference could dangle after the first co_await.
QFuture<UploadResult> UploadService::runUpload(db::Video video) {
    // Declared outside the try so that the handler can read it. It is set anew before each step,
    // and names the step that was under way when something threw.
    QString where = QStringLiteral("upload: reading the file");
    try {
        const QString path = *video.filePath;
        const qint64 size = QFileInfo(path).size();
        QFuture<QString> hashing = library::computeQuickContentHash(path);
        const QString hash = co_await hashing;

        where = QStringLiteral("upload: signing");
        // An unknown duration is sent as 0. The size was read before the hashing began.
        const QJsonObject signBody{{QStringLiteral("durationMs"), video.durationMs.value_or(0)},
                                   {QStringLiteral("sizeBytes"), size},
                                   {QStringLiteral("title"), video.title},
                                   {QStringLiteral("contentHash"), hash},
                                   {QStringLiteral("extension"), uploadExtension(path)}};
        std::unique_ptr<network::TavloApiClient> signClient = auth_->apiWithToken();
        QFuture<TavloResponse> signing = signClient->postJson(network::serviceUrl(QStringLiteral("/api/uploads/sign")), signBody);
        const TavloResponse signed_ = co_await signing;
        // A refusal by the service is an expected end: it is logged with its status and returned,
        // without going through the exception path.
        if (!signed_.isSuccess()) {
            logLine(QStringLiteral("[UploadService] sign failed (%1)").arg(signed_.statusCode));
            co_return UploadResult::error();
        }
        const std::optional<QJsonObject> reply = signed_.asJsonMap();
        if (!reply) co_return UploadResult::error();
        const QString videoId = textMember(*reply, "videoId");
        const QString url = textMember(*reply, "url");
        if (videoId.isEmpty() || url.isEmpty()) co_return UploadResult::error();
        // The id goes into a request path and the row: a plain token only.
        const std::optional<QString> completeUrl = TavloApi::uploadComplete(videoId);
        if (!completeUrl) {
            logLine(QStringLiteral("[UploadService] upload refused: the service's video id is not a plain token"));
            co_return UploadResult::error();
        }
        // StrictMode makes a malformed address an invalid QUrl, where the default mode would try
        // to mend it.
        const QUrl target(url, QUrl::StrictMode);
        if (!isAcceptableTransferAddress(target)) {
            logLine(QStringLiteral("[UploadService] upload refused: the upload address is not https"));
            co_return UploadResult::error();
        }

        where = QStringLiteral("upload: sending the file");
        QFuture<bool> sending = _putFile(target, path);
        const bool sent = co_await sending;
        // Nothing is logged here because _putFile() has already told why it failed.
        if (!sent) co_return UploadResult::error();

        where = QStringLiteral("upload: confirming");
        std::unique_ptr<network::TavloApiClient> completeClient = auth_->apiWithToken();
        // Sent only after the whole file was accepted. A failure from here back leaves the row
        // without the new id, and a later upload starts again from the hash.
        QFuture<TavloResponse> confirming = completeClient->postJson(*completeUrl);
        const TavloResponse confirmed = co_await confirming;
        if (!confirmed.isSuccess()) {
            logLine(QStringLiteral("[UploadService] complete failed (%1)").arg(confirmed.statusCode));
            co_return UploadResult::error();
        }

        where = QStringLiteral("upload: storing the video id");
        const QString now = nowTimeText();
        const qint64 id = video.id;
        QFuture<qint64> storing = db_->run([videoId, now, id](db::SqlConnection& c) {
            // Reading the old id, replacing it and queueing the deletions share one transaction,
            // so the old id cannot be lost from the row without its deletions being queued.
            return c.transaction([&](db::SqlConnection& t) {
                // An id the service gave of its own replaces the announced one,
                // whose record the cloud must not keep beside it.
                const db::ResultSet before = t.query(QStringLiteral("SELECT cloud_video_id FROM videos WHERE id = ?"), {id});
                // Empty when the row is gone or has no cloud id yet; in both cases no deletion is
                // queued.
                const QString announced = before.isEmpty() ? QString() : before.at(0, 0).toString();
                const qint64 changed = t.execute(QStringLiteral("UPDATE videos SET cloud_video_id = ?, sync_state = 'syncing', "
                                                                "updated_at_iso = ? WHERE id = ?"),
                                                 {videoId, now, id});
                // If the row held "a1" and the service gave "b2", a deletion of video "a1" is
                // queued, and for a playlist with cloud id "p9" one of membership "p9:a1". If the
                // service gave "a1" again, there is nothing to delete.
                if (changed > 0 && !announced.isEmpty() && announced != videoId) {
                    t.execute(QStringLiteral("INSERT OR IGNORE INTO pending_sync_deletions (entity_type, cloud_id) VALUES ('video', ?)"),
                              {announced});
                    // A service need not drop a deleted video's memberships:
                    // those announced under the old id go as well.
                    t.execute(QStringLiteral("INSERT OR IGNORE INTO pending_sync_deletions (entity_type, cloud_id) "
                                             "SELECT 'membership', p.cloud_playlist_id || ':' || ? FROM playlist_videos pv "
                                             "JOIN playlists p ON p.id = pv.playlist_id WHERE pv.video_id = ? "
                                             "AND p.cloud_playlist_id IS NOT NULL AND p.cloud_playlist_id <> ''"),
                              {announced, id});
                }
                return changed;
            });
        });
        const qint64 changed = co_await storing;
        // No changed row means that the video was deleted while it was being sent, so there is
        // nowhere to keep the id.
        if (changed == 0) throw StepError("the video's row is gone");
        co_return UploadResult::success();
    } catch (...) {
        logLine(QStringLiteral("[UploadService] upload error: ") + failureText(std::current_exception(), where));
        co_return UploadResult::error();
    }
}

// Sends the file and reduces the outcome to yes or no, logging the reason for a no. Both
// parameters are taken by value, as they are needed again after the co_await.
QFuture<bool> UploadService::_putFile(QUrl url, QString path) {
    QFuture<TransferOutcome> putting = transfers_->putFile(url, path, {timeouts_.stallMs, timeouts_.videoTotalMs});
    const TransferOutcome outcome = co_await putting;
    // Looked at before the status, since a broken exchange may still carry one, even a 200.
    if (outcome.broken()) {
        logLine(QStringLiteral("[UploadService] PUT exception: ") + outcome.error + QStringLiteral("\n    at PUT ") +
                shownAddress(url));
        co_return false;
    }
    // Any 2xx counts as accepted here, while the downloads insist on exactly 200.
    if (outcome.status < 200 || outcome.status > 299) {
        logLine(QStringLiteral("[UploadService] PUT %1: %2")
                    .arg(outcome.status)
                    .arg(QString::fromUtf8(outcome.body).left(kMaxLoggedReplyChars)));
        co_return false;
    }
    co_return true;
}

// The token check matters beyond the request: runDownload() dereferences the address built from
// the id without a test and makes the id part of a file name.
QFuture<bool> UploadService::downloadToLocal(QString cloudVideoId, qint64 videoId) {
    if (!auth_->session() || !network::isPlainToken(cloudVideoId)) return QtFuture::makeReadyFuture(false);
    return runDownload(std::move(cloudVideoId), videoId);
}

QFuture<bool> UploadService::runDownload(QString cloudVideoId, qint64 videoId) {
    QString where = QStringLiteral("download: locating the file");
    try {
        std::unique_ptr<network::TavloApiClient> client = auth_->apiWithToken();
        // Locating comes first on every call: the address is asked for anew and not kept between
        // attempts.
        QFuture<TavloResponse> locating = client->getJson(*TavloApi::videoUrl(cloudVideoId));
        const TavloResponse located = co_await locating;
        if (!located.isSuccess()) {
            logLine(QStringLiteral("[Download] url fetch failed (%1)").arg(located.statusCode));
            co_return false;
        }
        const std::optional<QJsonObject> reply = located.asJsonMap();
        if (!reply) co_return false;
        const QString url = textMember(*reply, "url");
        if (url.isEmpty()) co_return false;
        const QUrl source(url, QUrl::StrictMode);
        if (!isAcceptableTransferAddress(source)) {
            logLine(QStringLiteral("[Download] refused: the file's address is not https"));
            co_return false;
        }

        where = QStringLiteral("download: fetching the file");
        // mkpath() makes missing parents and also succeeds when the directory is already there.
        if (!QDir().mkpath(mediaDir())) throw StepError(QStringLiteral("cannot make %1").arg(mediaDir()).toStdString());
        // The name depends on the cloud id alone, so another attempt at the same video finds the
        // part file of the one before and resumes it. The ending is .mp4 whatever was uploaded.
        const QString finalPath = QDir(mediaDir()).filePath(QStringLiteral("cloud_%1.mp4").arg(cloudVideoId));
        QFuture<TransferOutcome> fetching = transfers_->getToFile(source, finalPath, {timeouts_.stallMs, timeouts_.videoTotalMs});
        const TransferOutcome outcome = co_await fetching;
        // A broken exchange goes through the handler and is logged with its step; a completed one
        // with the wrong status is logged just below. A refused resume (416) takes the second way,
        // and the next call then starts from the beginning.
        if (outcome.broken()) throw StepError(outcome.error.toStdString());
        if (outcome.status != 200) {
            logLine(QStringLiteral("[Download] GET failed (%1)").arg(outcome.status));
            co_return false;
        }

        where = QStringLiteral("download: storing the path");
        // Written only now, when the complete file stands under its final name, so the row never
        // points at a partial download.
        QFuture<bool> storing = setVideoColumn(db_, "file_path", finalPath, videoId);
        const bool stored = co_await storing;
        if (!stored) {
            // The video was deleted meanwhile: its file would belong to nothing.
            QFile::remove(finalPath);
            throw StepError("the video's row is gone");
        }
        // Comes after the row is updated, so that whoever reacts to it can already read the new
        // path.
        db_->notifySyncTablesChanged();
        logLine(QStringLiteral("[Download] done %1 -> %2").arg(cloudVideoId, finalPath));
        co_return true;
    } catch (...) {
        logLine(QStringLiteral("[UploadService] download error: ") + failureText(std::current_exception(), where));
        co_return false;
    }
}

QFuture<std::optional<QString>> UploadService::downloadThumbnail(QString cloudVideoId, qint64 videoId) {
    // Same preconditions as for the video: runThumbnail() dereferences the address built from the
    // id and uses the id in a file name.
    if (!auth_->session() || !network::isPlainToken(cloudVideoId)) return QtFuture::makeReadyFuture(std::optional<QString>());
    return runThumbnail(std::move(cloudVideoId), videoId);
}

// Works like runDownload(), except that an unsuccessful status or a reply without an address ends
// quietly with an empty result; only thrown errors are logged.
QFuture<std::optional<QString>> UploadService::runThumbnail(QString cloudVideoId, qint64 videoId) {
    try {
        std::unique_ptr<network::TavloApiClient> client = auth_->apiWithToken();
        QFuture<TavloResponse> locating = client->getJson(*TavloApi::videoThumb(cloudVideoId));
        const TavloResponse located = co_await locating;
        if (!located.isSuccess()) co_return std::nullopt;
        const std::optional<QJsonObject> reply = located.asJsonMap();
        if (!reply) co_return std::nullopt;
        const QString url = textMember(*reply, "url");
        if (url.isEmpty()) co_return std::nullopt;
        const QUrl source(url, QUrl::StrictMode);
        if (!isAcceptableTransferAddress(source)) throw StepError("the thumbnail's address is not https");

        if (!QDir().mkpath(thumbnailsDir())) throw StepError(QStringLiteral("cannot make %1").arg(thumbnailsDir()).toStdString());
        const QString path = QDir(thumbnailsDir()).filePath(QStringLiteral("cloud_%1.jpg").arg(cloudVideoId));
        // Held in memory and not streamed to disk, because the bytes must first prove to be an
        // image.
        QFuture<TransferOutcome> fetching =
            transfers_->getToMemory(source, timeouts_.maxThumbnailBytes, {timeouts_.stallMs, timeouts_.thumbnailTotalMs});
        const TransferOutcome outcome = co_await fetching;
        if (outcome.broken()) throw StepError(outcome.error.toStdString());
        // A 200 without a body is no error for a transfer to memory, so the empty case has to be
        // caught here.
        if (outcome.status != 200 || outcome.body.isEmpty()) co_return std::nullopt;

        const QByteArray bytes = outcome.body;
        // Decoding and writing run in a pool, away from the thread that runs this coroutine. The
        // lambda holds its own copies of the bytes and the path.
        QFuture<QString> writing = tavlo::async::runInPool([bytes, path] { return storeThumbnail(bytes, path); });
        const QString writeError = co_await writing;
        if (!writeError.isEmpty()) throw StepError(writeError.toStdString());

        QFuture<bool> storing = setVideoColumn(db_, "thumbnail_path", path, videoId);
        const bool stored = co_await storing;
        if (!stored) {
            // The row went away during the download, so the file just written is removed again.
            QFile::remove(path);
            throw StepError("the video's row is gone");
        }
        db_->notifySyncTablesChanged();
        co_return path;
    } catch (...) {
        logLine(QStringLiteral("[Thumbnail] download failed: ") + exceptionText(std::current_exception()));
        co_return std::nullopt;
    }
}

} // namespace tavlo::sync
