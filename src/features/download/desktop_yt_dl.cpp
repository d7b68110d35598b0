/*
 * Runs one download of a fixed test link as a chain of futures: video details, a library lookup,
 * the stream list, the file, then the database rows. The steps share their data in a Run, which
 * the callbacks hold so that it outlives the call that started it. A failed step goes to fail(),
 * which registers the link as an embed instead, so the run still yields a result and not an
 * exception. Each path ends in finish(), which closes the client and completes the promise once.
 */
#include "desktop_yt_dl.h"

#include "core/db/app_database.h"
#include "core/db/records.h"
#include "core/labels/graphemes.h"
#include "core/network/when_finished.h"
#include "features/library/youtube/youtube_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTextBoundaryFinder>

namespace tavlo::download {

using library::youtube::MobileUrlRegistrar;

namespace {

constexpr int maxNameBytes = 150;
constexpr int maxErrorCharacters = 200;

/// The future's value, or its error's text.
template <class T> bool take(const QFuture<T>& f, T* out, QString* error) {
    try {
        *out = f.result();
        return true;
    } catch (...) {
        *error = exceptionText(std::current_exception());
        return false;
    }
}

bool takeVoid(QFuture<void> f, QString* error) {
    try {
        f.waitForFinished();
        return true;
    } catch (...) {
        *error = exceptionText(std::current_exception());
        return false;
    }
}

} // namespace

QString diagnosticTestLink() {
    // "Me at the zoo": 19 seconds, public since 2005.
    return QStringLiteral("https://www.youtube.com/watch?v=jNQXAC9IVRw");
}

QString safeFileTitle(const QString& title) {
    QString safe;
    safe.reserve(title.size());
    // Reserved characters become underscores and control characters vanish: A/B: C? turns into
    // A_B_ C_.
    for (const QChar c : title) {
        switch (c.unicode()) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
            safe += QLatin1Char('_');
            continue;
        default:
            break;
        }
        if (c.category() == QChar::Other_Control) continue;
        safe += c;
    }
    safe = safe.trimmed();
    // At most 150 bytes of UTF-8, cut between user-perceived characters.
    if (safe.toUtf8().size() > maxNameBytes) {
        // The limit counts bytes, not characters: 60 kana of 3 bytes each are 180 bytes, so the
        // cut falls after 50. Cutting at grapheme boundaries keeps a surrogate pair whole and a
        // combining mark with its base. The result leaves room for a number, the container and
        // .part within the 255 bytes many file systems allow.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, safe);
        qsizetype end = 0;
        for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
            if (safe.left(next).toUtf8().size() > maxNameBytes) break;
            end = next;
        }
        safe = safe.left(end).trimmed();
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) return QStringLiteral("video");
    return safe;
}

// The container becomes the file extension, so dots, slashes and capitals are refused: mp4 passes,
// while ../x, MP4 and an empty name do not.
bool isSafeContainerName(const QString& container) {
    if (container.isEmpty() || container.size() > 8) return false;
    for (const QChar c : container)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))) return false;
    return true;
}

std::optional<MuxedStreamInfo> chooseStream(const QList<MuxedStreamInfo>& muxed) {
    std::optional<MuxedStreamInfo> best;
    for (const MuxedStreamInfo& s : muxed) {
        // Compares width first, then height, then frame rate: 1280x720 at 24 beats 640x360 at 60.
        // The strict comparison keeps the first of equal streams; an empty list gives no value.
        if (!best || std::tie(s.width, s.height, s.frameRate) > std::tie(best->width, best->height, best->frameRate)) best = s;
    }
    return best;
}

QString freeFilePath(const QString& folder, const QString& name, const QString& extension) {
    const QDir dir(folder);
    auto taken = [](const QString& path) {
        // A name is taken when the finished file or its .part exists. exists() follows links, so a
        // dangling link needs the isSymLink() test. With clip.mp4 and clip_1.mp4.part present the
        // result is clip_2.mp4.
        const QString part = path + QStringLiteral(".part");
        return QFileInfo::exists(path) || QFileInfo(path).isSymLink() || QFileInfo::exists(part) || QFileInfo(part).isSymLink();
    };
    QString path = dir.filePath(name + QLatin1Char('.') + extension);
    for (int n = 1; taken(path); ++n)
        path = dir.filePath(name + QLatin1Char('_') + QString::number(n) + QLatin1Char('.') + extension);
    return path;
}

QString clipErrorText(const QString& text) {
    const QString clipped = labels::clipToGraphemes(text, maxErrorCharacters);
    return clipped.size() == text.size() ? text : clipped + QStringLiteral("…");
}

// Counts 1024 * 1024 bytes to the megabyte: 1572864 gives 1.5.
QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1);
}

