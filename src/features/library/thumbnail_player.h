#pragma once

// A headless libmpv player that opens one media file and takes a still of
// it, for the library's thumbnails. No video or audio output, no user
// configuration or scripts. libmpv is loaded at run time (dlopen) from
// LIBMPV_LIBRARY_PATH, else the system's libmpv.so.2 (or .so.1).
//
// Threading: create, use and dispose it on one thread with an event loop
// (the UI thread). mpv's events are drained on that thread; the blocking
// shutdown and the JPEG encoding run on the thread pool.

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>

struct mpv_handle;
struct mpv_node;

namespace tavlo::library {

struct MpvApi;

class ThumbnailPlayer : public QObject {
    Q_OBJECT
public:
    /// Creates and starts the player; throws LibraryError when libmpv cannot
    /// be loaded or started. `frameSize` bounds the screenshot.
    explicit ThumbnailPlayer(QSize frameSize, QObject* parent = nullptr);
    /// Shuts mpv down synchronously when dispose() was not called.
    ~ThumbnailPlayer() override;

    /// Opens the file paused; completes once mpv has taken the command.
    QFuture<void> open(const QString& path);
    /// Completes once the first video frame is out; fails after `timeoutMs`
    /// or when the file cannot be played.
    QFuture<void> waitUntilFirstFrameRendered(int timeoutMs);
    /// Starts a seek to `seconds`; completes once mpv has taken it. Fails
    /// when nothing can be seeked (no file loaded).
    QFuture<void> seek(double seconds);
    /// The current frame, scaled to fit the frame size, as JPEG; empty when
    /// no frame is available.
    QFuture<QByteArray> screenshotJpeg();
    /// Shuts mpv down off the calling thread; completes when it has ended.
    /// Pending operations fail. The player is unusable afterwards.
    QFuture<void> dispose();

    bool isDisposed() const { return handle_ == nullptr; }

private:
    /// Gets the error text (empty on success) and, on success, the result.
    using Reply = std::function<void(const QString& error, const mpv_node* result)>;
    void command(const QList<QByteArray>& args, Reply reply);
    static void onWakeup(void* context);
    void drainEvents();
    void checkFirstFrame();
    void failFirstFrameWaiters(const QString& error);
    void requireHandle() const;

    const MpvApi* api_ = nullptr;
    mpv_handle* handle_ = nullptr;
    QSize frameSize_;
    quint64 nextReplyId_ = 1;
    QHash<quint64, Reply> replies_;

    bool restarted_ = false;    // playback (re)started after the load
    bool voConfigured_ = false; // the video output has a frame format
    bool firstFrame_ = false;
    QString loadError_; // the file ended with an error before any frame
    QList<std::shared_ptr<QPromise<void>>> firstFrameWaiters_;
};

} // namespace tavlo::library
