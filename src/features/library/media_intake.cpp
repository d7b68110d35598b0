// The intake of local files and the thumbnail queue of LibraryRepository.

#include "library_repository.h"

#include "core/async/settle_on_thread.h"
#include "future_task.h"
#include "library_error.h"
#include "library_rows.h"
#include "thumbnail_player.h"
#include "util/file_hash.h"

#include "core/media/media_kinds.h"
#include "features/sync/sync_push_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavlo::library {

using db::SqlConnection;
using db::Video;
using rows::appendMembership;
using rows::insertLocalVideo;

namespace {

constexpr char kPartPrefix[] = ".intake-";
constexpr char kPartSuffix[] = ".part";

void logLine(const QString& line) {
    qDebug().noquote() << line;
}

/// A finished copy in the media folder. `part` is the temporary name that
/// still marks it while its row is not stored (empty when there is none).
struct StagedCopy {
    QString path;
    QString part;
};

void makeDir(const QString& dir) {
    if (!QDir().mkpath(dir)) throw LibraryError(QStringLiteral("cannot create %1").arg(dir));
}

/// A copy that failed because the disk (or the user's quota) is full.
class DiskFullError : public LibraryError {
public:
    using LibraryError::LibraryError;
    void raise() const override { throw *this; }
    DiskFullError* clone() const override { return new DiskFullError(*this); }
};

[[noreturn]] void failFile(const QString& what, int error) {
    const QString text = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    if (error == ENOSPC || error == EDQUOT) throw DiskFullError(text);
    throw LibraryError(text);
}

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

bool isPartName(const QString& name) {
    return name.startsWith(QLatin1String(kPartPrefix)) && name.endsWith(QLatin1String(kPartSuffix));
}

/// Creates a new, empty temporary file in `dir`; answers its descriptor and path.
std::pair<int, QString> createPart(const QString& dir) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(kPartPrefix) +
                             QString::number(QRandomGenerator::global()->generate64(), 36) + QLatin1String(kPartSuffix);
        const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return {fd, path};
        if (errno != EEXIST) failFile(QStringLiteral("cannot create %1").arg(path), errno);
    }
    throw LibraryError(QStringLiteral("no free temporary name in %1").arg(dir));
}

/// Writes all of `source` into the open descriptor `out`.
void copyBytes(int in, int out, const QString& source, const QString& target) {
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    while (true) {
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n == 0) return;
        if (n < 0) {
            if (errno == EINTR) continue;
            failFile(QStringLiteral("cannot read %1").arg(source), errno);
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                failFile(QStringLiteral("cannot write %1").arg(target), errno);
            }
            done += w;
        }
    }
}

