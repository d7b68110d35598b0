/*
 * Runs yt-dlp as a child process and turns its output into video details, a list of muxed streams
 * or raw media chunks. Details and manifest come from the same JSON, so the client remembers the
 * last one with its link and can often answer streamManifest() without a second run.
 * streamContent() downloads from that remembered link, so one of the other two calls must have
 * succeeded first. Both ways of running the program go through startProgram(), which reports the
 * end of each process once, and close() kills whatever still runs.
 */
#include "youtube_client.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>

namespace tavlo::download {

namespace {

// Limits what runForOutput() gathers in memory, 64 MiB; media chunks go straight to the sink and
// are not counted.
constexpr qint64 maxJsonBytes = 64LL * 1024 * 1024;

// The promise must be finished before it goes out of scope, since a QPromise destroyed unfinished
// cancels its future and the reason would be lost.
template <class T> QFuture<T> failed(const QString& reason) {
    QPromise<T> promise;
    promise.start();
    promise.setException(std::make_exception_ptr(YoutubeClientError(reason)));
    promise.finish();
    return promise.future();
}

class UnavailableClient final : public YoutubeClient {
public:
    explicit UnavailableClient(QString reason) : reason_(std::move(reason)) {}
    QFuture<VideoDetails> videoDetails(const QString&) override { return failed<VideoDetails>(reason_); }
    QFuture<StreamManifest> streamManifest(const QString&) override { return failed<StreamManifest>(reason_); }
    QFuture<void> streamContent(const MuxedStreamInfo&, std::function<bool(const QByteArray&)>) override {
        return failed<void>(reason_);
    }
    void close() override {}

private:
    QString reason_;
};

QString watchLink(const QString& id) {
    return QStringLiteral("https://www.youtube.com/watch?v=") + id;
}

// Trimming first keeps a final newline from yielding an empty last line: "a\nb\n" gives "b". Empty
// input gives an empty string.
QString lastLine(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last().trimmed());
}

} // namespace

std::unique_ptr<YoutubeClient> makeUnavailableClient(const QString& reason) {
    return std::make_unique<UnavailableClient>(reason);
}

// A program with a slash is taken as a path and must be executable; a bare name is searched on
// PATH. The result is not null in either case, so callers need no separate check for a missing
// program.
std::unique_ptr<YoutubeClient> makeYoutubeClient(const QString& program) {
    const QString found = program.contains(QLatin1Char('/')) ? (QFileInfo(program).isExecutable() ? program : QString())
                                                             : QStandardPaths::findExecutable(program);
    if (found.isEmpty()) return makeUnavailableClient(QStringLiteral("yt-dlp is not installed"));
    return std::make_unique<YtDlpClient>(found);
}

VideoDetails detailsFromYtDlpJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw YoutubeClientError(QStringLiteral("yt-dlp gave no video details"));
    const QJsonObject o = document.object();
    VideoDetails details;
    details.id = o.value(QStringLiteral("id")).toString();
    details.title = o.value(QStringLiteral("title")).toString();
    // The JSON gives seconds, possibly fractional: 12.5 becomes 12500 ms. A missing duration
    // becomes 0.
    details.durationMs = qint64(std::llround(o.value(QStringLiteral("duration")).toDouble(0) * 1000.0));
    // The id is required because streamManifest() compares it to decide whether the remembered
    // JSON can be reused. A missing title is let through as empty.
    if (details.id.isEmpty()) throw YoutubeClientError(QStringLiteral("yt-dlp gave no video id"));
    return details;
}

StreamManifest manifestFromYtDlpJson(const QByteArray& json) {
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject()) throw YoutubeClientError(QStringLiteral("yt-dlp gave no stream manifest"));
    StreamManifest manifest;
    for (const QJsonValue& value : document.object().value(QStringLiteral("formats")).toArray()) {
        const QJsonObject f = value.toObject();
        // A codec that is missing or null counts as "none", so a format is kept only when both
        // codecs are named. Video-only and audio-only formats are skipped.
        const QString vcodec = f.value(QStringLiteral("vcodec")).toString(QStringLiteral("none"));
        const QString acodec = f.value(QStringLiteral("acodec")).toString(QStringLiteral("none"));
        if (vcodec == QLatin1String("none") || acodec == QLatin1String("none")) continue;
        MuxedStreamInfo s;
        s.streamId = f.value(QStringLiteral("format_id")).toString();
        s.container = f.value(QStringLiteral("ext")).toString();
        const QJsonValue size = f.value(QStringLiteral("filesize"));
        // The exact size wins. When it is missing or null the approximate one is used, and 0 means
        // that neither is known.
        s.sizeBytes = qint64(size.isDouble() ? size.toDouble() : f.value(QStringLiteral("filesize_approx")).toDouble(0));
        s.width = f.value(QStringLiteral("width")).toInt(0);
        s.height = f.value(QStringLiteral("height")).toInt(0);
        s.frameRate = f.value(QStringLiteral("fps")).toDouble(0);
        // Without an id the stream could not be selected with "-f" later.
        if (!s.streamId.isEmpty()) manifest.muxed.append(s);
    }
    return manifest;
}

