#pragma once

// MpvLoopEngine: the player's engine over libmpv, with an A-B repeat that
// does not wait for a seek.
//
// Going back to A is a seek, and a seek decodes from the key frame before A:
// with A far behind a key frame that takes hundreds of ms however it is
// asked for (libmpv's own loop included). While loop points are set on an
// open file, this engine keeps a second mpv player on the same file, paused
// on the exact frame at A (opened once the playing one has shown its first
// frame, so that the two do not share the decoding of it). When the playing one wraps at B (libmpv's own
// loop points, so no frame at or past B is shown), the picture and the sound
// switch to the waiting one, which plays on from A at once; the one that
// wrapped is paused, sought exactly to A and waits for the next wrap.
// The switch does not wait for that wrap to be told: it is timed from the
// playing one's clock (its last position report and the speed) for the
// moment playback reaches B, or, when slowed down, for one frame period after
// the last frame before B came on screen (as libmpv's own loop cuts that
// frame short), whichever comes first. The one that played is paused (or,
// on its own loop's way back, muted) first and the waiting one unpaused once
// mpv has applied that (its sound stopped), so that the two players are
// never heard at once. The wrap stays the fallback when the
// timer cannot be set (frame rate unknown) or comes late. When
// the waiting one is not ready yet (a range shorter than its seek, a range
// just moved), the playing one wraps by itself as a single player does.
// Clearing the loop points or opening another file releases the second
// player and its memory.
//
// Outwardly one PlaybackEngine: every report comes from the player that is
// playing, every command goes to it; speed, volume, named properties and
// the loop points go to both. The video item draws the playing one's
// picture and gives the waiting one its own render context (it cannot open
// its file without one).
//
// Threading: as MpvEngine (UI thread).

#include "mpv_engine.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

namespace tavlo::player {

class MpvCore;

class MpvLoopEngine final : public PlaybackEngine {
    Q_OBJECT

public:
    explicit MpvLoopEngine(QObject* parent = nullptr);
    explicit MpvLoopEngine(const MpvEngine::Options& options, QObject* parent = nullptr);
    ~MpvLoopEngine() override;

    bool isValid() const { return active_->isValid(); }

    void open(const QString& pathOrUrl, qint64 startMs = 0, bool play = true) override;
    void play() override;
    void pause() override;
    void seek(qint64 ms) override;
    void setSpeed(double speed) override;
    void setVolume(double volume) override;
    void stop() override;
    void setNamedProperty(const QString& name, const QString& value) override;
    bool handlesAbLoop() const override { return active_->handlesAbLoop(); }
    void setAbLoop(std::optional<qint64> aMs, std::optional<qint64> bMs) override;
    /// Switches to the waiting player on A now, as a wrap does (the one
    /// that played waits on A next); paused there unless `play`. An engine
    /// without sound output starts it at once; one with sound, once the
    /// other has fallen silent, as at a wrap.
    bool jumpToLoopStart(bool play) override;
    /// The playing player's.
    double frameRate() const override { return active_->frameRate(); }
    /// The shown player's frame.
    QFuture<QByteArray> screenshotJpeg(QSize maxSize) override { return active_->screenshotJpeg(maxSize); }

    /// The player whose picture is shown (the one playing).
    MpvEngine* activeEngine() const { return active_; }
    /// The player waiting at A (none while no loop is set).
    MpvEngine* standbyEngine() const { return standby_; }
    /// The waiting player stands paused on A and takes over at the next wrap.
    bool standbyReady() const { return standby_ && standbyReady_; }
    /// Wraps served by the waiting player since the engine was made.
    int switches() const { return switches_; }

    /// For the video item: the shown player's handle, and the waiting one's.
    std::shared_ptr<MpvCore> core() const { return active_->core(); }
    std::shared_ptr<MpvCore> standbyCore() const { return standby_ ? standby_->core() : nullptr; }

    /// The video item: a frame of the shown player was ready in the
    /// picture ageMs ago. Paired with the position reports, it tells how
    /// much later than its report a frame is ready (smoothed; negative when
    /// the report comes after it). The waiting player's frame at A is ready
    /// already, so a switch comes that much later than the reports say: the
    /// last frame before B is not cut short.
    void pictureFrameReady(double ageMs);
    /// The video item: a frame of the waiting player is ready in the
    /// picture. While a picture is attached, the waiting player counts as
    /// ready only once its frame at A is there, so that a switch shows A
    /// and not a frame it drew before its seek to A.
    void standbyPictureReady();
    /// The video item no longer shows this engine.
    void pictureDetached();

signals:
    /// core() or standbyCore() changed.
    void coresChanged();
    /// The waiting player became ready (or stopped being ready).
    void standbyReadyChanged();

private:
    MpvEngine* makePlayer(bool second = false);
    void attach(MpvEngine* e);
    void makeStandby();
    void dropStandby();
    void primeStandby();
    /// Whether the waiting player stands paused on A (at `atMs`).
    void judgeStandby(qint64 atMs);
    void setStandbyReady(bool ready);
    void onWrapBegan(MpvEngine* e);
    /// The waiting player is shown; it plays on from A when `start`, else
    /// stays paused there.
    void switchToStandby(bool start = true, bool waitForSilence = true);
    /// The newly shown player starts once `silenced` has applied its pause
    /// (or mute), so that the two are never heard at once.
    void startAfterSilence(MpvEngine* silenced);
    void startPending();
    void clearPendingStart();
    /// Ends the wait; the player counts as playing no longer unless it is.
    void cancelPendingStart();
    void armHandover();
    bool handoverPossible() const;
    void takeReportsOf(MpvEngine* e);
    /// The playing player's frame period (30 fps while it is not known).
    double frameMs() const;
    void pairPictureWithReport(double reportAtMs, double readyAtMs);
    /// The waiting player's frame is no longer the one to be shown.
    void forgetStandbyPicture();

    MpvEngine::Options options_;
    MpvEngine* active_ = nullptr;
    MpvEngine* standby_ = nullptr;
    // The waiting player is still on its own loop's way back to A, to be
    // parked there once it lands.
    bool parkAfterWrap_ = false;
    bool standbyReady_ = false;
    bool activeStarted_ = false; // the playing player's file has shown its first frame
    int switches_ = 0;
    std::optional<qint64> loopA_;
    std::optional<qint64> loopB_;
    std::optional<double> speed_;
    std::optional<double> volume_;
    QList<QPair<QString, QString>> namedProperties_;
    // The playing player's clock: its last position report and when it came.
    qint64 clockPositionMs_ = 0;
    qint64 clockAtMs_ = 0;
    QElapsedTimer wallClock_;
    QTimer handoverTimer_;
    double pictureDelayMs_ = 0;
    bool pictureAttached_ = false; // a video item has told of frames
    bool standbyPictured_ = false; // the waiting player's frame since its last seek is in the picture
    QTimer standbyPictureTimer_;
    bool pictureDelayKnown_ = false;
    // The last report and the last frame ready, not yet paired (ms on
    // wallClock_; negative: none).
    double unpairedReportAtMs_ = -1;
    double unpairedReadyAtMs_ = -1;
    // A wrap of the playing player's own loop hands over pictureDelayMs_
    // after it began.
    QTimer wrapHandoverTimer_;
    MpvEngine* wrapHandoverFrom_ = nullptr;
    // The shown player waits for the one it took over from to fall silent;
    // it counts as playing meanwhile.
    MpvEngine* pendingStart_ = nullptr;
    QMetaObject::Connection silencedConnection_;
    QTimer pendingStartTimer_;
};

} // namespace tavlo::player
