#pragma once

// The download diagnostic: tries to download one fixed, short public YouTube
// video into <application support>/media as a local library video, and,
// when that fails, registers the same link as an embedded video. Every
// outcome goes to the download log.
//
// The file is written as <name>.part and renamed once complete; a failed
// one is deleted. Its name is the video's title made safe for a file name
// (the characters \ / : * ? " < > | become "_", control characters go, the
// whole is trimmed, an empty, "." or ".." title becomes "video", at most 150
// bytes of UTF-8 without splitting a character) with the stream's container
// as extension (1 to 8 lower-case letters or digits, else the download
// fails); a name that is taken gets "_1", "_2", ... The video, its state row
// and its membership are inserted in one transaction.

#include "dl_log_provider.h"
#include "youtube_client.h"

#include "features/library/youtube/download_result.h"
#include "features/library/youtube/mobile_url_registrar.h"

#include <QFuture>
#include <QObject>

#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::download {

using library::youtube::DownloadResult;

/// The diagnostic's test video (a short public watch link).
QString diagnosticTestLink();

/// The title made safe for a file name (without extension).
QString safeFileTitle(const QString& title);
/// 1 to 8 lower-case ASCII letters or digits.
bool isSafeContainerName(const QString& container);
/// The muxed stream of the highest resolution (width, then height), then
/// the higher frame rate; none when there is none.
std::optional<MuxedStreamInfo> chooseStream(const QList<MuxedStreamInfo>& muxed);
/// `<name>.<ext>` in `folder`, or `<name>_<n>.<ext>` with the first n for
/// which neither that file nor its ".part" exists.
QString freeFilePath(const QString& folder, const QString& name, const QString& extension);
/// At most 200 characters (user-perceived) of `text`; a longer one gets "…".
QString clipErrorText(const QString& text);
/// "<bytes / 1024 / 1024, one decimal>".
QString megabytes(qint64 bytes);

class DesktopYtDl : public QObject {
    Q_OBJECT
public:
    DesktopYtDl(db::AppDatabase* database, library::youtube::MobileUrlRegistrar registrar, DlLogNotifier* log,
                YoutubeClientFactory makeClient, QString mediaFolder, QObject* parent = nullptr);
    ~DesktopYtDl() override;

    /// One run; the client is closed at its end, whatever the outcome.
    QFuture<DownloadResult> downloadOrRegister(qint64 playlistId);

private:
    struct Run;
    void fail(const std::shared_ptr<Run>& run, const QString& error);
    void writeDownload(const std::shared_ptr<Run>& run);
    void insertRows(const std::shared_ptr<Run>& run);
    void finish(const std::shared_ptr<Run>& run, const DownloadResult& result);

    db::AppDatabase* db_;
    library::youtube::MobileUrlRegistrar registrar_;
    DlLogNotifier* log_;
    YoutubeClientFactory makeClient_;
    QString mediaFolder_;
};

/// Runs the diagnostic once over `database` with `log`, the client from
/// `makeClient` (yt-dlp by default) and <application support>/media;
/// completes with the run's result.
QFuture<DownloadResult> runDownloadDiagnostic(db::AppDatabase* database, DlLogNotifier* log, qint64 playlistId,
                                              YoutubeClientFactory makeClient = {}, QString mediaFolder = {});

} // namespace tavlo::download