YtDlpClient::YtDlpClient(QString program, Deadlines deadlines, QObject* parent)
    : QObject(parent), program_(std::move(program)), deadlines_(deadlines) {}

// Closing while the members still exist lets the handlers of killed processes finish their pending
// futures.
YtDlpClient::~YtDlpClient() {
    close();
}

// "--" ends the options, so a link that begins with a dash is still read as a link.
QStringList YtDlpClient::detailsArguments(const QString& link) {
    return {QStringLiteral("--ignore-config"),
            QStringLiteral("--no-playlist"),
            QStringLiteral("--no-warnings"),
            QStringLiteral("--dump-single-json"),
            QStringLiteral("--"),
            link};
}

// "-o -" sends the media itself to standard output, where startProgram() picks it up as chunks.
QStringList YtDlpClient::streamArguments(const QString& formatId, const QString& link) {
    return {QStringLiteral("--ignore-config"),
            QStringLiteral("--no-playlist"),
            QStringLiteral("--no-warnings"),
            QStringLiteral("--no-progress"),
            QStringLiteral("--no-part"),
            QStringLiteral("-f"),
            formatId,
            QStringLiteral("-o"),
            QStringLiteral("-"),
            QStringLiteral("--"),
            link};
}

namespace {

/// One run of the program: output to `onOutput` (false stops it), the end
/// to `onEnd` with an error text (empty on success). Killed at its deadline.
QProcess* startProgram(QObject* owner, const QString& program, const QStringList& arguments, int deadlineMs,
                       std::function<bool(const QByteArray&)> onOutput, std::function<void(const QString&)> onEnd) {
    auto* process = new QProcess(owner);
    process->setProgram(program);
    process->setArguments(arguments);
    // With no input to read, the program cannot sit waiting for an answer.
    process->setStandardInputFile(QProcess::nullDevice());
    auto* deadline = new QTimer(process);
    deadline->setSingleShot(true);
    // Holds the reason for a deliberate kill. It is set before kill(), so that the finished
    // handler reports it instead of the abnormal exit the kill causes.
    auto failure = std::make_shared<QString>();
    auto ended = std::make_shared<bool>(false);
    // Copies of this lambda live in two connections, so the flag is shared between them and onEnd
    // runs at most once.
    auto end = [process, onEnd, failure, ended](QString error) {
        if (*ended) return;
        *ended = true;
        // Deletion is deferred because this runs inside the process's own signal. It also keeps
        // the pointer returned by startProgram() valid when the start fails at once.
        process->deleteLater();
        onEnd(error);
    };
    QObject::connect(deadline, &QTimer::timeout, process, [process, failure] {
        *failure = QStringLiteral("yt-dlp took too long");
        process->kill();
    });
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, onOutput, failure] {
        // Once a stop is recorded, output still in the pipe is ignored, so a sink that answered
        // false is not called again.
        if (!failure->isEmpty()) return;
        const QByteArray chunk = process->readAllStandardOutput();
        if (!chunk.isEmpty() && !onOutput(chunk)) {
            *failure = QStringLiteral("the download was stopped");
            process->kill();
        }
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, end, failure](QProcess::ProcessError e) {
        // A failed start brings no finished signal, so it is ended here. Other errors, such as a
        // crash, are left to the finished handler.
        if (e == QProcess::FailedToStart) end(QStringLiteral("yt-dlp cannot start: ") + process->errorString());
    });
    QObject::connect(
        process, &QProcess::finished, process, [process, end, failure, onOutput](int code, QProcess::ExitStatus status) {
            if (failure->isEmpty()) {
                // Output may remain unread at exit; it must reach the receiver before success is
                // reported, or the tail would be lost.
                const QByteArray rest = process->readAllStandardOutput();
                if (!rest.isEmpty() && !onOutput(rest)) *failure = QStringLiteral("the download was stopped");
            }
            if (!failure->isEmpty()) {
                end(*failure);
            } else if (status != QProcess::NormalExit || code != 0) {
                const QString why = lastLine(process->readAllStandardError());
                // Exit code 1 with a last error line "no such video" reads "yt-dlp failed (1): no
                // such video"; without error output the colon is dropped too.
                end(QStringLiteral("yt-dlp failed (%1)%2").arg(code).arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            } else {
                end(QString());
            }
        });
    deadline->start(deadlineMs);
    process->start(QIODevice::ReadOnly);
    return process;
}

} // namespace

