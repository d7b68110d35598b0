#pragma once

// The YouTube client of the download diagnostic: a video's details, its
// stream manifest (the muxed streams: audio and video in one) and the
// content of a stream as byte chunks. On this desktop it runs Debian's
// yt-dlp; where that is missing, a client that fails every call at once
// stands in, so the diagnostic falls back to registering the link.

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tavlo::download {

/// An error of the client, with a text for the log.
class YoutubeClientError : public std::runtime_error {
public:
    explicit YoutubeClientError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

struct VideoDetails {
    QString id;
    QString title;
    qint64 durationMs = 0;
};

struct MuxedStreamInfo {
    /// The client's own name of the stream.
    QString streamId;
    /// The container name ("mp4", "webm", ...), as the client gives it.
    QString container;
    qint64 sizeBytes = 0;
    int width = 0;
    int height = 0;
    double frameRate = 0;
};

struct StreamManifest {
    QList<MuxedStreamInfo> muxed;
};

class YoutubeClient {
public:
    virtual ~YoutubeClient() = default;
    /// Every call answers on the UI thread; a failure is a YoutubeClientError.
    virtual QFuture<VideoDetails> videoDetails(const QString& link) = 0;
    virtual QFuture<StreamManifest> streamManifest(const QString& videoId) = 0;
    /// Hands the stream's chunks, in order, to `sink` on the UI thread; a
    /// sink that answers false stops the stream (the future then fails).
    virtual QFuture<void> streamContent(const MuxedStreamInfo& stream, std::function<bool(const QByteArray&)> sink) = 0;
    virtual void close() = 0;
};

using YoutubeClientFactory = std::function<std::unique_ptr<YoutubeClient>()>;

/// A client whose every call fails at once with `reason`.
std::unique_ptr<YoutubeClient> makeUnavailableClient(const QString& reason);

/// The yt-dlp client: `program` is run with an argument list (no shell),
/// its user configuration ignored, "--" before the link, each call with a
/// deadline of its own.
class YtDlpClient final : public QObject, public YoutubeClient {
    Q_OBJECT
public:
    struct Deadlines {
        int detailsMs = 60 * 1000;
        int streamMs = 30 * 60 * 1000;
    };

    explicit YtDlpClient(QString program, QObject* parent = nullptr) : YtDlpClient(std::move(program), Deadlines{}, parent) {}
    YtDlpClient(QString program, Deadlines deadlines, QObject* parent = nullptr);
    ~YtDlpClient() override;

    QFuture<VideoDetails> videoDetails(const QString& link) override;
    QFuture<StreamManifest> streamManifest(const QString& videoId) override;
    QFuture<void> streamContent(const MuxedStreamInfo& stream, std::function<bool(const QByteArray&)> sink) override;
    void close() override;

    /// The arguments of each call (for the log and the tests).
    static QStringList detailsArguments(const QString& link);
    static QStringList streamArguments(const QString& formatId, const QString& link);

private:
    QFuture<QByteArray> runForOutput(const QStringList& arguments, int deadlineMs);

    QString program_;
    Deadlines deadlines_;
    QString lastLink_;
    QByteArray lastJson_;
    QList<QObject*> running_;
};

/// The yt-dlp client when `program` (a name looked up on PATH, or a path) is
/// there, else the client that fails at once.
std::unique_ptr<YoutubeClient> makeYoutubeClient(const QString& program = QStringLiteral("yt-dlp"));

/// The stream manifest read from yt-dlp's JSON of a video (formats that have
/// both a video and an audio codec).
StreamManifest manifestFromYtDlpJson(const QByteArray& json);
VideoDetails detailsFromYtDlpJson(const QByteArray& json);

} // namespace tavlo::download
