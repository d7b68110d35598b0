#pragma once

// UploadService moves the video and thumbnail files behind the synced
// library: it uploads a local video file through a signed address, downloads
// the file of a video that is only in the cloud into the media folder, and
// downloads a video's cloud thumbnail into the thumbnails folder. The sync
// engine picks the videos and calls one operation at a time; nothing here
// chooses, retries or counts. Every operation reports failure through its
// result and a log line and never raises.
//
// The calls to the service's API go through a REST client made for each
// request by the auth repository; the transfers to and from the addresses
// the service hands out are plain requests (TransferRunner) with no
// authorization header. Such an address is used only when it is https, or
// http on a loopback host while the service itself is reached on one (test
// and local runs); no log line shows its query or fragment.
//
// Use it on the UI thread; the transfers run on a thread of their own.

#include "features/sync/transfer_runner.h"

#include "core/db/app_database.h"
#include "core/db/records.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace tavlo::auth {
class AuthRepository;
}

namespace tavlo::sync {

/// The outcome of an upload: whether it succeeded.
class UploadResult {
public:
    static UploadResult success() { return UploadResult(true); }
    static UploadResult error() { return UploadResult(false); }
    bool succeeded() const { return succeeded_; }
    bool operator==(const UploadResult&) const = default;

private:
    explicit UploadResult(bool succeeded) : succeeded_(succeeded) {}
    bool succeeded_;
};

/// Limits of the transfers to and from the service's addresses.
struct TransferTimeouts {
    /// Longest time without a byte moving, either way.
    int stallMs = 60'000;
    /// Whole upload or download of a video file; 0: none (the stall limit
    /// alone ends a transfer, so a large file on a slow link arrives).
    qint64 videoTotalMs = 0;
    /// Whole download of a thumbnail.
    qint64 thumbnailTotalMs = 30'000;
    qint64 maxThumbnailBytes = 5LL * 1024 * 1024;
};

/// Whether `url`, handed out by the service, may be requested: an absolute
/// https address, or http on a loopback host while the service's own address
/// is one; never one with user info.
bool isAcceptableTransferAddress(const QUrl& url);

/// The extension an upload announces: the file name's last extension without
/// its dot, in lower case; "mp4" when the name has none.
QString uploadExtension(const QString& path);

class UploadService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLoggedReplyChars = 512;

    /// `auth` and `db` must outlive the service. `applicationSupportDir`
    /// holds the media and thumbnails folders.
    UploadService(auth::AuthRepository* auth, db::AppDatabase* db,
                  QString applicationSupportDir = db::AppDatabase::applicationSupportDir(), TransferTimeouts timeouts = {},
                  QObject* parent = nullptr);
    ~UploadService() override;

    /// Signs, sends and confirms the video's file; on success the row holds
    /// the service's video id and the state "syncing".
    QFuture<UploadResult> upload(db::Video video);
    /// Stores the cloud video's file as media/cloud_<id>.mp4 and its path in
    /// the row; true when both were done.
    QFuture<bool> downloadToLocal(QString cloudVideoId, qint64 videoId);
    /// Stores the cloud thumbnail as thumbnails/cloud_<id>.jpg and its path
    /// in the row; answers the path, or none.
    QFuture<std::optional<QString>> downloadThumbnail(QString cloudVideoId, qint64 videoId);

    QString mediaDir() const;
    QString thumbnailsDir() const;
    const TransferTimeouts& timeouts() const { return timeouts_; }

private:
    QFuture<UploadResult> runUpload(db::Video video);
    QFuture<bool> runDownload(QString cloudVideoId, qint64 videoId);
    QFuture<std::optional<QString>> runThumbnail(QString cloudVideoId, qint64 videoId);
    /// The file's PUT to the signed address; true on a 2xx status.
    QFuture<bool> _putFile(QUrl url, QString path);

    auth::AuthRepository* auth_;
    db::AppDatabase* db_;
    QString supportDir_;
    TransferTimeouts timeouts_;
    std::unique_ptr<TransferRunner> transfers_;
};

} // namespace tavlo::sync