QFuture<QByteArray> YtDlpClient::runForOutput(const QStringList& arguments, int deadlineMs) {
    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    auto output = std::make_shared<QByteArray>();
    QPointer<YtDlpClient> self = this;
    QProcess* process = startProgram(
        this, program_, arguments, deadlineMs,
        [output](const QByteArray& chunk) {
            output->append(chunk);
            // Checked after appending, so the chunk that passes the limit stops the run and the
            // future fails instead of returning cut JSON.
            return output->size() <= maxJsonBytes;
        },
        [promise, output, self](const QString& error) {
            if (error.isEmpty())
                promise->addResult(*output);
            else
                promise->setException(std::make_exception_ptr(YoutubeClientError(error)));
            promise->finish();
        });
    running_.append(process);
    // Keeps running_ free of pointers to deleted processes, which close() would otherwise follow.
    connect(process, &QObject::destroyed, this, [this, process] { running_.removeAll(process); });
    return promise->future();
}

QFuture<VideoDetails> YtDlpClient::videoDetails(const QString& link) {
    // An exception from the parser fails the returned future. The link and JSON are remembered
    // only after parsing, so unreadable output leaves the previous video in place.
    return runForOutput(detailsArguments(link), deadlines_.detailsMs).then(this, [this, link](const QByteArray& json) {
        VideoDetails details = detailsFromYtDlpJson(json);
        lastLink_ = link;
        lastJson_ = json;
        return details;
    });
}

QFuture<StreamManifest> YtDlpClient::streamManifest(const QString& videoId) {
    if (!lastJson_.isEmpty()) {
        // If the remembered JSON belongs to this id, the answer is ready at once. Another id, or
        // JSON that cannot be read, leads on to a fresh run below.
        try {
            if (detailsFromYtDlpJson(lastJson_).id == videoId) {
                QPromise<StreamManifest> ready;
                ready.start();
                ready.addResult(manifestFromYtDlpJson(lastJson_));
                ready.finish();
                return ready.future();
            }
        } catch (const YoutubeClientError&) {
        }
    }
    const QString link = watchLink(videoId);
    return runForOutput(detailsArguments(link), deadlines_.detailsMs).then(this, [this, link](const QByteArray& json) {
        // The link is replaced together with the JSON, so a following streamContent() downloads
        // this video and not the earlier one.
        lastLink_ = link;
        lastJson_ = json;
        return manifestFromYtDlpJson(json);
    });
}

// The stream must come from the video asked about last: only its id is used here, and it is looked
// up under the remembered link.
QFuture<void> YtDlpClient::streamContent(const MuxedStreamInfo& stream, std::function<bool(const QByteArray&)> sink) {
    if (lastLink_.isEmpty()) return failed<void>(QStringLiteral("no video chosen"));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QProcess* process = startProgram(this, program_, streamArguments(stream.streamId, lastLink_), deadlines_.streamMs,
                                     std::move(sink), [promise](const QString& error) {
                                         if (!error.isEmpty())
                                             promise->setException(std::make_exception_ptr(YoutubeClientError(error)));
                                         promise->finish();
                                     });
    running_.append(process);
    connect(process, &QObject::destroyed, this, [this, process] { running_.removeAll(process); });
    return promise->future();
}

void YtDlpClient::close() {
    // Iterates over a copy, since handlers run during the wait below and running_ may change.
    const QList<QObject*> running = running_;
    for (QObject* object : running) {
        auto* process = qobject_cast<QProcess*>(object);
        // Skips processes that have ended and only await deletion.
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            // Blocks the caller for up to two seconds per process. The finished handler runs
            // within this wait, so a pending future normally fails before close() returns.
            process->waitForFinished(2000);
        }
    }
}

} // namespace tavlo::download