// The state of one run, shared by its callbacks through a shared_ptr. The file must stay open
// between chunks, and writeError keeps the reason that the sink, which can only return false,
// cannot pass on.
struct DesktopYtDl::Run {
    QPromise<DownloadResult> promise;
    std::unique_ptr<YoutubeClient> client;
    qint64 playlistId = 0;
    QString link;
    VideoDetails details;
    MuxedStreamInfo stream;
    QFile file;
    QString finalPath;
    QString partPath;
    qint64 bytes = 0;
    QString writeError;
};

DesktopYtDl::DesktopYtDl(db::AppDatabase* database, MobileUrlRegistrar registrar, DlLogNotifier* log,
                         YoutubeClientFactory makeClient, QString mediaFolder, QObject* parent)
    : QObject(parent), db_(database), registrar_(registrar), log_(log), makeClient_(std::move(makeClient)),
      mediaFolder_(std::move(mediaFolder)) {}

DesktopYtDl::~DesktopYtDl() = default;

QFuture<DownloadResult> DesktopYtDl::downloadOrRegister(qint64 playlistId) {
    auto run = std::make_shared<Run>();
    run->promise.start();
    run->playlistId = playlistId;
    run->link = diagnosticTestLink();
    QFuture<DownloadResult> future = run->promise.future();
    run->client = makeClient_ ? makeClient_() : makeYoutubeClient();

    whenFinished(this, run->client->videoDetails(run->link), [this, run](QFuture<VideoDetails> f) {
        QString error;
        if (!take(f, &run->details, &error)) return fail(run, error);
        const QString youtubeId = run->details.id;
        const qint64 playlistId = run->playlistId;
        // Already in the library: linked only.
        auto linked = db_->transaction([youtubeId, playlistId](db::SqlConnection& c) -> std::optional<db::Video> {
            // Lookup and linking share one transaction, so the video cannot be deleted between the
            // two. Among duplicates the lowest id wins.
            auto existing = c.selectOne<db::Video>(QStringLiteral("WHERE youtube_id = ? ORDER BY id"), {youtubeId});
            if (existing) MobileUrlRegistrar::appendToPlaylist(c, playlistId, existing->id);
            return existing;
        });
        whenFinished(this, linked, [this, run](QFuture<std::optional<db::Video>> f) {
            std::optional<db::Video> existing;
            QString error;
            if (!take(f, &existing, &error)) return fail(run, error);
            if (existing) {
                log_->appendNow(run->link, true, false, QStringLiteral("already in library, linked only"));
                DownloadResult result;
                result.ok = true;
                result.title = existing->title;
                result.videoId = existing->id;
                return finish(run, result);
            }
            whenFinished(this, run->client->streamManifest(run->details.id), [this, run](QFuture<StreamManifest> f) {
                StreamManifest manifest;
                QString error;
                if (!take(f, &manifest, &error)) return fail(run, error);
                const auto chosen = chooseStream(manifest.muxed);
                if (!chosen) return fail(run, QStringLiteral("no muxed stream"));
                run->stream = *chosen;
                writeDownload(run);
            });
        });
    });
    return future;
}

