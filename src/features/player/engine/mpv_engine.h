#pragma once

// MpvEngine: the PlaybackEngine over libmpv.
//
// The program cannot run without libmpv: the start-up calls
// MpvEngine::loadLibrary() once and stops with its message when it fails.
// An engine made without the library (or whose player cannot be created)
// reports the reason through lastError()/errorOccurred() and ignores every
// command.
//
// Threading: create, use and destroy an engine on the UI thread. All mpv
// requests are asynchronous; mpv's events are drained on the UI thread.
//
// Video: with videoOutput the picture goes through mpv's render API into an
// MpvVideoItem showing this engine. A file opened before the item's render
// context exists is loaded as soon as it does (mpv cannot open its video
// output without one). Without videoOutput the picture is decoded and thrown
// away (vo=null), which tests use.
//
// Destroying an engine stops playback; reports still queued are dropped.

#include "playback_engine.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPromise>

#include <memory>
#include <optional>

struct mpv_event;

namespace tavlo::player {

class MpvCore;

struct MpvEngineOptions {
    /// Render the picture through the render API (an MpvVideoItem); false:
    /// vo=null.
    bool videoOutput = true;
    /// Play sound on the system's output; false: ao=null (timed, silent).
    bool audioOutput = true;
    /// Further mpv options (name, value), applied last before the player
    /// starts; they override the ones above.
    QList<QPair<QByteArray, QByteArray>> extraOptions;
};

class MpvEngine final : public PlaybackEngine {
    Q_OBJECT

public:
    using Options = MpvEngineOptions;

    explicit MpvEngine(QObject* parent = nullptr);
    explicit MpvEngine(const Options& options, QObject* parent = nullptr);
    ~MpvEngine() override;

    /// Loads libmpv (see MpvLibrary: LIBMPV_LIBRARY_PATH, else libmpv.so.2,
    /// then libmpv.so.1). True when it is loaded; otherwise error gets a
    /// message naming the file(s) tried and the reason.
    static bool loadLibrary(QString* error = nullptr);

    /// The mpv player exists (library loaded, player created and started).
    bool isValid() const { return core_ != nullptr; }
    /// Whether the loop's own seek back to A has begun and not yet landed.
    bool isWrapping() const { return wrapping_; }
    const Options& options() const { return options_; }

    void open(const QString& pathOrUrl, qint64 startMs = 0, bool play = true) override;
    void play() override;
    void pause() override;
    void seek(qint64 ms) override;
    void setSpeed(double speed) override;
    void setVolume(double volume) override;
    void stop() override;
    void setNamedProperty(const QString& name, const QString& value) override;
    bool handlesAbLoop() const override { return core_ != nullptr; }
    void setAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs) override;
    /// mpv's screenshot of the video frame (without subtitles or OSD), which
    /// also works without a video output (vo=null).
    QFuture<QByteArray> screenshotJpeg(QSize maxSize) override;

    /// For the video item's renderer: the shared player handle (nullptr when
    /// not valid).
    std::shared_ptr<MpvCore> core() const { return core_; }
    /// The file's frame rate as its container gives it (0: not known).
    double frameRate() const override { return frameRate_; }

signals:
    /// libmpv's own A-B loop has begun its seek back to A: the last frame
    /// before B is the last one shown until that seek lands (abLoopWrapped()).
    void loopWrapBegan();
    /// mpv has applied a pause or a mute asked for: its sound has stopped.
    void silenced();

private:
    friend class MpvCore;

    enum class Load { Idle, WaitingForVideo, Loading, Loaded };
    enum class Request : quint8 { Load, Seek, Property, Command, RestartPosition, Pause, EofCheck, Screenshot };
    struct PendingOpen {
        QString source;
        qint64 startMs = 0;
    };

    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handlePropertyChange(const mpv_event& event);
    void setRenderContextAttached(bool attached);
    void sendLoad(const PendingOpen& open);
    void sendSeek(qint64 ms);
    void command(Request kind, const QList<QByteArray>& args, const QString& what);
    /// Sends the pause state and reports it at once.
    void setPaused(bool paused);
    void setDouble(const char* name, double value);
    void setText(const char* name, const QByteArray& value);
    quint64 track(Request kind, const QString& what);
    void updatePlaying();
    bool isCurrentEntry(qint64 entry) const;
    void finishRestart(qint64 ms);

    Options options_;
    std::shared_ptr<MpvCore> core_;
    Load load_ = Load::Idle;
    std::optional<PendingOpen> waiting_; // opened before the render context existed
    std::optional<qint64> deferredSeek_; // seek asked while the file loads
    bool renderContext_ = false;
    bool paused_ = false;
    // Pause changes sent and not yet answered: mpv's reports of the pause
    // state until then may predate them and are not taken.
    int pauseSetsInFlight_ = 0;
    bool idle_ = true;
    double frameRate_ = 0.0;
    int displayWidth_ = 0;
    int displayHeight_ = 0;
    // Which file mpv's file events are about. mpv answers a loadfile before
    // it starts that file, so until the answer every file event is about an
    // earlier one; after it, only events of the answered playlist entry
    // count (-1: mpv gave none, take every event).
    quint64 loadGeneration_ = 0;
    bool awaitingLoadReply_ = false;
    qint64 expectedEntry_ = -1;
    qint64 startedEntry_ = -1;
    int seeksInFlight_ = 0;
    // Seeks of ours (and the start of a file) that mpv has not begun yet: a
    // seek mpv begins while there are none is its A-B loop going back to A.
    int seeksNotBegun_ = 0;
    bool loopSet_ = false;
    bool wrapping_ = false;  // the loop's seek to A has begun, its restart not come
    quint64 seekSerial_ = 0; // counts seeks; a restart's position answer older than the last seek is dropped
    quint64 nextRequest_ = 1;
    struct RequestInfo {
        Request kind = Request::Command;
        QString what;
        quint64 generation = 0;
        quint64 seekSerial = 0;
    };
    QHash<quint64, RequestInfo> requests_;
    struct PendingShot {
        std::shared_ptr<QPromise<QByteArray>> promise;
        QSize maxSize;
    };
    QHash<quint64, PendingShot> screenshots_;
};

} // namespace tavlo::player
