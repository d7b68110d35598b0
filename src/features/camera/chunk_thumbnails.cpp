/*
 * Requests for take pictures wait in one queue, and the job at its head gets a player of its own.
 * get() answers from disk or queues a job; runNext() settles the jobs that need no player and
 * hands the next one to a Run, which reports back through a callback that frees the slot and
 * schedules runNext() again. Inside a Run, player signals and a single timer move step_ forward,
 * so a silent player cannot hold up the queue. The provider on top remembers answers by take path
 * and raises its revision for those that arrive later.
 */
#include "chunk_thumbnails.h"

#include "recording_chunks.h"

#include "features/player/engine/mpv_engine.h"

#include <QDebug>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

namespace tavlo::camera {

namespace {

player::PlaybackEngine* makeHiddenPlayer() {
    player::MpvEngine::Options options;
    options.videoOutput = false;
    options.audioOutput = false;
    options.extraOptions = {{"hwdec", "auto-safe"}, {"mute", "yes"}};
    return new player::MpvEngine(options);
}

} // namespace

// One thumbnail's steps on its own player; reports once through `done` and
// destroys the player before it does.
class ChunkThumbnails::Run : public QObject {
public:
    using Done = std::function<void(std::optional<QString> result, QString error)>;

    Run(Job job, player::PlaybackEngine* engine, const ThumbnailTimings& timings, Done done)
        : job_(std::move(job)), engine_(engine), timings_(timings), done_(std::move(done)) {
        timer_.setSingleShot(true);
    }
    // Deleting a run early destroys its player but does not call done_.
    ~Run() override { release(); }

    void start() {
        if (!engine_) return fail(QStringLiteral("no player"));
        // A player that could not even start says so from the beginning.
        if (!engine_->lastError().isEmpty()) return fail(engine_->lastError());
        // The handlers are connected before open(), so no signal sent during that call is missed.
        connect(engine_, &player::PlaybackEngine::errorOccurred, this, [this](const QString& message) { fail(message); });
        connect(engine_, &player::PlaybackEngine::playbackRestarted, this, [this] { onRestart(); });
        connect(engine_, &player::PlaybackEngine::fileLoaded, this, [this] {
            if (step_ != Step::opening) return;
            step_ = Step::firstFrame;
            // The player may report its first frame before fileLoaded. restarted_ remembers that,
            // so the seek follows at once instead of after the full first-frame time-out.
            if (restarted_) return seekStep();
            wait(timings_.firstFrameTimeoutMs, [this] { seekStep(); }); // no first frame: go on all the same
        });
        step_ = Step::opening;
        wait(timings_.openTimeoutMs, [this] { fail(QStringLiteral("the take did not open in time")); });
        engine_->open(job_.takePath, 0, false);
    }

private:
    enum class Step { idle, opening, firstFrame, seeking, settling, shooting, finished };

    // All steps share one timer. Dropping the old connection first means that starting a new wait
    // also cancels the previous step's time-out; a negative time counts as 0.
    void wait(int ms, std::function<void()> then) {
        timer_.disconnect();
        connect(&timer_, &QTimer::timeout, this, std::move(then));
        timer_.start(std::max(0, ms));
    }

    // The same signal means "first frame shown" in one step and "seek done" in another, so step_
    // decides. In the other steps it is only remembered.
    void onRestart() {
        restarted_ = true;
        if (step_ == Step::firstFrame) {
            seekStep();
        } else if (step_ == Step::seeking) {
            step_ = Step::settling;
            wait(timings_.settleMs, [this] { shoot(); });
        }
    }

    // A seek that never reports back is no failure: after seekTimeoutMs the run settles and shoots
    // all the same, by default 3000 + 400 ms after the seek. The step and the timer are set before
    // seek(), so a restart signalled during that call is already understood.
    void seekStep() {
        step_ = Step::seeking;
        wait(timings_.seekTimeoutMs, [this] {
            step_ = Step::settling;
            wait(timings_.settleMs, [this] { shoot(); });
        });
        engine_->seek(timings_.seekToMs);
    }

    void shoot() {
        step_ = Step::shooting;
        wait(timings_.screenshotTimeoutMs, [this] { fail(QStringLiteral("the frame could not be taken in time")); });
        // The picture can arrive after this run is gone, so the continuation checks the pointer
        // before it writes.
        QPointer<Run> self(this);
        engine_->screenshotJpeg(ChunkThumbnails::thumbnailSize).then(this, [self](const QByteArray& bytes) {
            if (self) self->write(bytes);
        });
    }