void DesktopYtDl::writeDownload(const std::shared_ptr<Run>& run) {
    if (!isSafeContainerName(run->stream.container))
        return fail(run, QStringLiteral("unexpected container name: ") + run->stream.container.left(40));
    if (!QDir().mkpath(mediaFolder_)) return fail(run, QStringLiteral("cannot create the media folder"));
    run->finalPath = freeFilePath(mediaFolder_, safeFileTitle(run->details.title), run->stream.container);
    run->partPath = run->finalPath + QStringLiteral(".part");
    run->file.setFileName(run->partPath);
    // freeFilePath() reserves nothing, so NewOnly makes the open fail if another program has
    // created the file since, where WriteOnly alone would overwrite it.
    if (!run->file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(run, QStringLiteral("cannot write ") + QFileInfo(run->partPath).fileName() + QStringLiteral(": ") +
                             run->file.errorString());
    auto sink = [run](const QByteArray& chunk) {
        // A short write, on a full disk for example, counts as a failure; bytes therefore sums
        // only chunks written whole.
        if (run->file.write(chunk) != chunk.size()) {
            run->writeError = run->file.errorString();
            return false;
        }
        run->bytes += chunk.size();
        return true;
    };
    whenFinished(this, run->client->streamContent(run->stream, sink), [this, run](QFuture<void> f) {
        QString error;
        const bool streamed = takeVoid(f, &error);
        // write() may leave data in the buffer, so an error can show up only here, and close()
        // would not report it.
        const bool flushed = run->file.flush();
        run->file.close();
        if (!streamed || !flushed || !run->writeError.isEmpty()) {
            QFile::remove(run->partPath);
            // A write error takes precedence, because the stream's own error may only reflect that
            // the sink refused a chunk.
            if (!run->writeError.isEmpty()) error = QStringLiteral("cannot write the file: ") + run->writeError;
            if (error.isEmpty()) error = QStringLiteral("cannot write the file");
            return fail(run, error);
        }
        // The final name appears only when the content is complete. QFile::rename() does not
        // overwrite, so a file that took the name meanwhile makes this step fail and stays
        // untouched.
        if (!QFile::rename(run->partPath, run->finalPath)) {
            QFile::remove(run->partPath);
            return fail(run, QStringLiteral("cannot name the file ") + QFileInfo(run->finalPath).fileName());
        }
        insertRows(run);
    });
}

void DesktopYtDl::insertRows(const std::shared_ptr<Run>& run) {
    const VideoDetails details = run->details;
    const QString path = QFileInfo(run->finalPath).absoluteFilePath();
    const qint64 playlistId = run->playlistId;
    auto inserted = db_->transaction([details, path, playlistId](db::SqlConnection& c) {
        // The first uncategorized playlist of any profile, else the one given.
        const auto uncategorized = c.selectOne<db::Playlist>(QStringLiteral("WHERE is_uncategorized = 1 ORDER BY id"));
        // With an uncategorized playlist 2 and a given playlist 7 the new video goes to 2; a video
        // already in the library is linked to 7 instead.
        const qint64 target = uncategorized ? uncategorized->id : playlistId;
        auto video = db::VideosCompanion::insert(details.title, QStringLiteral("local"));
        video.filePath = std::optional<QString>(path);
        video.youtubeId = std::optional<QString>(details.id);
        video.durationMs = std::optional<qint64>(details.durationMs);
        // The state row and the playlist entry need the new id, so the video goes in first; one
        // transaction ties the three together.
        const qint64 videoId = c.insert(video);
        auto state = db::VideoStatesCompanion::insert();
        state.videoId = videoId;
        c.insert(state);
        MobileUrlRegistrar::appendToPlaylist(c, target, videoId);
        return videoId;
    });
    whenFinished(this, inserted, [this, run](QFuture<qint64> f) {
        qint64 videoId = 0;
        QString error;
        if (!take(f, &videoId, &error)) {
            // No row refers to the file: it goes with the failed run.
            QFile::remove(run->finalPath);
            return fail(run, error);
        }
        log_->appendNow(run->link, true, false, QStringLiteral("downloaded ") + megabytes(run->bytes) + QStringLiteral(" MB"));
        DownloadResult result;
        result.ok = true;
        result.title = run->details.title;
        result.videoId = videoId;
        result.createdVideo = true;
        finish(run, result);
    });
}

// Not the end of a run but its second attempt: the download error is logged, then the link is
// registered for embedding in the requested playlist. If that works, its result is passed on
// unchanged. Callers must return right after, since the run is completed from here.
void DesktopYtDl::fail(const std::shared_ptr<Run>& run, const QString& error) {
    log_->appendNow(run->link, false, false, QStringLiteral("real DL failed: ") + clipErrorText(error));
    const QString id = library::youtube::extractYoutubeId(run->link);
    whenFinished(this, registrar_.registerEmbed(run->link, id, true, run->playlistId), [this, run](QFuture<DownloadResult> f) {
        DownloadResult result;
        QString error;
        if (take(f, &result, &error)) return finish(run, result);
        log_->appendNow(run->link, false, true, QStringLiteral("fallback also failed: ") + clipErrorText(error));
        DownloadResult failure;
        failure.message = QStringLiteral("ダウンロードもURL登録も失敗しました");
        finish(run, failure);
    });
}

void DesktopYtDl::finish(const std::shared_ptr<Run>& run, const DownloadResult& result) {
    // The client stays open through the fallback and is closed before the result reaches the
    // caller. A promise takes one completion, so each path may come here once.
    if (run->client) run->client->close();
    run->promise.addResult(result);
    run->promise.finish();
}

QFuture<DownloadResult> runDownloadDiagnostic(db::AppDatabase* database, DlLogNotifier* log, qint64 playlistId,
                                              YoutubeClientFactory makeClient, QString mediaFolder) {
    if (mediaFolder.isEmpty()) mediaFolder = db::AppDatabase::applicationSupportDir() + QStringLiteral("/media");
    // Has no parent, so it deletes itself once the future is finished. deleteLater() waits for the
    // event loop, since finish() may still be running in the object.
    auto* downloader =
        new DesktopYtDl(database, MobileUrlRegistrar(database, log), log, std::move(makeClient), std::move(mediaFolder));
    QFuture<DownloadResult> future = downloader->downloadOrRegister(playlistId);
    whenFinished(downloader, future, [downloader](QFuture<DownloadResult>) { downloader->deleteLater(); });
    return future;
}

} // namespace tavlo::download
