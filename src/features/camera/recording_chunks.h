#pragma once

// The takes of a lesson video: RecordingChunk (one row of recording_chunks),
// findChunkAt, the list of one video's takes (RecordingChunksNotifier) and
// the family of those lists by video id (RecordingChunksProvider).
//
// A take covers the half-open span [videoStartMs, videoStartMs + durationMs)
// of the lesson video. A new take replaces everything recorded from its
// start onwards: later takes go (with their files and thumbnails), a take
// that ran past the new start is cut there (its file stays).

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::camera {

class RecordingChunk {
    Q_GADGET
    Q_PROPERTY(qint64 id MEMBER id CONSTANT FINAL)
    Q_PROPERTY(qint64 videoStartMs MEMBER videoStartMs CONSTANT FINAL)
    Q_PROPERTY(qint64 durationMs MEMBER durationMs CONSTANT FINAL)
    Q_PROPERTY(QString filePath MEMBER filePath CONSTANT FINAL)
public:
    qint64 id = 0;
    qint64 videoStartMs = 0;
    qint64 durationMs = 0;
    QString filePath;

    qint64 endMs() const { return videoStartMs + durationMs; }
    bool operator==(const RecordingChunk&) const = default;

    /// From a row keyed by column name: id, video_id, video_start_ms and
    /// duration_ms must be integers and file_path text; created_at, when
    /// present, must read as a date-time. Neither video_id nor created_at is
    /// kept. Throws std::invalid_argument naming the faulty column.
    static RecordingChunk fromRow(const QVariantMap& row);
};

/// The take covering `positionMs`: among those with start <= p < end, the
/// one with the greatest start (the first in list order among equal starts).
std::optional<RecordingChunk> findChunkAt(const QList<RecordingChunk>& chunks, qint64 positionMs);

/// Whether `path` lies inside the folder `recordingsDir` (after resolving
/// links and "..").
bool isInsideFolder(const QString& path, const QString& recordingsDir);

class RecordingChunksNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The takes of a video come from the camera recorder.")
    Q_PROPERTY(qint64 videoId READ videoId CONSTANT FINAL)
    /// The takes as RecordingChunk values, in ascending start.
    Q_PROPERTY(QVariantList chunks READ chunksValue NOTIFY chunksChanged FINAL)

public:
    /// `recordingsDir`: the only folder in which take files are deleted.
    RecordingChunksNotifier(db::AppDatabase* database, qint64 videoId, QString recordingsDir, QObject* parent = nullptr);

    qint64 videoId() const { return videoId_; }
    const QList<RecordingChunk>& chunks() const { return chunks_; }

    /// Re-reads the takes of the video.
    QFuture<void> refresh();
    /// Stores a new take starting at `videoStartMs`: in one transaction the
    /// takes from that start on are deleted, one running past it is cut to
    /// end there, and the new row is inserted; then the files and thumbnails
    /// of the deleted takes are removed (inside the recordings folder only),
    /// and the list is re-read. A failure leaves the takes as they were.
    QFuture<void> addChunk(qint64 durationMs, QString filePath, qint64 videoStartMs);
    /// Deletes the row with that id (whether or not it is listed); the file
    /// and thumbnail of a listed take are removed when they lie inside the
    /// recordings folder, failures ignored.
    Q_INVOKABLE QFuture<void> deleteChunk(qint64 id);
    /// The take at a position of the lesson video, or undefined.
    Q_INVOKABLE QVariant chunkAt(qint64 positionMs) const;

signals:
    void chunksChanged();

private:
    QVariantList chunksValue() const;
    void setChunks(QList<RecordingChunk> chunks);

    db::AppDatabase* db_;
    qint64 videoId_;
    QString recordingsDir_;
    QList<RecordingChunk> chunks_;
};

/// One RecordingChunksNotifier per video id, made on first use (starting
/// with an empty list and a refresh) and kept for the rest of the run.
class RecordingChunksProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The takes are provided by the application.")
public:
    RecordingChunksProvider(db::AppDatabase* database, QString recordingsDir, QObject* parent = nullptr);

    Q_INVOKABLE tavlo::camera::RecordingChunksNotifier* forVideo(qint64 videoId);
    QString recordingsDir() const { return recordingsDir_; }

private:
    db::AppDatabase* db_;
    QString recordingsDir_;
    QHash<qint64, RecordingChunksNotifier*> members_;
};

} // namespace tavlo::camera

Q_DECLARE_METATYPE(tavlo::camera::RecordingChunk)
