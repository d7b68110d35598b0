#pragma once

// CameraRecorderNotifier: the camera recorder of the run. It chooses and
// opens the camera, counts down before a take, starts and stops takes
// against the lesson video of the open player page, stores each take as
// recordings/rec_<ms>.mp4 and adds it to the video's takes.
//
// A take: the lesson video is paused, a countdown of
// recording_countdown_seconds runs (5 when missing or not an integer; none
// for 0 or less), capture starts at the lesson's position, the lesson plays,
// and the status becomes recording. The lesson's stopping (any pause) ends
// the take: the captured file is copied (off the UI thread) into the
// recordings folder, the take is added for its stretch of the lesson, and
// the lesson goes back to the take's start and plays. A pause during the
// countdown cancels it, except the pause that the recorder itself made
// before the countdown, which is recognised (also when the YouTube page
// reports it late) and ignored.
//
// Threading: UI thread. Operations are asynchronous and may interleave at
// their waits; a stop under way makes a second stop do nothing.

#include "camera_capture.h"
#include "camera_recorder_state.h"
#include "recording_chunks.h"

#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_state.h"
#include "features/settings/providers/settings_repository.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class QVideoSink;

namespace tavlo::db {
class AppDatabase;
}
namespace tavlo::player {
class PlayerControllerProvider;
} // namespace tavlo::player

namespace tavlo::camera {

struct CameraRecorderTimings {
    int countdownTickMs = 1000;
    /// Longest wait for the player to report the recorder's own pause.
    int pauseReportWaitMs = 1000;
    /// How long a pause report may come late and still count as the recorder's own.
    int ownPauseWindowMs = 3000;
};

class CameraRecorderNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The camera recorder is built by the application.")
    Q_PROPERTY(tavlo::camera::CameraRecorderState state READ state NOTIFY stateChanged FINAL)
    Q_PROPERTY(tavlo::camera::camerastatus::CameraStatus status READ status NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool recording READ isRecording NOTIFY stateChanged FINAL)
    /// The open camera's live picture: whether it runs, and its size (invalid until known).
    Q_PROPERTY(bool previewInitialized READ previewInitialized NOTIFY previewChanged FINAL)
    Q_PROPERTY(QSize previewSize READ previewSize NOTIFY previewChanged FINAL)
    Q_PROPERTY(tavlo::camera::RecordingChunksProvider* chunks READ chunks CONSTANT FINAL)

public:
    struct Deps {
        db::AppDatabase* database = nullptr;
        player::PlayerControllerProvider* players = nullptr;
        RecordingChunksProvider* chunks = nullptr;
        CameraCapture* capture = nullptr;
        /// Where takes are stored (created before each take is stored).
        QString recordingsDir;
        /// Where the capture layer writes running takes (capture_folder.h);
        /// empty: captureFolder().
        QString captureDir;
        CameraRecorderTimings timings;
        /// Milliseconds since the Unix epoch, for the take's name; none: the system clock.
        std::function<qint64()> wallClockMs;
    };

    explicit CameraRecorderNotifier(Deps deps, QObject* parent = nullptr);
    ~CameraRecorderNotifier() override;

    const CameraRecorderState& state() const { return state_; }
    CameraStatus status() const { return state_.status(); }
    bool isRecording() const { return state_.status() == CameraStatus::recording; }
    bool previewInitialized() const;
    QSize previewSize() const;
    RecordingChunksProvider* chunks() const { return d_.chunks; }
    /// The open camera's controller, or none.
    CaptureController* captureController() const { return controller_.get(); }

    /// Lists the cameras, chooses one and opens it.
    Q_INVOKABLE QFuture<void> initialize();
    /// Lists the cameras and chooses one, without opening it.
    Q_INVOKABLE QFuture<void> loadCameraList();
    /// Chooses a listed camera by name and stores the choice; reopens when ready.
    Q_INVOKABLE QFuture<void> selectCameraByName(QString name);
    /// Opens the next listed camera (not while a take or countdown runs).
    Q_INVOKABLE QFuture<void> switchCamera();
    /// Countdown, then a take.
    Q_INVOKABLE QFuture<void> startRecording();
    /// Cancels a countdown, or stops and stores the running take.
    Q_INVOKABLE QFuture<void> stopRecording();
    Q_INVOKABLE void cancelCountdown();
    /// Another page is asked for: the countdown is cancelled and the take
    /// ended (stored for the span recorded until now) at once, though the
    /// page stays on screen until the next one stands; a start asked for
    /// before never begins.
    void leavePage();
    /// The live picture also goes to `videoSink` (a QVideoSink, e.g. VideoOutput.videoSink).
    Q_INVOKABLE void attachPreview(QObject* videoSink);
    Q_INVOKABLE void detachPreview(QObject* videoSink);
    /// Ends the recorder: the camera is closed without waiting.
    void dispose();
    /// At the start of a run: the takes that a run ended during (a crash, a
    /// kill) are stored under their videos, unreadable ones removed.
    QFuture<void> recoverInterruptedTakes();

    /// Which listed camera to take: the first with the stored name when one
    /// is stored, else the first front camera; 0 when none matches.
    static int chooseCamera(const QList<CameraDescription>& cameras, const std::optional<QString>& storedName);

signals:
    void stateChanged();
    void previewChanged();

private:
    void setState(const CameraRecorderState::Changes& changes);
    /// Lists the cameras and chooses one (state: cameras, selectedCameraIndex);
    /// false, with the error state set, when there is none.
    QFuture<bool> listCameras();
    QFuture<void> initController(CameraDescription camera);
    void setController(std::unique_ptr<CaptureController> controller);
    void onCountdownTick();
    QFuture<void> startRecordingActual();
    void forgetTake();
    void onRecordingFailed(const QString& message, const QString& writtenFile);
    QFuture<void> storeFailedTake(QString message, QString writtenFile);

    void followPlayer();
    void onPlayerState();
    player::PlayerController* player() const { return player_; }
    /// Finishes once the player reports that it is not playing, or after `ms`.
    QFuture<void> playerStopped(int ms);

    Deps d_;
    settings::SettingsRepository settings_;
    CameraRecorderState state_;
    std::unique_ptr<CaptureController> controller_;
    int openGeneration_ = 0;

    std::optional<qint64> takeVideoId_;
    std::optional<qint64> takeStartMs_;
    std::optional<QElapsedTimer> takeClock_;
    /// The page the running take was begun on, and the capture's file.
    QPointer<player::PlayerController> takePlayer_;
    QString takeFile_;
    bool stopping_ = false;
    bool starting_ = false;
    /// Counts the pages left: a start begun on an earlier one is dropped.
    int pagesLeft_ = 0;
    bool disposed_ = false;

    QPointer<player::PlayerController> player_;
    QMetaObject::Connection playerConnection_;
    QMetaObject::Connection providerConnection_;
    std::optional<player::PlayerState> previousPlayerState_;
    /// The recorder paused the lesson itself and its report may be pending.
    bool ownPauseExpected_ = false;
    QTimer ownPauseWindow_;

    QTimer* countdown_ = nullptr;
    QList<QPointer<QVideoSink>> previewSinks_;
};

} // namespace tavlo::camera
