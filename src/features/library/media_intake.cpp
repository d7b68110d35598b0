// The intake of local files and the thumbnail queue of LibraryRepository.

#include "library_repository.h"

#include "future_task.h"
#include "library_error.h"
#include "thumbnail_player.h"
#include "util/file_hash.h"

#include "core/media/media_kinds.h"
#include "features/sync/sync_push_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>

namespace tavlo::library {

using db::SqlConnection;
using db::Video;

namespace {

void logLine(const QString& line) {
    qDebug().noquote() << line;
}

void makeDir(const QString& dir) {
    if (!QDir().mkpath(dir)) throw LibraryError(QStringLiteral("cannot create %1").arg(dir));
}

/// Copies `source` into `dir` under the first free name: its own, then
/// <base>_1<ext>, <base>_2<ext>, ... Each candidate is created exclusively,
/// so an existing file is never overwritten, also when another copy races
/// for the same name. A partly written copy is removed on failure.
QString copyIntoFolder(const QString& dir, const QString& source) {
    makeDir(dir);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) throw LibraryError(QStringLiteral("cannot open %1: %2").arg(source, in.errorString()));
    const QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    const QString base = dot >= 0 ? name.left(dot) : name;

    constexpr int kMaxCandidates = 100000;
    for (int n = 0; n < kMaxCandidates; ++n) {
        const QString candidate = dir + QLatin1Char('/') + (n == 0 ? name : base + QLatin1Char('_') + QString::number(n) + ext);
        QFile out(candidate);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QFileInfo taken(candidate);
            if (taken.exists() || taken.isSymLink()) continue;
            throw LibraryError(QStringLiteral("cannot create %1: %2").arg(candidate, out.errorString()));
        }
        QByteArray buffer(1024 * 1024, Qt::Uninitialized);
        while (true) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0 || out.write(buffer.constData(), n) != n) {
                const QString error = n < 0 ? in.errorString() : out.errorString();
                out.close();
                out.remove();
                throw LibraryError(QStringLiteral("cannot copy %1 to %2: %3").arg(source, candidate, error));
            }
        }
        if (!out.flush()) {
            const QString error = out.errorString();
            out.close();
            out.remove();
            throw LibraryError(QStringLiteral("cannot copy %1 to %2: %3").arg(source, candidate, error));
        }
        out.close();
        return candidate;
    }
    throw LibraryError(QStringLiteral("no free name for %1 in %2").arg(name, dir));
}

} // namespace

// Every awaited future is named first (see future_task.h).

QFuture<AddLocalFilesResult> LibraryRepository::addVideosFromPicker(qint64 playlistId) {
    if (!picker_) co_return AddLocalFilesResult{};
    auto pick = picker_(media::kMediaPickerExtensions());
    const std::optional<QStringList> chosen = co_await pick;
    if (!chosen) co_return AddLocalFilesResult{};
    QStringList paths;
    for (const QString& p : *chosen) {
        if (!p.isEmpty()) paths << p;
    }
    auto intake = addLocalFiles(playlistId, paths);
    const AddLocalFilesResult result = co_await intake;
    co_return result;
}

QFuture<AddLocalFilesResult> LibraryRepository::addLocalFiles(qint64 playlistId, QStringList paths) {
    AddLocalFilesResult result;
    for (const QString& path : std::as_const(paths)) {
        // A folder counts as missing.
        auto probe = QtConcurrent::run([path] { return QFileInfo(path).isFile(); });
        const bool isFile = co_await probe;
        if (!isFile) continue;

        std::optional<QString> hash;
        try {
            auto hashing = computeQuickContentHash(path);
            hash = co_await hashing;
        } catch (...) {
            // Without a hash the file is added as new and never matched.
        }

        if (hash) {
            auto lookup = db_->run([h = *hash](SqlConnection& c) {
                return c.selectOne<Video>(QStringLiteral("WHERE content_hash = ? ORDER BY id"), {h});
            });
            const std::optional<Video> existing = co_await lookup;
            if (existing) {
                auto link = _appendToPlaylist(playlistId, existing->id);
                co_await link;
                result.duplicateTitles << existing->title;
                continue;
            }
        }

        auto copying = _copyToAppFolder(path);
        const QString copy = co_await copying;
        // The picked file's own name, not the copy's (which may carry a number).
        const QString title = QFileInfo(path).completeBaseName();
        auto insert = _addLocalVideo(hash, copy, title);
        const qint64 videoId = co_await insert;
        auto link = _appendToPlaylist(playlistId, videoId);
        co_await link;
        if (!media::isAudioPath(copy)) _enqueueThumbnail(copy, videoId);
        ++result.addedCount;
    }
    co_return result;
}

