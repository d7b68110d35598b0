/*
 * A video's takes live in the recording_chunks table, and a notifier keeps a copy of them in
 * memory for the UI. Refreshing, adding and deleting follow one path: the work runs on a database
 * connection, reads the video's rows again, and hands the fresh list to setChunks(), which signals
 * only a real change. Take files are removed after their rows are gone. The provider keeps one
 * shared notifier per video and starts its first read.
 */
#include "recording_chunks.h"

#include "core/db/app_database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <stdexcept>

namespace tavlo::camera {

namespace {

// Ordering by start time gives the list its order; the column names are the keys that fromRow()
// looks up.
const QString selectSql =
    QStringLiteral("SELECT id, video_id, video_start_ms, duration_ms, file_path, created_at FROM recording_chunks "
                   "WHERE video_id = ? ORDER BY video_start_ms");

bool isInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

// The stored type is checked because toLongLong() would quietly turn the text "12" into 12, and
// null or unreadable text into 0. A missing column is rejected as well.
qint64 integerColumn(const QVariantMap& row, const char* name) {
    const QVariant v = row.value(QLatin1String(name));
    if (!isInteger(v)) throw std::invalid_argument(std::string("recording_chunks.") + name + " is not an integer");
    return v.toLongLong();
}

/// Removes a take's file and its thumbnail, only inside the recordings folder.
void removeTakeFiles(const QString& path, const QString& recordingsDir) {
    // The .jpg name must match the one that ChunkThumbnails::get() builds.
    for (const QString& file : {path, path + QStringLiteral(".jpg")}) {
        if (!QFileInfo::exists(file)) continue;
        // Each file is checked on its own, since a link may lead either of them out of the folder.
        if (!isInsideFolder(file, recordingsDir)) {
            qWarning().noquote() << "[CamRec] not deleting a take file outside the recordings folder:" << file;
            continue;
        }
        QFile::remove(file);
    }
}

QList<RecordingChunk> readChunks(db::SqlConnection& c, qint64 videoId) {
    const db::ResultSet rows = c.query(selectSql, {videoId});
    QList<RecordingChunk> out;
    out.reserve(rows.rowCount());
    for (int r = 0; r < rows.rowCount(); ++r) {
        QVariantMap row;
        for (int col = 0; col < rows.columnCount(); ++col)
            row.insert(rows.columns().at(col), rows.at(r, col));
        // A row that fromRow() rejects throws, so one bad row fails the whole read and the
        // notifier keeps its old list.
        out.append(RecordingChunk::fromRow(row));
    }
    return out;
}

} // namespace

RecordingChunk RecordingChunk::fromRow(const QVariantMap& row) {
    RecordingChunk chunk;
    chunk.id = integerColumn(row, "id");
    // Only the type is checked; the value is not kept.
    integerColumn(row, "video_id");
    chunk.videoStartMs = integerColumn(row, "video_start_ms");
    chunk.durationMs = integerColumn(row, "duration_ms");
    const QVariant path = row.value(QStringLiteral("file_path"));
    if (path.typeId() != QMetaType::QString) throw std::invalid_argument("recording_chunks.file_path is not text");
    chunk.filePath = path.toString();
    const QVariant created = row.value(QStringLiteral("created_at"));
    // The creation time may be null. Otherwise it must parse, as ISO text or in the spaced form
    // below, but it is only checked and not stored in the chunk.
    if (!created.isNull()) {
        QDateTime at = QDateTime::fromString(created.toString(), Qt::ISODate);
        if (!at.isValid()) at = QDateTime::fromString(created.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!at.isValid()) throw std::invalid_argument("recording_chunks.created_at is not a date-time");
    }
    return chunk;
}

// A take covers its start but not its end, and among overlapping takes the latest start wins. With
// takes 0-5000 and 3000-8000, position 2000 gives the first, 4000 the second and 8000 none. If two
// starts are equal, the earlier in the list stays.
std::optional<RecordingChunk> findChunkAt(const QList<RecordingChunk>& chunks, qint64 positionMs) {
    std::optional<RecordingChunk> found;
    for (const RecordingChunk& c : chunks) {
        if (c.videoStartMs > positionMs || positionMs >= c.endMs()) continue;
        if (!found || c.videoStartMs > found->videoStartMs) found = c;
    }
    return found;
}

// Both paths are resolved to canonical form, so links and ".." cannot make an outside file look
// like an inside one. A recordings folder that does not exist contains nothing.
bool isInsideFolder(const QString& path, const QString& recordingsDir) {
    const QString folder = QFileInfo(recordingsDir).canonicalFilePath();
    if (folder.isEmpty()) return false;
    QFileInfo info(path);
    // canonicalFilePath() is empty for a file that does not exist yet, such as a thumbnail still
    // to be made, so its folder is resolved and the name added.
    const QString resolved = info.exists()
                                 ? info.canonicalFilePath()
                                 : QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + info.fileName();
    // The added slash keeps /rec from matching /rec2/a.mp4; the folder itself does not count as
    // inside.
    return resolved.startsWith(folder + QLatin1Char('/'));
}

// --- one video's takes ----------------------------------------------------------------

RecordingChunksNotifier::RecordingChunksNotifier(db::AppDatabase* database, qint64 videoId, QString recordingsDir,
                                                 QObject* parent)
    : QObject(parent), db_(database), videoId_(videoId), recordingsDir_(std::move(recordingsDir)) {}

QFuture<void> RecordingChunksNotifier::refresh() {
    // The work captures the id instead of this, so it does not touch the notifier. then(this, ...)
    // runs setChunks() in the notifier's thread, and not at all once the notifier is destroyed.
    return db_->run([id = videoId_](db::SqlConnection& c) { return readChunks(c, id); })
        .then(this, [this](QList<RecordingChunk> chunks) { setChunks(std::move(chunks)); });
}

// A new take replaces all that starts at or after its own start, even beyond its end. With takes
// 0-4000 and 5000-8000, a take of 1000 ms at 3000 shortens the first to 0-3000, removes the second
// and adds 3000-4000.
QFuture<void> RecordingChunksNotifier::addChunk(qint64 durationMs, QString filePath, qint64 videoStartMs) {
    const qint64 v = videoId_;
    const QString folder = recordingsDir_;
    return db_
        ->run([=](db::SqlConnection& c) {
            // The takes that the new one replaces, with what stays of the others.
            const QStringList removed = c.transaction([&](db::SqlConnection& t) {
                QStringList paths;
                // The paths must be read before the rows are deleted, as they are needed after the
                // commit.
                const db::ResultSet gone =
                    t.query(QStringLiteral("SELECT file_path FROM recording_chunks WHERE video_id = ? AND video_start_ms >= ?"),
                            {v, videoStartMs});
                for (int r = 0; r < gone.rowCount(); ++r)
                    paths << gone.at(r, 0).toString();
                t.execute(QStringLiteral("DELETE FROM recording_chunks WHERE video_id = ? AND video_start_ms >= ?"),
                          {v, videoStartMs});
                // A take that runs past the new start is cut to end there; one that ends at or
                // before it is left alone. Only the row changes, the recorded file keeps its full
                // length.
                t.execute(QStringLiteral("UPDATE recording_chunks SET duration_ms = ? - video_start_ms WHERE video_id = ? "
                                         "AND video_start_ms < ? AND (video_start_ms + duration_ms) > ?"),
                          {videoStartMs, v, videoStartMs, videoStartMs});
                t.execute(QStringLiteral("INSERT INTO recording_chunks (video_id, video_start_ms, duration_ms, file_path) "
                                         "VALUES (?, ?, ?, ?)"),
                          {v, videoStartMs, durationMs, filePath});
                return paths;
            });
            // Committed: the files nothing refers to any more go. A file that
            // another row (of any video) still names stays.
            for (const QString& path : removed) {
                if (path == filePath) continue;
                const db::ResultSet still =
                    c.query(QStringLiteral("SELECT 1 FROM recording_chunks WHERE file_path = ? LIMIT 1"), {path});
                if (still.isEmpty()) removeTakeFiles(path, folder);
            }
            return readChunks(c, v);
        })
        .then(this, [this](QList<RecordingChunk> chunks) { setChunks(std::move(chunks)); });
}

QFuture<void> RecordingChunksNotifier::deleteChunk(qint64 id) {
    // The path comes from the list in memory. For an id that is not in it, the row is still
    // deleted but no file is touched.
    std::optional<QString> path;
    for (const RecordingChunk& c : std::as_const(chunks_))
        if (c.id == id) path = c.filePath;
    const qint64 v = videoId_;
    const QString folder = recordingsDir_;
    return db_
        ->run([=](db::SqlConnection& c) {
            c.execute(QStringLiteral("DELETE FROM recording_chunks WHERE id = ?"), {id});
            if (path) removeTakeFiles(*path, folder);
            return readChunks(c, v);
        })
        .then(this, [this](QList<RecordingChunk> chunks) { setChunks(std::move(chunks)); });
}

QVariant RecordingChunksNotifier::chunkAt(qint64 positionMs) const {
    const auto found = findChunkAt(chunks_, positionMs);
    // With no take at the position the result is an invalid QVariant, which QML sees as undefined.
    return found ? QVariant::fromValue(*found) : QVariant();
}

QVariantList RecordingChunksNotifier::chunksValue() const {
    QVariantList out;
    out.reserve(chunks_.size());
    for (const RecordingChunk& c : chunks_)
        out.append(QVariant::fromValue(c));
    return out;
}

void RecordingChunksNotifier::setChunks(QList<RecordingChunk> chunks) {
    // An unchanged list sends no signal, so views bound to it are not rebuilt after each refresh.
    if (chunks == chunks_) return;
    chunks_ = std::move(chunks);
    emit chunksChanged();
}

// --- the family -------------------------------------------------------------------------

RecordingChunksProvider::RecordingChunksProvider(db::AppDatabase* database, QString recordingsDir, QObject* parent)
    : QObject(parent), db_(database), recordingsDir_(std::move(recordingsDir)) {}

// All callers asking for one video share a notifier, so a change made through one is seen by the
// others. The provider owns it as its parent.
RecordingChunksNotifier* RecordingChunksProvider::forVideo(qint64 videoId) {
    if (auto* existing = members_.value(videoId)) return existing;
    auto* member = new RecordingChunksNotifier(db_, videoId, recordingsDir_, this);
    members_.insert(videoId, member);
    // The notifier is returned before this read ends, so its list starts out empty and
    // chunksChanged tells when takes arrive. A failed read is logged and leaves the list as it is.
    member->refresh().onFailed(member, [videoId](const std::exception& e) {
        qWarning().noquote()
            << QStringLiteral("[CamRec] reading the takes of video %1 failed: %2").arg(videoId).arg(QString::fromUtf8(e.what()));
    });
    return member;
}

} // namespace tavlo::camera
