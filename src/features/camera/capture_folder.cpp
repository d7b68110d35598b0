/*
 * Prepares an owner-only folder and unique names for captures, measures a finished MP4 and keeps a
 * small JSON note beside a capture. The length is found by walking the file's nested boxes from
 * header to header, so the media data is not read. Failures are returned as false, an empty string
 * or none, so callers must check each result.
 */
#include "capture_folder.h"

#include "core/db/app_database.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <atomic>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tavlo::camera {

QString captureFolder() {
    return db::AppDatabase::applicationSupportDir() + QStringLiteral("/captures");
}

// Missing parents get the default permissions; only the last folder is made 0700. EEXIST is
// tolerated because something may appear at the path after the exists() test, and the checks below
// judge whatever is there.
bool makePrivateFolder(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        if (!QDir().mkpath(info.absolutePath())) return false;
        // Made private from the first moment, not narrowed afterwards.
        if (::mkdir(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) != 0 && errno != EEXIST) return false;
    }
    // lstat looks at the path itself, so a symbolic link fails the S_ISDIR test even when it
    // points to a folder of this user.
    struct stat st {};
    if (::lstat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(QFile::encodeName(info.absoluteFilePath()).constData(), 0700) != 0) return false;
    return true;
}

QString newCaptureFilePath() {
    // Separates names asked for within the same millisecond; being atomic, it also does so across
    // threads, while the process id separates running instances.
    static std::atomic<int> counter{0};
    const QString dir = captureFolder();
    if (!makePrivateFolder(dir)) return {};
    return dir + QStringLiteral("/capture_%1_%2_%3.mp4")
                     .arg(QCoreApplication::applicationPid())
                     .arg(QDateTime::currentMSecsSinceEpoch())
                     .arg(++counter);
}

namespace {

// Both offsets count from the start of the file, not from the enclosing box.
struct Box {
    QByteArray type;
    qint64 body = 0; // offset of the box's contents
    qint64 end = 0;  // offset just past the box
};

/// The box at `at` within [.., limit), or none when it does not fit.
std::optional<Box> readBox(QFile& f, qint64 at, qint64 limit) {
    if (at + 8 > limit || !f.seek(at)) return std::nullopt;
    const QByteArray head = f.read(8);
    if (head.size() != 8) return std::nullopt;
    // The size is big-endian and includes the header: bytes 00 00 00 18 at offset 0 mean 24, so
    // the contents run from 8 up to 24.
    quint64 size = (quint64(quint8(head[0])) << 24) | (quint64(quint8(head[1])) << 16) | (quint64(quint8(head[2])) << 8) |
                   quint64(quint8(head[3]));
    qint64 body = at + 8;
    // Size 1 announces a 64-bit size after the type, which moves the contents to 16 bytes past the
    // start; size 0 means the box reaches to the limit.
    if (size == 1) {
        const QByteArray large = f.read(8);
        if (large.size() != 8) return std::nullopt;
        size = 0;
        for (char c : large)
            size = (size << 8) | quint8(c);
        body = at + 16;
    } else if (size == 0) {
        size = quint64(limit - at);
    }
    if (size < quint64(body - at) || qint64(size) > limit - at) return std::nullopt;
    return Box{head.mid(4, 4), body, at + qint64(size)};
}

quint64 bigEndian(const QByteArray& bytes) {
    quint64 v = 0;
    for (char c : bytes)
        v = (v << 8) | quint8(c);
    return v;
}

} // namespace

std::optional<qint64> mp4DurationMs(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = f.size();
    for (qint64 at = 0; at < size;) {
        const auto box = readBox(f, at, size);
        if (!box) return std::nullopt;
        // Other top-level boxes are skipped by their end offset, so the movie header is found
        // before or after the media data. The first moov decides: without an mvhd in it the result
        // is none.
        if (box->type == "moov") {
            for (qint64 in = box->body; in < box->end;) {
                const auto child = readBox(f, in, box->end);
                if (!child) return std::nullopt;
                if (child->type == "mvhd") {
                    if (!f.seek(child->body)) return std::nullopt;
                    const QByteArray header = f.read(32);
                    if (header.isEmpty()) return std::nullopt;
                    // The first byte is the version. Version 1 has 64-bit times, putting the
                    // timescale at 20 and the duration at 24 to 31, hence 32 bytes; otherwise they
                    // sit at 12 and 16, and 20 bytes are enough.
                    const bool wide = header[0] == 1;
                    if (header.size() < (wide ? 32 : 20)) return std::nullopt;
                    const quint64 timescale = bigEndian(header.mid(wide ? 20 : 12, 4));
                    const quint64 duration = wide ? bigEndian(header.mid(24, 8)) : bigEndian(header.mid(16, 4));
                    if (timescale == 0) return std::nullopt;
                    // Duration counts timescale units and the division rounds down: 1501 units at
                    // 600 per second give 2501 ms.
                    return qint64(duration * 1000 / timescale);
                }
                in = child->end;
            }
            return std::nullopt;
        }
        at = box->end;
    }
    return std::nullopt;
}

QString takeNotePath(const QString& captureFile) {
    return captureFile + QStringLiteral(".take");
}

bool writeTakeNote(const QString& captureFile, const TakeNote& note) {
    // QSaveFile writes to a temporary file and renames it on commit, so a crash midway leaves no
    // half-written note; a failed write makes commit return false.
    QSaveFile f(takeNotePath(captureFile));
    if (!f.open(QIODevice::WriteOnly)) return false;
    const QJsonObject o{{QStringLiteral("videoId"), note.videoId},
                        {QStringLiteral("startMs"), note.startMs},
                        {QStringLiteral("startedAtMs"), note.startedAtMs}};
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return f.commit();
}

std::optional<TakeNote> readTakeNote(const QString& notePath) {
    QFile f(notePath);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    // Unparsable text gives an empty object, which the type checks below turn into none. Only
    // startedAtMs may be missing, and then reads as 0.
    const QJsonObject o = QJsonDocument::fromJson(f.read(4096)).object();
    const QJsonValue video = o.value(QStringLiteral("videoId"));
    const QJsonValue start = o.value(QStringLiteral("startMs"));
    if (!video.isDouble() || !start.isDouble()) return std::nullopt;
    return TakeNote{qint64(video.toDouble()), qint64(start.toDouble()), qint64(o.value(QStringLiteral("startedAtMs")).toDouble())};
}

} // namespace tavlo::camera
