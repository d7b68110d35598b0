#pragma once

// CameraPipController: the camera box's state and decisions. The box's QML
// makes one, hands it the box's services and the page's PlayerController,
// and binds its layers to the properties below; destroying it (the box goes
// away) releases the take player but leaves the camera open and a take or a
// countdown running.
//
// The box follows the lesson video: over a stored take it plays that take
// in a second player of its own, kept within 300 ms of the lesson's
// position (lesson position minus the take's start) and playing or paused
// as the lesson is; elsewhere, and while a take records or a countdown
// runs, it shows the live camera. Opening, seeking, playing and pausing the
// take player are started and never awaited; what the take player reports
// back (even a file it cannot open) changes nothing here.
//
// Positioning the take while the lesson plays: the take player is opened
// playing (or seeked and played) at once, never held still while the
// lesson moves. Opening or seeking takes a while (hundreds of ms under
// load), during which the lesson moves on; so the take is put that much
// ahead of where the lesson is, the time learnt from how far the lesson
// moved during the last positioning of the same kind (in wall-clock time,
// scaled by the lesson's speed); one that lands more than 100 ms from the
// lesson is put right once, with the time just learnt. While a positioning
// is under way the take player's position is its target, not where it
// shows, so the 300 ms rule waits for it to land.
//
// What is known in advance is prepared in advance, so that neither entering
// a take nor the lesson's A-B repeat waits for an opening or a seek:
// - the take the lesson comes to next (within 2.5 s of wall-clock time at
//   the lesson's speed) is opened, or seeked, paused at its start while the
//   live camera still shows; entering it only starts it;
// - with the lesson's A-B repeat over the loaded take, the take player
//   keeps a loop of its own from A (or the take's start) to a second past B
//   (or the take's end), so that a second player of its waits paused on A;
//   when the lesson is back at A, that one takes over at once (a seek when
//   it is not ready), and starts as soon as the lesson moves on from A.
//
// Threading: UI thread.

#include "camera_pip_rules.h"
#include "camera_recorder_notifier.h"
#include "chunk_thumbnails.h"
#include "recording_chunks.h"

#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_state.h"
#include "features/player/engine/playback_engine.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace tavlo::settings {
class UiSettings;
}

namespace tavlo::camera {

/// What the camera box and the take strips work with, built once by the
/// application (a test builds its own).
class CameraPipServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The camera box's services are built by the application.")
    Q_PROPERTY(tavlo::camera::CameraRecorderNotifier* recorder READ recorder CONSTANT FINAL)
    Q_PROPERTY(tavlo::camera::ChunkThumbnailProvider* thumbnails READ thumbnails CONSTANT FINAL)
    Q_PROPERTY(tavlo::camera::RecordingChunksProvider* chunks READ chunks CONSTANT FINAL)

public:
    /// Makes the take player; none: an MpvEngine showing through the render
    /// API with hardware decoding and no sound.
    using TakePlayerFactory = std::function<player::PlaybackEngine*()>;
    struct Parts {
        CameraRecorderNotifier* recorder = nullptr;
        RecordingChunksProvider* chunks = nullptr;
        /// pipPlaybackMirror: takes play flipped left to right.
        settings::UiSettings* uiSettings = nullptr;
        ChunkThumbnailProvider* thumbnails = nullptr;
        TakePlayerFactory takePlayerFactory;
    };

    explicit CameraPipServices(Parts parts, QObject* parent = nullptr);
    const Parts& parts() const { return parts_; }
    CameraRecorderNotifier* recorder() const { return parts_.recorder; }
    ChunkThumbnailProvider* thumbnails() const { return parts_.thumbnails; }
    RecordingChunksProvider* chunks() const { return parts_.chunks; }
    player::PlaybackEngine* makeTakePlayer() const;

private:
    Parts parts_;
};