/// Gives the complete temporary copy `part` the name `candidate` unless a
/// file has it. With a hard link the temporary name stays as the mark of an
/// intake that has not stored its row yet; where the file system has no
/// links the copy is renamed. Answers false when the name is taken.
bool claimName(const QString& part, const QString& candidate, bool* keptPart) {
    const QByteArray from = nativePath(part);
    const QByteArray to = nativePath(candidate);
    if (::link(from.constData(), to.constData()) == 0) {
        *keptPart = true;
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
        failFile(QStringLiteral("cannot name %1").arg(candidate), errno);
    *keptPart = false;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    failFile(QStringLiteral("cannot name %1").arg(candidate), errno);
}

/// Copies `source` into `dir` under the first free name: its own, then
/// <base>_1<ext>, <base>_2<ext>, ... The bytes go to a temporary file first,
/// which takes the name only when complete, so a partial copy never carries
/// a media name; an existing file is never overwritten, also when another
/// copy races for the same name. A failed copy leaves nothing behind.
StagedCopy stageCopy(const QString& dir, const QString& source) {
    makeDir(dir);
    const int in = ::open(nativePath(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) failFile(QStringLiteral("cannot open %1").arg(source), errno);
    const auto closeIn = qScopeGuard([in] { ::close(in); });
    const auto [out, part] = createPart(dir);
    try {
        copyBytes(in, out, source, part);
    } catch (...) {
        ::close(out);
        ::unlink(nativePath(part).constData());
        throw;
    }
    if (::close(out) != 0) {
        const int error = errno;
        ::unlink(nativePath(part).constData());
        failFile(QStringLiteral("cannot write %1").arg(part), error);
    }

    const QString name = QFileInfo(source).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    const QString base = dot >= 0 ? name.left(dot) : name;
    constexpr int kMaxCandidates = 100000;
    try {
        for (int n = 0; n < kMaxCandidates; ++n) {
            const QString candidate =
                dir + QLatin1Char('/') + (n == 0 ? name : base + QLatin1Char('_') + QString::number(n) + ext);
            bool keptPart = false;
            if (claimName(part, candidate, &keptPart)) return StagedCopy{candidate, keptPart ? part : QString()};
        }
    } catch (...) {
        ::unlink(nativePath(part).constData());
        throw;
    }
    ::unlink(nativePath(part).constData());
    throw LibraryError(QStringLiteral("no free name for %1 in %2").arg(name, dir));
}

/// The intake has stored the copy's row: the temporary name goes.
void completeStagedCopy(const StagedCopy& copy) {
    if (!copy.part.isEmpty()) QFile::remove(copy.part);
}

/// The copy's row could not be stored: the copy goes again.
void discardStagedCopy(const StagedCopy& copy) {
    QFile::remove(copy.path);
    completeStagedCopy(copy);
}

/// What an interrupted intake left in `dir`: its temporary files, and the
/// named copies that still share a temporary file's content (their row may
/// never have been stored).
struct Leftovers {
    QStringList parts;
    QStringList unconfirmed;
};

Leftovers findLeftovers(const QString& dir) {
    Leftovers out;
    QHash<quint64, QStringList> namedByInode;
    QList<std::pair<QString, quint64>> linkedParts;
    const QDir folder(dir);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        struct stat st {};
        if (::lstat(nativePath(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (isPartName(name)) {
            out.parts << path;
            if (st.st_nlink > 1) linkedParts.append({path, quint64(st.st_ino)});
        } else if (st.st_nlink > 1) {
            namedByInode[quint64(st.st_ino)] << path;
        }
    }
    for (const auto& [part, inode] : std::as_const(linkedParts))
        out.unconfirmed << namedByInode.value(inode);
    return out;
}

/// The video's own file is here: a local video whose path names a file.
bool hasPlayableFile(const Video& video) {
    const QString path = video.filePath.value_or(QString());
    return !path.isEmpty() && QFileInfo(path).isFile();
}

/// Gives the copy at `copyPath` to the video `videoId`, which had no file;
/// false when the video is gone.
bool adoptFile(SqlConnection& c, qint64 videoId, const QString& copyPath) {
    db::VideosCompanion change;
    change.filePath = std::optional<QString>(copyPath);
    change.updatedAt = QDateTime::currentDateTime();
    return c.update(change, QStringLiteral("id = ?"), {videoId}) > 0;
}

/// A file's size and modification time, to tell whether it changed.
std::pair<qint64, QDateTime> fileStamp(const QString& path) {
    const QFileInfo info(path);
    return {info.size(), info.lastModified()};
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
    // One file that cannot be taken in never stops the others: it is logged
    // and counted, and a copy it left is removed again.
    auto failed = [&result](const QString& path, const QString& why, bool diskFull) {
        logLine(QStringLiteral("[Intake] not added: %1: %2").arg(path, why));
        ++result.failedCount;
        if (diskFull) result.diskFull = true;
    };
    for (const QString& path : std::as_const(paths)) {
        // A folder counts as missing.
        auto probe = tavlo::async::runInPool([path] { return QFileInfo(path).isFile(); });
        const bool isFile = co_await probe;
        if (!isFile) {
            failed(path, QStringLiteral("no such file"), false);
            continue;
        }

        std::optional<QString> hash;
        try {
            auto hashing = computeQuickContentHash(path);
            hash = co_await hashing;
        } catch (...) {
            // Without a hash the file is added as new and never matched.
        }

        // A video of this content that has no file here (a teacher's share,
        // a video whose file is only in the cloud) takes this file as its own.
        std::optional<Video> withoutFile;
        try {
            if (hash) {
                auto lookup = db_->run([h = *hash](SqlConnection& c) {
                    return c.selectOne<Video>(QStringLiteral("WHERE content_hash = ? ORDER BY id"), {h});
                });
                const std::optional<Video> existing = co_await lookup;
                if (existing) {
                    auto probeFile = tavlo::async::runInPool([video = *existing] { return hasPlayableFile(video); });
                    const bool playable = co_await probeFile;
                    if (playable || existing->kind != QLatin1String("local")) {
                        auto link = _appendToPlaylist(playlistId, existing->id);
                        co_await link;
                        result.duplicateTitles << existing->title;
                        continue;
                    }
                    withoutFile = existing;
                }
            }
        } catch (const std::exception& e) {
            failed(path, QString::fromUtf8(e.what()), false);
            continue;
        }

        std::optional<StagedCopy> copy;
        try {
            auto copying = tavlo::async::runInPool(stageCopy, mediaDir(), path);
            copy = co_await copying;
        } catch (const DiskFullError& e) {
            failed(path, e.message(), true);
            continue;
        } catch (const std::exception& e) {
            failed(path, QString::fromUtf8(e.what()), false);
            continue;
        }

        // The picked file's own name, not the copy's (which may carry a number).
        const QString title = QFileInfo(path).completeBaseName();
        std::optional<std::pair<qint64, qint64>> stored; // video id, its place in the playlist
        try {
            // The video, its state row and its membership together: a copy
            // is either a whole video in the playlist or removed again.
            auto insert = db_->transaction([=, copyPath = copy->path,
                                            adoptId = withoutFile ? std::optional<qint64>(withoutFile->id) : std::nullopt](
                                               SqlConnection& c) {
                qint64 id = 0;
                if (adoptId && adoptFile(c, *adoptId, copyPath))
                    id = *adoptId;
                else
                    id = insertLocalVideo(c, hash, copyPath, title);
                return std::pair(id, appendMembership(c, playlistId, id));
            });
            stored = co_await insert;
        } catch (const std::exception& e) {
            failed(path, QString::fromUtf8(e.what()), false);
        }
        auto tidy = tavlo::async::runInPool([copy = *copy, keep = stored.has_value()] {
            if (keep)
                completeStagedCopy(copy);
            else
                discardStagedCopy(copy);
        });
        co_await tidy;
        if (!stored) continue;
        const auto [videoId, order] = *stored;
        push().pushPlaylistVideoUpsert(playlistId, videoId, order);
        if (!media::isAudioPath(copy->path)) _enqueueThumbnail(copy->path, videoId);
        ++result.addedCount;
    }
    co_return result;
}

QFuture<qint64> LibraryRepository::_addLocalVideo(std::optional<QString> contentHash, QString copyPath, QString title) {
    // Both rows or neither: a video without its state row is half a video.
    return db_->transaction([=](SqlConnection& c) { return insertLocalVideo(c, contentHash, copyPath, title); });
}

QFuture<QString> LibraryRepository::_copyToAppFolder(QString sourcePath) {
    return tavlo::async::runInPool(
        [](const QString& dir, const QString& source) {
            const StagedCopy copy = stageCopy(dir, source);
            completeStagedCopy(copy);
            return copy.path;
        },
        mediaDir(), sourcePath);
}

QFuture<void> LibraryRepository::recoverInterruptedIntake() {
    auto scan = tavlo::async::runInPool(findLeftovers, mediaDir());
    const Leftovers leftovers = co_await scan;
    if (leftovers.parts.isEmpty()) co_return;
    // A named copy that shares a temporary file's content lost its run
    // before or just after its row was stored: it stays only with a row.
    auto check = db_->run([candidates = leftovers.unconfirmed](SqlConnection& c) {
        QStringList orphans;
        for (const QString& path : candidates) {
            if (c.query(QStringLiteral("SELECT 1 FROM videos WHERE file_path = ?"), {path}).isEmpty()) orphans << path;
        }
        return orphans;
    });
    const QStringList orphans = co_await check;
    auto remove = tavlo::async::runInPool([parts = leftovers.parts, orphans] {
        for (const QString& path : orphans) {
            logLine(QStringLiteral("[Intake] removing the unstored copy of an interrupted run: %1").arg(path));
            QFile::remove(path);
        }
        for (const QString& part : parts)
            QFile::remove(part);
        logLine(QStringLiteral("[Intake] removed %1 temporary copies of an interrupted run").arg(parts.size()));
    });
    co_await remove;
}

QFuture<void> LibraryRepository::queueMissingThumbnails() {
    auto read = db_->run([](SqlConnection& c) {
        return c.select<Video>(QStringLiteral("WHERE kind = 'local' AND file_path IS NOT NULL ORDER BY id"));
    });
    const QList<Video> videos = co_await read;
    auto pick = tavlo::async::runInPool([videos] {
        QList<std::pair<qint64, QString>> missing;
        for (const Video& v : videos) {
            const QString file = v.filePath.value_or(QString());
            if (file.isEmpty() || media::isAudioPath(file) || !QFileInfo(file).isFile()) continue;
            const QString thumb = v.thumbnailPath.value_or(QString());
            if (!thumb.isEmpty() && QFileInfo(thumb).isFile()) continue;
            missing.append({v.id, file});
        }
        return missing;
    });
    const QList<std::pair<qint64, QString>> missing = co_await pick;
    for (const auto& [id, file] : missing)
        _enqueueThumbnail(file, id);
}

QFuture<void> LibraryRepository::recoverAtStart() {
    auto recover = recoverInterruptedIntake();
    try {
        co_await recover;
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[Intake] cleaning up after an interrupted run failed: %1").arg(QString::fromUtf8(e.what())));
    }
    auto queue = queueMissingThumbnails();
    co_await queue;
}

// --- thumbnails -------------------------------------------------------------

void LibraryRepository::_enqueueThumbnail(QString path, qint64 videoId) {
    logLine(QStringLiteral("[Thumbnail] enqueue id=%1 path=%2").arg(videoId).arg(path));
    // The sync engine hands the same videos over at every tick: a video whose
    // job is still waiting or running is not queued again, so the queue holds
    // each video at most once.
    if (thumbnailJobs_.contains(videoId)) return;
    // A file that gave no thumbnail is not opened again until it changes, so
    // that a broken file cannot start a player over and over.
    const auto failure = thumbnailFailures_.constFind(videoId);
    if (failure != thumbnailFailures_.constEnd()) {
        if (fileStamp(path) == *failure) {
            logLine(QStringLiteral("[Thumbnail] skipped id=%1: no thumbnail from this file before").arg(videoId));
            return;
        }
        thumbnailFailures_.erase(failure);
    }
    thumbnailJobs_.insert(videoId);
    thumbnailTail_ = runThumbnailJob(thumbnailTail_, path, videoId);
}

QFuture<void> LibraryRepository::runThumbnailJob(QFuture<void> previous, QString path, qint64 videoId) {
    auto nextTurn = delay(this, 0);
    co_await nextTurn; // the caller gets control back first
    co_await previous; // never fails: every job swallows its failure
    // Taken before the job, so that a file changed while it ran counts as changed.
    const auto stamp = fileStamp(path);
    QString failure;
    bool stored = false;
    try {
        auto job = _generateThumbnail(path, videoId);
        stored = co_await job;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    thumbnailJobs_.remove(videoId);
    if (!stored) thumbnailFailures_.insert(videoId, stamp);
    if (!failure.isNull()) logLine(QStringLiteral("[Thumbnail] generation FAILED id=%1: %2").arg(videoId).arg(failure));
}

QFuture<bool> LibraryRepository::_generateThumbnail(QString path, qint64 videoId) {
    logLine(QStringLiteral("[Thumbnail] start id=%1").arg(videoId));
    const QString dir = thumbnailsDir();
    auto mkdir = tavlo::async::runInPool(makeDir, dir);
    co_await mkdir;
    const QString target = dir + QLatin1Char('/') + QString::number(videoId) + QLatin1String(".jpg");
    logLine(QStringLiteral("[Thumbnail] thumbPath=%1").arg(target));

    // A player that cannot be made fails the job before there is anything
    // to dispose.
    auto* player = new ThumbnailPlayer(QSize(kThumbnailWidth, kThumbnailHeight), this);

    std::exception_ptr failure;
    bool stored = false;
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
            auto write = tavlo::async::runInPool([target, jpeg] {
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
                return c.update(change, QStringLiteral("id = ?"), {videoId}) > 0;
            });
            stored = co_await store;
            if (stored) {
                logLine(QStringLiteral("[Thumbnail] DB updated id=%1").arg(videoId));
            } else {
                // The video was deleted while its job ran: no picture stays behind.
                auto removeFile = tavlo::async::runInPool([target] { QFile::remove(target); });
                co_await removeFile;
                logLine(QStringLiteral("[Thumbnail] video gone, file removed id=%1").arg(videoId));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    auto dispose = player->dispose();
    co_await dispose;
    delete player;
    logLine(QStringLiteral("[Thumbnail] player disposed id=%1").arg(videoId));
    if (failure) std::rethrow_exception(failure);
    co_return stored;
}

} // namespace tavlo::library