    void write(const QByteArray& bytes) {
        // A picture that comes after the screenshot time-out finds the step finished and is
        // dropped.
        if (step_ != Step::shooting) return;
        // No bytes or a vanished take ends the job without an error text, so nothing is logged.
        if (bytes.isEmpty() || !QFileInfo::exists(job_.takePath)) return finish(std::nullopt, QString());
        // QSaveFile puts the file in place only on commit(). This matters because get() takes the
        // mere existence of the .jpg as a finished thumbnail.
        QSaveFile file(job_.thumbPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return fail(QStringLiteral("cannot write %1: %2").arg(job_.thumbPath, file.errorString()));
        // The take was deleted while the picture was written (its delete
        // found no picture yet to remove): the picture goes too.
        if (!QFileInfo::exists(job_.takePath)) {
            QFile::remove(job_.thumbPath);
            return finish(std::nullopt, QString());
        }
        finish(job_.thumbPath, QString());
    }

    // finishJob() reads an empty error as "no failure", so a failure without a message gets a text
    // here.
    void fail(const QString& error) { finish(std::nullopt, error.isEmpty() ? QStringLiteral("failed") : error); }

    // The first result wins: a time-out and a player error may both end up here, and done_ must
    // run once only.
    void finish(std::optional<QString> result, const QString& error) {
        if (step_ == Step::finished) return;
        step_ = Step::finished;
        timer_.stop();
        release();
        // The owner lets go of this run from inside done_.
        const Done done = std::move(done_);
        done(std::move(result), error);
    }

    // Called from finish() and again from the destructor; engine_ is cleared before the delete, so
    // the second call does nothing. Disconnecting first keeps signals sent during the player's
    // destruction away from this run.
    void release() {
        if (!engine_) return;
        player::PlaybackEngine* engine = engine_;
        engine_ = nullptr;
        engine->disconnect(this);
        delete engine;
    }

    Job job_;
    player::PlaybackEngine* engine_;
    ThumbnailTimings timings_;
    Done done_;
    QTimer timer_;
    Step step_ = Step::idle;
    bool restarted_ = false;
};

ChunkThumbnails::ChunkThumbnails(QString recordingsDir, PlayerFactory factory, ThumbnailTimings timings, QObject* parent)
    : QObject(parent), recordingsDir_(std::move(recordingsDir)), factory_(std::move(factory)), timings_(timings) {
    if (!factory_) factory_ = &makeHiddenPlayer;
}

ChunkThumbnails::~ChunkThumbnails() {
    delete running_; // its player goes with it
    running_ = nullptr;
    // Jobs that never got their turn are answered with none, so their futures still finish.
    for (const Job& job : std::as_const(queue_)) {
        job.promise->addResult(std::nullopt);
        job.promise->finish();
    }
}

// The picture's name is the whole take name plus .jpg, so a.mp4 gives a.mp4.jpg. Two requests for
// one take queue two jobs, but if the first makes the file, the second is answered from disk
// without a player.
QFuture<std::optional<QString>> ChunkThumbnails::get(const QString& takePath) {
    const QString thumbPath = takePath + QStringLiteral(".jpg");
    if (QFileInfo::exists(thumbPath)) return QtFuture::makeReadyFuture(std::optional<QString>(thumbPath));
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    queue_.append(Job{takePath, thumbPath, promise});
    if (!running_) runNext();
    return promise->future();
}

void ChunkThumbnails::runNext() {
    while (!running_ && !queue_.isEmpty()) {
        const Job job = queue_.takeFirst();
        // Checked again because an earlier job may have made the file while this one waited.
        if (QFileInfo::exists(job.thumbPath)) {
            finishJob(job, job.thumbPath, QString());
            continue;
        }
        if (!QFileInfo::exists(job.takePath)) {
            finishJob(job, std::nullopt, QString());
            continue;
        }
        if (!isInsideFolder(job.takePath, recordingsDir_) || !isInsideFolder(job.thumbPath, recordingsDir_)) {
            finishJob(job, std::nullopt, QStringLiteral("the take lies outside the recordings folder"));
            continue;
        }
        player::PlaybackEngine* engine = factory_();
        emit playerCreated();
        running_ = new Run(job, engine, timings_, [this, job](std::optional<QString> result, const QString& error) {
            // The run is still executing finish() at this point, so it is deleted later rather
            // than here. running_ is cleared before the answer goes out, so a get() made in
            // response sees a free slot.
            Run* run = running_;
            running_ = nullptr;
            run->deleteLater();
            finishJob(job, std::move(result), error);
            // The next job starts on a fresh turn of the event loop.
            QTimer::singleShot(0, this, &ChunkThumbnails::runNext);
        });
        // running_ must be set before start(), which can fail on the spot and call the callback
        // that reads it. In that case running_ is null again and the loop goes on to the next job.
        running_->start();
    }
}

void ChunkThumbnails::finishJob(const Job& job, std::optional<QString> result, const QString& error) {
    if (!error.isEmpty()) qWarning().noquote() << "[ChunkThumb] failed for" << job.takePath + QStringLiteral(":") << error;
    job.promise->addResult(error.isEmpty() ? result : std::nullopt);
    job.promise->finish();
}

ChunkThumbnailProvider::ChunkThumbnailProvider(ChunkThumbnails* thumbnails, QObject* parent)
    : QObject(parent), thumbnails_(thumbnails) {}

std::optional<QString> ChunkThumbnailProvider::thumbnail(const QString& takePath) {
    if (takePath.isEmpty()) return std::nullopt;
    // A stored "none" counts as an answer too, so a take whose thumbnail failed is not tried again
    // by this provider.
    if (const auto it = known_.constFind(takePath); it != known_.cend()) return *it;
    // A request is still under way: the caller gets none for now and is told through
    // revisionChanged.
    if (asked_.contains(takePath) || !thumbnails_) return std::nullopt;
    asked_.insert(takePath);
    QPointer<ChunkThumbnailProvider> self(this);
    QFuture<std::optional<QString>> f = thumbnails_->get(takePath);
    auto store = [self, takePath](const std::optional<QString>& result) {
        if (!self) return;
        self->known_.insert(takePath, result);
        ++self->revision_;
        emit self->revisionChanged();
    };
    if (f.isFinished()) {
        // Known at once (the file exists): no change to tell.
        const std::optional<QString> result = f.isValid() && f.resultCount() > 0 ? f.result() : std::nullopt;
        known_.insert(takePath, result);
        return result;
    }
    f.then(this, store);
    return std::nullopt;
}

QString ChunkThumbnailProvider::thumbnailFor(const QString& takePath) {
    const std::optional<QString> path = thumbnail(takePath);
    return path ? QUrl::fromLocalFile(*path).toString() : QString();
}

} // namespace tavlo::camera