class CameraPipController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::camera::CameraPipServices* services READ services WRITE setServices NOTIFY servicesChanged FINAL)
    Q_PROPERTY(tavlo::player::PlayerController* player READ player WRITE setPlayer NOTIFY playerChanged FINAL)

    Q_PROPERTY(tavlo::camera::pipview::PipView view READ view NOTIFY changed FINAL)
    /// The view as the layers show it: the camera's live picture, the take,
    /// the small spinner (camera not open yet, or no take player yet), the
    /// error panel, the countdown's number.
    Q_PROPERTY(bool liveShown READ liveShown NOTIFY changed FINAL)
    Q_PROPERTY(bool takeShown READ takeShown NOTIFY changed FINAL)
    Q_PROPERTY(bool spinnerShown READ spinnerShown NOTIFY changed FINAL)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY changed FINAL)
    Q_PROPERTY(bool countdownShown READ countdownShown NOTIFY changed FINAL)
    Q_PROPERTY(bool showRecord READ showRecord NOTIFY changed FINAL)
    Q_PROPERTY(bool recordActive READ recordActive NOTIFY changed FINAL)
    Q_PROPERTY(bool showDelete READ showDelete NOTIFY changed FINAL)
    Q_PROPERTY(bool showSwitch READ showSwitch NOTIFY changed FINAL)
    Q_PROPERTY(bool showRecBadge READ showRecBadge NOTIFY changed FINAL)
    /// The countdown's remaining seconds (0 when none runs).
    Q_PROPERTY(int countdownValue READ countdownValue NOTIFY changed FINAL)
    /// The error panel's text: the recorder's message, or "カメラエラー".
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed FINAL)
    /// The live picture in grey under a veil (all live states but recording).
    Q_PROPERTY(bool greyscale READ greyscale NOTIFY changed FINAL)
    /// The take player (none before the first take shown, and after a delete).
    Q_PROPERTY(tavlo::player::PlaybackEngine* takePlayer READ takePlayer NOTIFY changed FINAL)
    Q_PROPERTY(QSize takeOutputSize READ takeOutputSize CONSTANT FINAL)
    Q_PROPERTY(bool takeMirrored READ takeMirrored NOTIFY takeMirroredChanged FINAL)
    /// The take shown (a RecordingChunk), or undefined.
    Q_PROPERTY(QVariant currentTake READ currentTakeValue NOTIFY changed FINAL)
    /// The delete question's text for the take shown ("" without one).
    Q_PROPERTY(QString deleteMessage READ deleteMessage NOTIFY changed FINAL)
    /// The live view's video sink (a QVideoSink): the camera's frames go to
    /// it only while the live picture shows, since a hidden view would still
    /// take each one into a texture.
    Q_PROPERTY(QObject* liveSink READ liveSink WRITE setLiveSink NOTIFY liveSinkChanged FINAL)

public:
    explicit CameraPipController(QObject* parent = nullptr);
    ~CameraPipController() override;

    CameraPipServices* services() const { return services_; }
    void setServices(CameraPipServices* services);
    player::PlayerController* player() const { return player_; }
    void setPlayer(player::PlayerController* player);
    QObject* liveSink() const { return liveSink_; }
    void setLiveSink(QObject* sink);

    PipView view() const { return look_.view; }
    bool liveShown() const {
        return look_.view == PipView::standby || look_.view == PipView::countdown || look_.view == PipView::recording;
    }
    bool takeShown() const { return look_.view == PipView::playback && takePlayer_; }
    bool spinnerShown() const { return look_.view == PipView::spinner || (look_.view == PipView::playback && !takePlayer_); }
    bool errorShown() const { return look_.view == PipView::error; }
    bool countdownShown() const { return look_.view == PipView::countdown; }
    bool showRecord() const { return look_.showRecord; }
    bool recordActive() const { return look_.recordActive; }
    bool showDelete() const { return look_.showDelete && currentTake_ && currentVideoId_; }
    bool showSwitch() const { return look_.showSwitch; }
    bool showRecBadge() const { return look_.showRecBadge; }
    int countdownValue() const;
    QString errorText() const;
    bool greyscale() const { return look_.view != PipView::recording; }
    player::PlaybackEngine* takePlayer() const { return takePlayer_.get(); }
    QSize takeOutputSize() const { return {480, 270}; }
    bool takeMirrored() const;
    const std::optional<RecordingChunk>& currentTake() const { return currentTake_; }
    QVariant currentTakeValue() const;
    QString deleteMessage() const;
    const QString& loadedPath() const { return loadedPath_; }
    /// How long (wall-clock ms) opening a take's file or a seek is taken to
    /// last: a take put while the lesson plays goes that far ahead of it
    /// (times the lesson's speed).
    qint64 positioningLead(bool opening) const { return opening ? openLeadMs_ : seekLeadMs_; }

    /// Follows the lesson video (also called on every change of the player,
    /// of the current video's takes and of the recorder).
    void syncToVideo(const player::PlayerState& state);

    /// The record button: stops a take or cancels a countdown; starts a take
    /// when the camera is ready; else nothing.
    Q_INVOKABLE void record();
    Q_INVOKABLE void switchCamera();
    /// "再試行" on the error panel.
    Q_INVOKABLE void retry();
    /// The box has shown its first frame: the camera opens (when it is not
    /// open or opening already).
    Q_INVOKABLE void firstFrameShown();
    /// "けす" in the delete question for the take `id` (the one shown when
    /// the question opened): the take player goes, then the take's row, file
    /// and thumbnail are deleted. Nothing without a current video.
    Q_INVOKABLE void deleteTake(qint64 id);

