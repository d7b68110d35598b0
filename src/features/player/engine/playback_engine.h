#pragma once

// PlaybackEngine: the seam between the player controller and the media
// backend. The controller is its only caller; the video item reads the
// video size from it.
//
// Threading: an engine lives on the UI thread. Every command returns at once
// (the backend works on its own threads); every report arrives as a signal on
// the UI thread and is cached first, so the getters never block and always
// give the last value reported.
//
// Reports:
//   position (ms)       the playback position; after seek() it moves to the
//                       target at once, before the frame there is decoded;
//                       playbackRestarted() says when the seek has finished.
//   duration (ms)       0 until the backend knows the length of the file.
//   playing             the backend is neither paused nor idle. Seeking and
//                       buffering do not change it.
//   completed           playback has reached the end of the file; the backend
//                       then stays paused on the last frame. Seeking back
//                       clears it.
//   video size          the displayed size of the picture (aspect and the
//                       file's own rotation applied); 0 x 0 when there is no
//                       picture (audio files, nothing loaded).
//   speed, volume       as the backend reports them back.
//   errorOccurred       a file could not be opened or played.
//   A-B loop points     as the backend holds them (see setAbLoop()).
// A subclass (the real engine, a test's fake) reports through the protected
// report*() functions, which update the cache and emit on real change.

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QSize>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::player {

class PlaybackEngine : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PlaybackEngine)
    QML_UNCREATABLE("The playback engine is built in C++ and handed to QML.")
    Q_PROPERTY(qint64 position READ position NOTIFY positionChanged FINAL)
    Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged FINAL)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged FINAL)
    Q_PROPERTY(bool completed READ isCompleted NOTIFY completedChanged FINAL)
    Q_PROPERTY(bool seeking READ isSeeking NOTIFY seekingChanged FINAL)
    Q_PROPERTY(int videoWidth READ videoWidth NOTIFY videoSizeChanged FINAL)
    Q_PROPERTY(int videoHeight READ videoHeight NOTIFY videoSizeChanged FINAL)
    Q_PROPERTY(double speed READ speed NOTIFY speedChanged FINAL)
    Q_PROPERTY(double volume READ volume NOTIFY volumeChanged FINAL)
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged FINAL)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorOccurred FINAL)

public:
    explicit PlaybackEngine(QObject* parent = nullptr) : QObject(parent) {}
    ~PlaybackEngine() override = default;

    // --- commands (return at once) ---------------------------------------
    /// Opens a local path or a URL, starting at startMs (0: the beginning),
    /// playing at once when play is true, else paused there. Replaces what
    /// was open. Position reports start at startMs.
    virtual void open(const QString& pathOrUrl, qint64 startMs = 0, bool play = true) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    /// Exact seek to ms (not to the nearest key frame). Before the file has
    /// loaded it moves the start position instead.
    virtual void seek(qint64 ms) = 0;
    /// Playback rate; audio keeps its pitch, down to 0.2 and up to 4.
    virtual void setSpeed(double speed) = 0;
    /// 0 to 100; values outside are clamped.
    virtual void setVolume(double volume) = 0;
    /// Unloads the file; the engine becomes idle (playing false).
    virtual void stop() = 0;
    /// Sets one backend property by name (e.g. "hwdec" = "auto-safe"). A
    /// failure is logged only.
    virtual void setNamedProperty(const QString& name, const QString& value) = 0;

    /// The frame shown now as JPEG bytes, scaled down (keeping its aspect)
    /// to fit maxSize when it is larger. Empty bytes when there is no frame
    /// or the backend cannot take one (the default).
    virtual QFuture<QByteArray> screenshotJpeg(QSize maxSize) {
        Q_UNUSED(maxSize);
        return QtFuture::makeReadyFuture(QByteArray());
    }

    /// True when the backend repeats an A-B range itself (setAbLoop()).
    virtual bool handlesAbLoop() const { return false; }
    /// Loop points in whole ms: once playback reaches b (or the end of the
    /// file before b) it goes on at a inside the backend's own play loop, so
    /// no frame at or past b is shown, and abLoopWrapped() follows. Both
    /// none: no loop. Kept across open() until changed. A seek past b does
    /// not wrap (the loop acts again after a seek before b); points set
    /// while the position is past b wrap at once. Nothing happens unless
    /// handlesAbLoop().
    virtual void setAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs) {
        Q_UNUSED(aMs);
        Q_UNUSED(bMs);
    }

    /// Goes back to the loop's A at once, through a player of the backend's
    /// own that waits there already (as its wrap at B would), playing when
    /// `play`, else paused on A; position reports start at A. False, and
    /// nothing done, when the backend has no such player ready (the default).
    virtual bool jumpToLoopStart(bool play) {
        Q_UNUSED(play);
        return false;
    }

    /// The open file's frame rate (frames per second of its own clock, not
    /// of the speed); 0 when the backend does not know it (the default).
    virtual double frameRate() const { return 0.0; }

    // --- cached reports ----------------------------------------------------
    qint64 position() const { return position_; }
    qint64 duration() const { return duration_; }
    bool isPlaying() const { return playing_; }
    bool isCompleted() const { return completed_; }
    bool isSeeking() const { return seeking_; }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }
    double speed() const { return speed_; }
    double volume() const { return volume_; }
    QString source() const { return source_; }
    QString lastError() const { return lastError_; }
    /// The loop points as the backend reported them back (none: unset).
    std::optional<qint64> abLoopA() const { return abLoopA_; }
    std::optional<qint64> abLoopB() const { return abLoopB_; }

signals:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void playingChanged(bool playing);
    void completedChanged(bool completed);
    void seekingChanged(bool seeking);
    void videoSizeChanged(int width, int height);
    void speedChanged(double speed);
    void volumeChanged(double volume);
    void sourceChanged(const QString& source);
    /// The file has been opened and its tracks are known.
    void fileLoaded();
    /// Playback (re)starts at positionMs: once after open, and when each seek
    /// has finished (the frame at the target is decoded).
    void playbackRestarted(qint64 positionMs);
    void errorOccurred(const QString& message);
    /// The backend's own A-B loop has gone back to A (playback reached B or
    /// the end of the file) and playback runs there again.
    void abLoopWrapped();
    void abLoopChanged();

protected:
    void reportPosition(qint64 ms);
    void reportDuration(qint64 ms);
    void reportPlaying(bool playing);
    void reportCompleted(bool completed);
    void reportSeeking(bool seeking);
    void reportVideoSize(int width, int height);
    void reportSpeed(double speed);
    void reportVolume(double volume);
    void reportSource(const QString& source);
    void reportError(const QString& message);
    void reportAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs);

private:
    qint64 position_ = 0;
    qint64 duration_ = 0;
    bool playing_ = false;
    bool completed_ = false;
    bool seeking_ = false;
    int videoWidth_ = 0;
    int videoHeight_ = 0;
    double speed_ = 1.0;
    double volume_ = 100.0;
    QString source_;
    QString lastError_;
    std::optional<qint64> abLoopA_;
    std::optional<qint64> abLoopB_;
};

} // namespace tavlo::player