QFuture<qint64> LibraryRepository::_addLocalVideo(std::optional<QString> contentHash, QString copyPath, QString title) {
    // Both rows or neither: a video without its state row is half a video.
    return db_->transaction([=](SqlConnection& c) {
        auto video = db::VideosCompanion::insert(title, QStringLiteral("local"));
        video.filePath = std::optional<QString>(copyPath);
        video.contentHash = contentHash;
        const qint64 id = c.insert(video);
        auto state = db::VideoStatesCompanion::insert();
        state.videoId = id;
        c.insert(state);
        return id;
    });
}

QFuture<QString> LibraryRepository::_copyToAppFolder(QString sourcePath) {
    return QtConcurrent::run(copyIntoFolder, mediaDir(), sourcePath);
}

// --- thumbnails -------------------------------------------------------------

void LibraryRepository::_enqueueThumbnail(QString path, qint64 videoId) {
    logLine(QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(videoId).arg(path));
    // The sync engine hands the same videos over at every tick: a video whose
    // job is still waiting or running is not queued again, so the queue holds
    // each video at most once.
    if (thumbnailJobs_.contains(videoId)) return;
    thumbnailJobs_.insert(videoId);
    thumbnailTail_ = runThumbnailJob(thumbnailTail_, path, videoId);
}

QFuture<void> LibraryRepository::runThumbnailJob(QFuture<void> previous, QString path, qint64 videoId) {
    auto nextTurn = delay(this, 0);
    co_await nextTurn; // the caller gets control back first
    co_await previous; // never fails: every job swallows its failure
    QString failure;
    try {
        auto job = _generateThumbnail(path, videoId);
        co_await job;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    thumbnailJobs_.remove(videoId);
    if (!failure.isNull()) logLine(QStringLiteral("[Thumbnail] generation FAILED id=%1: %2").arg(videoId).arg(failure));
}

QFuture<void> LibraryRepository::_generateThumbnail(QString path, qint64 videoId) {
    logLine(QStringLiteral("[Thumbnail] start id=%1").arg(videoId));
    const QString dir = thumbnailsDir();
    auto mkdir = QtConcurrent::run(makeDir, dir);
    co_await mkdir;
    const QString target = dir + QLatin1Char('/') + QString::number(videoId) + QLatin1String(".jpg");
    logLine(QStringLiteral("[Thumbnail] thumbPath=%1").arg(target));

    // A player that cannot be made fails the job before there is anything
    // to dispose.
    auto* player = new ThumbnailPlayer(QSize(kThumbnailWidth, kThumbnailHeight), this);

    std::exception_ptr failure;
    try {
        auto open = player->open(path);
        co_await open;
        logLine(QStringLiteral("[Thumbnail] player.open done"));
        try {
            auto firstFrame = player->waitUntilFirstFrameRendered(kFirstFrameTimeoutMs);
            co_await firstFrame;
            logLine(QStringLiteral("[Thumbnail] firstFrameRendered"));
        } catch (const std::exception& e) {
            logLine(QStringLiteral("[Thumbnail] waitUntilFirstFrameRendered failed: %1").arg(QString::fromUtf8(e.what())));
        }
        auto seek = player->seek(kThumbnailSeekSeconds);
        co_await seek;
        auto settle = delay(this, kThumbnailSettleMs);
        co_await settle;
        auto screenshot = player->screenshotJpeg();
        const QByteArray jpeg = co_await screenshot;
        logLine(QStringLiteral("[Thumbnail] screenshot bytes=%1").arg(jpeg.size()));
        if (!jpeg.isEmpty()) {
            auto write = QtConcurrent::run([target, jpeg] {
                QSaveFile file(target); // replaces an earlier thumbnail whole
                if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit())
                    throw LibraryError(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
            });
            co_await write;
            logLine(QStringLiteral("[Thumbnail] file written: %1 (%2B)").arg(target).arg(jpeg.size()));
            auto store = db_->run([videoId, target](SqlConnection& c) {
                db::VideosCompanion change;
                change.thumbnailPath = std::optional<QString>(target);
                change.updatedAt = QDateTime::currentDateTime();
                c.update(change, QStringLiteral("id = ?"), {videoId});
            });
            co_await store;
            logLine(QStringLiteral("[Thumbnail] DB updated id=%1").arg(videoId));
        }
    } catch (...) {
        failure = std::current_exception();
    }

    auto dispose = player->dispose();
    co_await dispose;
    delete player;
    logLine(QStringLiteral("[Thumbnail] player disposed id=%1").arg(videoId));
    if (failure) std::rethrow_exception(failure);
}

} // namespace tavlo::library