signals:
    void servicesChanged();
    void playerChanged();
    /// What the box shows has changed (the box rebuilds).
    void changed();
    void takeMirroredChanged();
    void liveSinkChanged();

private:
    void follow();
    void followTakes(std::optional<qint64> videoId);
    void syncNow();
    void updateLook();
    RecordingChunksNotifier* takesOf(qint64 videoId) const;
    /// Puts the take player at `takeMs` (opening `path` when given):
    /// playing and ahead by the learnt time when `playing`, paused there
    /// otherwise.
    void position(qint64 takeMs, bool playing, double speed, const QString& path = QString());
    /// Makes the take player when there is none; false without services.
    bool ensureTakePlayer();
    /// `take`'s file becomes the loaded one (the caller opens it), with the loop points for it.
    void loadTake(const RecordingChunk& take, const player::PlayerState& state);
    /// The take player's own loop follows the lesson's A-B repeat over the loaded `take`.
    void followLoop(const RecordingChunk& take, const player::PlayerState& state);
    /// Outside every take: the take the lesson comes to next, when it is
    /// near, waits paused at its start in the take player. True when the
    /// take player was made for it.
    bool parkComing(const player::PlayerState& state, const QList<RecordingChunk>& takes);
    /// The take player's frame at a positioning's target is there.
    void onTakeRestarted(qint64 takeMs);
    void dropTakePlayer();
    /// Attaches the live sink to the recorder while the live picture shows, else detaches it.
    void feedLiveSink();

    QPointer<CameraPipServices> services_;
    QPointer<player::PlayerController> player_;
    QList<QMetaObject::Connection> connections_;
    QMetaObject::Connection takesConnection_;
    std::optional<qint64> followedVideoId_;

    std::unique_ptr<player::PlaybackEngine> takePlayer_;
    QString loadedPath_;
    /// The loop points given to the take player for the loaded file (take time, ms).
    std::optional<std::pair<qint64, qint64>> takeLoop_;
    /// A positioning of the take player that has not landed yet.
    bool positioning_ = false;
    /// The lesson's position when that positioning began.
    std::optional<qint64> positioningFrom_;
    /// The lesson's speed when that positioning began, and whether it played.
    double positioningSpeed_ = 1.0;
    bool positioningPlaying_ = false;
    /// The positioning under way puts right where the one before landed.
    bool correcting_ = false;
    /// Back on A with the lesson's repeat: the take waits there until the
    /// lesson's position leaves this one (the lesson really moving again).
    std::optional<qint64> heldUntilLessonLeaves_;
    bool byOpening_ = false;
    qint64 openLeadMs_;
    qint64 seekLeadMs_;
    std::optional<RecordingChunk> currentTake_;
    std::optional<qint64> currentVideoId_;
    /// Takes being deleted from here: not shown again while still listed.
    QSet<qint64> deleting_;
    PipLook look_;
    QPointer<QObject> liveSink_;
    /// The recorder the live sink is attached to (none: not attached).
    QPointer<CameraRecorderNotifier> liveSinkFedBy_;
};

} // namespace tavlo::camera
