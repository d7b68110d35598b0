#pragma once

// ChunkThumbnails: makes the small picture of a take, <take>.jpg next to the
// take file, with a hidden player of its own (no video or audio output, none
// of the user's mpv set-up), one take at a time in a single queue whoever
// asks. ChunkThumbnailProvider keeps every answer for the rest of the run.
//
// A thumbnail: open the take paused, wait for its first frame (at most 6 s,
// a time-out is no failure), seek to 300 ms and wait for the seek, wait
// 400 ms more, take the frame as JPEG and write it. A take outside the
// program's recordings folder gets none and nothing is written.
//
// Threading: UI thread. Every player made is destroyed on every path.

#include "features/player/engine/playback_engine.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::camera {

struct ThumbnailTimings {
    int openTimeoutMs = 10000;
    int firstFrameTimeoutMs = 6000;
    qint64 seekToMs = 300;
    int seekTimeoutMs = 3000;
    int settleMs = 400;
    int screenshotTimeoutMs = 5000;
};

class ChunkThumbnails : public QObject {
    Q_OBJECT
public:
    /// Makes one hidden player for one thumbnail; none: an MpvEngine with
    /// no video or audio output.
    using PlayerFactory = std::function<player::PlaybackEngine*()>;
    /// The pixel size the thumbnail is scaled down to.
    static constexpr QSize thumbnailSize{192, 108};

    explicit ChunkThumbnails(QString recordingsDir, PlayerFactory factory = {}, ThumbnailTimings timings = {},
                             QObject* parent = nullptr);
    ~ChunkThumbnails() override;

    /// The thumbnail's path for a take, or none. An existing <take>.jpg is
    /// the answer at once; otherwise the job waits its turn in the queue.
    QFuture<std::optional<QString>> get(const QString& takePath);

    /// Jobs waiting or running.
    int pendingJobs() const { return int(queue_.size()) + (running_ ? 1 : 0); }

signals:
    /// A hidden player was made (for tests and the benchmark).
    void playerCreated();

private:
    struct Job {
        QString takePath;
        QString thumbPath;
        std::shared_ptr<QPromise<std::optional<QString>>> promise;
    };
    class Run;

    void runNext();
    void finishJob(const Job& job, std::optional<QString> result, const QString& error);

    QString recordingsDir_;
    PlayerFactory factory_;
    ThumbnailTimings timings_;
    QList<Job> queue_;
    Run* running_ = nullptr;
};

/// The answers of ChunkThumbnails by take path, each asked once a run; QML
/// reads thumbnailFor(path) and is told by `revision` when answers arrive.
class ChunkThumbnailProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The thumbnails are provided by the application.")
    /// Grows with every answer that arrives.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged FINAL)

public:
    explicit ChunkThumbnailProvider(ChunkThumbnails* thumbnails, QObject* parent = nullptr);

    int revision() const { return revision_; }
    /// The thumbnail's path for a take when known, else none; the first ask
    /// for a take starts its thumbnail.
    std::optional<QString> thumbnail(const QString& takePath);
    /// thumbnail() for QML: a file URL text, or "" while unknown or none.
    Q_INVOKABLE QString thumbnailFor(const QString& takePath);

signals:
    void revisionChanged();

private:
    ChunkThumbnails* thumbnails_;
    QHash<QString, std::optional<QString>> known_;
    QSet<QString> asked_;
    int revision_ = 0;
};

} // namespace tavlo::camera
