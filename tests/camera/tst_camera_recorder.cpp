// The camera recorder over the in-memory capture fake, a real database file
// and the real player controller driving a scripted engine.

#include "camera_rig.h"
#include "test_media.h"

#include "features/camera/capture_folder.h"

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "features/camera/camera_recorder_notifier.h"
#include "features/camera/recording_chunks.h"
#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/controller/youtube_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace cameratest;
using tavlo::camera::CameraRecorderNotifier;
using tavlo::camera::CameraRecorderState;
using tavlo::camera::CameraStatus;
using tavlo::camera::RecordingChunk;
using tavlo::db::AppDatabase;
using tavlo::db::SqlConnection;
using tavlo::player::PlayerController;

// Takes the recorder through choosing and opening a camera, the countdown, a take and its storing,
// then judges the result by the recorder's state, the capture's log, the commands sent to the
// player and the rows and files left behind. The recording tests share one path: a fresh Rig is
// made ready, a lesson is opened and set playing, the countdown length is stored, and
// startRecording is called. A pause, a stop, a camera failure or leaving the page then ends the
// take or the countdown. The countdown length has to be stored before startRecording, and a
// scripted failure set before the step it should break. The future of startRecording finishes
// while a countdown still runs, so tests wait for the recording status separately.
class TestCameraRecorder : public QObject {
    Q_OBJECT
private slots:
    // --- the state value ------------------------------------------------------------

    void copyWithKeepsClearsAndReplaces() {
        // The start value fills each field that is checked below, so a field lost while copying
        // shows up as a failed comparison.
        const CameraRecorderState start = CameraRecorderState().copyWith({.status = CameraStatus::error,
                                                                          .errorMessage = QStringLiteral("壊れた"),
                                                                          .lastRecordingPath = QStringLiteral("/r/rec_1.mp4"),
                                                                          .cameras = QList<CameraDescription>{cam("A"), cam("B")},
                                                                          .selectedCameraIndex = 1,
                                                                          .countdownRemaining = std::optional<int>(3)});
        // A change that reports no failure clears the message; the rest is kept.
        const CameraRecorderState next = start.copyWith({.status = CameraStatus::ready});
        QVERIFY(!(next.errorMessage()));
        QCOMPARE(next.lastRecordingPath(), std::optional<QString>(QStringLiteral("/r/rec_1.mp4")));
        QCOMPARE(next.cameras().size(), 2);
        QCOMPARE(next.selectedCameraIndex(), 1);
        QCOMPARE(next.countdownRemaining(), std::optional<int>(3));
        QVERIFY(next.isCountdownRunning());
        // The countdown is cleared only when given as none.
        const CameraRecorderState cleared = next.copyWith({.countdownRemaining = std::optional<int>()});
        // copyWith has to tell a field that was left out from one given as empty. Leaving
        // countdownRemaining out kept the 3 above, while an empty optional removes it.
        // errorMessage follows a different rule: the step to ready did not name it and it was
        // dropped all the same.
        QVERIFY(!(cleared.countdownRemaining()));
        QVERIFY(!cleared.isCountdownRunning());
        // A countdown of 0 is present but does not count as running, so isCountdownRunning looks
        // at the number and not just at whether there is one: 3 is running, none and 0 are not.
        QVERIFY(!CameraRecorderState().copyWith({.countdownRemaining = std::optional<int>(0)}).isCountdownRunning());
        QCOMPARE(tavlo::camera::cameraStatusText(CameraStatus::ready), QStringLiteral("CameraStatus.ready"));
        QCOMPARE(tavlo::camera::cameraStatusText(CameraStatus::uninitialized), QStringLiteral("CameraStatus.uninitialized"));
    }

    // --- choosing and opening ------------------------------------------------------------

    void chooseCamera_data() {
        QTest::addColumn<QList<CameraDescription>>("cameras");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<int>("expected");
        // The order gives each rule an index of its own: the stored name leads to 2, the front
        // lens to 1 and the plain fallback to 0. With the front camera first, the row for a name
        // that is gone could not tell the fallback from a search for the front lens.
        const QList<CameraDescription> three{cam("USB", LensDirection::external), cam("Face", LensDirection::front),
                                             cam("Back", LensDirection::back)};
        QTest::newRow("stored name found") << three << std::optional<QString>("Back") << 2;
        QTest::newRow("stored name gone: index 0, not the front one") << three << std::optional<QString>("Old") << 0;
        QTest::newRow("nothing stored: first front") << three << std::optional<QString>() << 1;
        // An empty stored name is treated like no name at all and leads to the front camera at 1.
        // It is not treated as an unknown name, which would give 0.
        QTest::newRow("empty name: first front") << three << std::optional<QString>("") << 1;
        QTest::newRow("no front camera: index 0")
            << QList<CameraDescription>{cam("USB"), cam("Back", LensDirection::back)} << std::optional<QString>() << 0;
    }
    void chooseCamera() {
        QFETCH(QList<CameraDescription>, cameras);
        QFETCH(std::optional<QString>, stored);
        QFETCH(int, expected);
        QCOMPARE(CameraRecorderNotifier::chooseCamera(cameras, stored), expected);
        // The same choice through initialize, with the name in the settings.
        Rig rig(cameras);
        // With no stored name nothing is written, so the recorder meets a missing setting, while
        // the empty name is really written. This must come before ready(), because the camera is
        // chosen while it is being opened.
        if (stored) wait(rig.db.setSetting(QStringLiteral("selected_camera_name"), *stored));
        rig.ready();
        QCOMPARE(rig.recorder->state().selectedCameraIndex(), expected);
        // One open, and of the expected camera, shows that no other camera was opened first and
        // then exchanged.
        QCOMPARE(rig.capture.log.opened.size(), 1);
        QCOMPARE(rig.capture.log.opened.first().name, cameras.at(expected).name);
    }

    void initializeFailures_data() {
        QTest::addColumn<bool>("noCamera");
        QTest::addColumn<QString>("listError");
        QTest::addColumn<QString>("openError");
        QTest::addColumn<QString>("message");
        // The script holds no error text in this row, so the expected message is one for an empty
        // list. The other two rows expect the scripted text unchanged; the markup in the last one
        // must be neither escaped nor stripped.
        QTest::newRow("no camera") << true << QString() << QString() << QStringLiteral("カメラが見つかりません");
        QTest::newRow("listing fails") << false << QStringLiteral("no devices") << QString() << QStringLiteral("no devices");
        QTest::newRow("opening fails") << false << QString() << QStringLiteral("<b>busy</b>") << QStringLiteral("<b>busy</b>");
    }
    void initializeFailures() {
        QFETCH(bool, noCamera);
        QFETCH(QString, listError);
        QFETCH(QString, openError);
        QFETCH(QString, message);
        Rig rig;
        // Each row breaks a single step: an empty error text lets that step succeed, so the first
        // row has a listing that works but finds nothing.
        if (noCamera) rig.capture.script.cameras.clear();
        rig.capture.script.listError = listError;
        rig.capture.script.openError = openError;
        wait(rig.recorder->initialize());
        QCOMPARE(rig.recorder->status(), CameraStatus::error);
        QCOMPARE(rig.recorder->state().errorMessage(), std::optional<QString>(message));
        // The retry after the failure opens the camera.
        rig.capture.script = FakeScript{{cam("Front", LensDirection::front)}};
        wait(rig.recorder->initialize());
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        QVERIFY(!(rig.recorder->state().errorMessage()));
    }

    void initializeWhileReadyIsSkipped() {
        Rig rig;
        rig.ready();
        // The expected message must be announced before the call. QTest also fails the test when
        // an announced message never arrives, so this checks that the skip is logged as well as
        // keeping the output quiet.
        QTest::ignoreMessage(QtInfoMsg, "[CamRec] initialize skipped (status=CameraStatus.ready)");
        wait(rig.recorder->initialize());
        QCOMPARE(rig.capture.log.opened.size(), 1);
    }

    void selectCameraByName() {
        Rig rig({cam("A", LensDirection::front), cam("B")});
        wait(rig.recorder->loadCameraList());
        // Listing alone opens nothing: two cameras are known, yet the status has not moved.
        QCOMPARE(rig.recorder->status(), CameraStatus::uninitialized);
        QCOMPARE(rig.recorder->state().cameras().size(), 2);

        // Unknown: nothing changes, nothing is stored.
        const auto before = rig.recorder->state();
        wait(rig.recorder->selectCameraByName(QStringLiteral("Z")));
        // The whole state is compared with a copy taken before the call, so a changed index,
        // status or message would be noticed, not just a changed list.
        QCOMPARE(rig.recorder->state(), before);
        QVERIFY(!(rig.setting(QStringLiteral("selected_camera_name"))));

        // Known while not ready: stored and chosen, nothing opened.
        wait(rig.recorder->selectCameraByName(QStringLiteral("B")));
        QCOMPARE(rig.setting(QStringLiteral("selected_camera_name")), std::optional<QString>("B"));
        QCOMPARE(rig.recorder->state().selectedCameraIndex(), 1);
        QCOMPARE(rig.capture.log.opened.size(), 0);

        // Known while ready: opened again.
        rig.ready();
        // The choice made while nothing was open takes effect here: ready() opens B, although A
        // has the front lens and would be chosen with nothing stored.
        QCOMPARE(rig.capture.log.opened.last().name, QStringLiteral("B"));
        wait(rig.recorder->selectCameraByName(QStringLiteral("A")));
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        QCOMPARE(rig.capture.log.opened.size(), 2);
        QCOMPARE(rig.capture.log.opened.last().name, QStringLiteral("A"));
        // Two opens against one close: B was given up for A, and A is still open. A count of 0
        // would mean that the old camera was never let go.
        QCOMPARE(rig.capture.log.closes, 1);
    }

    void switchCamera() {
        {
            // With a single camera the next one is the same one again. The index stays 0 and the
            // camera is not closed and reopened for nothing.
            Rig one;
            one.ready();
            wait(one.recorder->switchCamera());
            QCOMPARE(one.capture.log.opened.size(), 1);
            QCOMPARE(one.recorder->state().selectedCameraIndex(), 0);
        }
        Rig rig({cam("A"), cam("B"), cam("C")});
        // Starting from the last camera makes the switch wrap round: with three cameras, index 2
        // is followed by 0, not 3. The new name is stored too, so the setting changes from C to A.
        wait(rig.db.setSetting(QStringLiteral("selected_camera_name"), QStringLiteral("C")));
        rig.ready();
        QCOMPARE(rig.recorder->state().selectedCameraIndex(), 2);
        wait(rig.recorder->switchCamera());
        QCOMPARE(rig.recorder->state().selectedCameraIndex(), 0);
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        QCOMPARE(rig.capture.log.opened.last().name, QStringLiteral("A"));
        QCOMPARE(rig.setting(QStringLiteral("selected_camera_name")), std::optional<QString>("A"));

        // During a countdown and during a take the camera stays as it is.
        rig.openPlaying(rig.addVideo(QStringLiteral("lesson")));
        // At 20 ms a tick, 60 ticks last about 1.2 s, which leaves room to call switchCamera while
        // the countdown is still running.
        rig.setCountdown(QStringLiteral("60"));
        wait(rig.recorder->startRecording());
        QVERIFY(rig.recorder->state().isCountdownRunning());
        wait(rig.recorder->switchCamera());
        QCOMPARE(rig.recorder->state().selectedCameraIndex(), 0);
        QCOMPARE(rig.capture.log.opened.size(), 2);
        QVERIFY(rig.recorder->state().isCountdownRunning());
        // The countdown has to be ended before the next start, since startRecording during a
        // running countdown does not begin another one.
        wait(rig.recorder->stopRecording());

        rig.setCountdown(QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        wait(rig.recorder->switchCamera());
        // The count is still the 2 from before the countdown: one open by ready() and one by the
        // switch from C to A. A third would mean that the camera was changed under the running
        // take.
        QCOMPARE(rig.capture.log.opened.size(), 2);
        QCOMPARE(rig.recorder->status(), CameraStatus::recording);
    }

    // --- the countdown ----------------------------------------------------------------

    void countdownLength_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("0: at once") << std::optional<QString>("0") << QList<int>{};
        QTest::newRow("-3: at once") << std::optional<QString>("-3") << QList<int>{};
        QTest::newRow("abc: 5 s") << std::optional<QString>("abc") << QList<int>{5, 4, 3, 2, 1};
        QTest::newRow("missing: 5 s") << std::optional<QString>() << QList<int>{5, 4, 3, 2, 1};
        // The list holds the numbers shown, in order, and ends at 1: after the last tick the take
        // starts, and a 0 is never reported. So "2" gives 2, 1, while a length of zero or less
        // gives an empty list.
        QTest::newRow("2") << std::optional<QString>("2") << QList<int>{2, 1};
    }
    void countdownLength() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QList<int>, shown);
        Rig rig;
        rig.ready();
        PlayerController* pc = rig.openPlaying(rig.addVideo(QStringLiteral("lesson")));
        rig.setCountdown(stored);
        QList<int> seen;
        // Connected before the start so that the first number is not missed. stateChanged also
        // fires for other changes while the number stays the same, so a value equal to the last
        // one is skipped and each step is kept once.
        connect(rig.recorder.get(), &CameraRecorderNotifier::stateChanged, this, [&] {
            const auto c = rig.recorder->state().countdownRemaining();
            if (c && (seen.isEmpty() || seen.last() != *c)) seen << *c;
        });
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        QCOMPARE(seen, shown);
        QCOMPARE(rig.capture.log.starts, 1);
        QVERIFY(!rig.recorder->state().isCountdownRunning());
        // The lesson was paused for the countdown, then plays with the take.
        QVERIFY(rig.engine->commands.contains(QStringLiteral("pause")));
        // Polled rather than checked once, because the player may report that it plays a little
        // after the recorder's status has turned to recording.
        QTRY_VERIFY(pc->isPlaying());
    }

    void pauseDuringCountdownCancelsIt() {
        Rig rig;
        rig.ready();
        PlayerController* pc = rig.openPlaying(rig.addVideo(QStringLiteral("lesson")));
        rig.setCountdown(QStringLiteral("3"));
        wait(rig.recorder->startRecording());
        QVERIFY(rig.recorder->state().isCountdownRunning()); // the recorder's own pause did not cancel it
        QVERIFY(!pc->isPlaying());
        // The learner plays and pauses again: the countdown ends, nothing is recorded.
        wait(pc->play());
        // The player must be seen playing first, so that the next pause is a real change from
        // playing to paused. The recorder had already paused the lesson, and a second pause on top
        // of that would change nothing.
        QTRY_VERIFY(pc->isPlaying());
        wait(pc->pause());
        QTRY_VERIFY(!rig.recorder->state().isCountdownRunning());
        QVERIFY(!(rig.recorder->state().countdownRemaining()));
        QTest::qWait(200); // longer than the whole countdown would have run
        // Three ticks of 20 ms are over after about 60 ms, so after 200 ms a countdown that was
        // merely hidden would have started the capture.
        QCOMPARE(rig.capture.log.starts, 0);
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
    }

    void stopDuringCountdownOnlyCancels() {
        Rig rig;
        rig.ready();
        rig.openPlaying(rig.addVideo(QStringLiteral("lesson")));
        rig.setCountdown(QStringLiteral("50"));
        wait(rig.recorder->startRecording());
        // The future has finished while the first number is still showing: startRecording returns
        // once the countdown is under way and does not wait for the take.
        QCOMPARE(rig.recorder->state().countdownRemaining(), std::optional<int>(50));
        // A second press during the countdown does not start another.
        wait(rig.recorder->startRecording());
        wait(rig.recorder->stopRecording());
        QVERIFY(!(rig.recorder->state().countdownRemaining()));
        // Neither a start nor a stop reached the capture. stopRecording during a countdown ends
        // the countdown and has no take to finish or store.
        QCOMPARE(rig.capture.log.starts, 0);
        QCOMPARE(rig.capture.log.stops, 0);
    }

    void youtubePauseReportedLateKeepsTheCountdown() {
        Rig rig;
        rig.ready();
        // Opened without being set playing, because for this kind of video the playing state comes
        // from the page's reports, which the test sends by hand through onYoutubeTick.
        PlayerController* pc = rig.open(rig.addVideo(QStringLiteral("yt"), QStringLiteral("youtube_embed")));
        SilentBridge bridge;
        wait(pc->onYoutubeReady(&bridge, 90000));
        // The second argument says whether the page is playing. SilentBridge notes commands but
        // sends no report in return, so the controller keeps believing that the video plays until
        // the next tick says otherwise.
        pc->onYoutubeTick(4000, true, true);
        QVERIFY(pc->isPlaying());
        rig.setCountdown(QStringLiteral("2"));
        QElapsedTimer t;
        t.start();
        wait(rig.recorder->startRecording()); // the page reports nothing for now
        QVERIFY(bridge.commands.contains(QStringLiteral("pause")));
        QVERIFY(rig.recorder->state().isCountdownRunning());
        // The page's next report shows the pause that the recorder made.
        pc->onYoutubeTick(4100, false, true);
        // This report turns the controller from playing to paused in the middle of the countdown,
        // just as a learner's pause would. The recorder has to recognise it as the late answer to
        // its own pause command, or the countdown would end here.
        QVERIFY(rig.recorder->state().isCountdownRunning());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        QCOMPARE(bridge.commands.last(), QStringLiteral("play"));
        // A pause of the learner's own after that ends the take.
        pc->onYoutubeTick(4200, true, true);
        pc->onYoutubeTick(5200, false, true);
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::ready));
        QCOMPARE(rig.rows(pc->state().video()->id).size(), 1);
    }

    // --- takes ---------------------------------------------------------------------------

    void pauseDuringTakeStoresIt() {
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        PlayerController* pc = rig.openPlaying(video);
        rig.engine->moveTo(12345);
        // The take's start is read from the controller's position, which follows the engine with a
        // delay. Starting before it shows 12345 could store an older position.
        QTRY_COMPARE(pc->position(), 12345);
        rig.setCountdown(QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        // Started after the recording status is seen, so the take is already slightly longer than
        // this timer says. That makes the 150 ms wait a sure lower bound for the stored length,
        // and is why the upper bound allows 50 ms more than was measured.
        QElapsedTimer took;
        took.start();
        QTest::qWait(150);
        // Moving on to 12600 separates the start of the take from its end. Without this, a row
        // that wrongly held the position at the stop would also read 12345.
        rig.engine->moveTo(12600);
        rig.engine->commands.clear();
        wait(pc->pause());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::ready));
        const qint64 elapsed = took.elapsed();

        const QString path = rig.recorder->state().lastRecordingPath().value_or(QString());
        // The file name carries a clock value in milliseconds, which has 13 digits.
        QVERIFY(QRegularExpression(QStringLiteral("^rec_\\d{13}\\.mp4$")).match(QFileInfo(path).fileName()).hasMatch());
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(rig.recordings()).absoluteFilePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("take from Front"));
        // The capture's own file is gone once copied.
        QVERIFY(!QFile::exists(rig.capture.log.capturedFiles.first()));

        const auto rows = rig.rows(video);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().videoStartMs, 12345);
        QCOMPARE(rows.first().filePath, path);
        QVERIFY(rows.first().durationMs >= 150);
        QVERIFY(rows.first().durationMs <= elapsed + 50);

        // The lesson goes back to the take's start and plays.
        QTRY_VERIFY(pc->isPlaying());
        // Commands before the seek, such as the pause, are allowed, but exactly one play must
        // follow it. With pause, seek 12345, play the index is 1 and the rest is just play.
        // Playing before the seek would show the lesson at the wrong place for a moment.
        const qsizetype seek = rig.engine->commands.indexOf(QStringLiteral("seek 12345"));
        QVERIFY2(seek >= 0, qPrintable(rig.engine->commands.join(',')));
        QCOMPARE(rig.engine->commands.mid(seek + 1), QStringList{QStringLiteral("play")});
    }

    void secondStopDoesNothing() {
        Rig rig;
        rig.ready();
        PlayerController* pc = rig.openPlaying(rig.addVideo(QStringLiteral("lesson")));
        rig.setCountdown(QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        // From here the capture's stop stays pending until releaseStop is called, which keeps the
        // recorder in the middle of storing while the further stops arrive.
        rig.capture.script.holdStop = true;
        QFuture<void> first = rig.recorder->stopRecording();
        QFuture<void> second = rig.recorder->stopRecording();
        // The second call returns a finished future at once. It neither waits for the first stop
        // nor queues another behind it.
        QVERIFY(second.isFinished());
        wait(pc->pause()); // the player-state rule does not stop again either
        QTest::qWait(50);
        QCOMPARE(rig.capture.log.stops, 1);
        QTest::qWait(400); // saving the take is slow
        // The log keeps the controller under a more general type, and releaseStop exists on the
        // fake alone. The cast is valid because this rig's capture hands out fake controllers.
        static_cast<FakeController*>(rig.capture.log.last)->releaseStop();
        wait(first);
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        QCOMPARE(QDir(rig.recordings()).entryList(QDir::Files).size(), 1);
        // The take lasted until the stop was asked for, not until it was saved.
        const auto rows = rig.rows(pc->state().video()->id);
        QCOMPARE(rows.size(), 1);
        // The two waits add up to 450 ms between the request and the release, so a length measured
        // when the file was saved would be at least 450. A value below 300 shows that the clock
        // stopped at the request.
        QVERIFY2(rows.first().durationMs < 300, qPrintable(QString::number(rows.first().durationMs)));
        wait(rig.recorder->stopRecording());
        QCOMPARE(rig.capture.log.stops, 1);
    }

    void noVideoStaysReady() {
        Rig rig;
        rig.ready();
        // There is a controller but its state holds no video, so a take would have neither a row
        // to belong to nor a position to start from. The recorder declines and stays ready; this
        // is not an error.
        rig.players->acquire(); // a page with nothing loaded
        rig.setCountdown(QStringLiteral("0"));
        QTest::ignoreMessage(QtInfoMsg, "[CamRec] startRecording aborted: no video");
        wait(rig.recorder->startRecording());
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        QCOMPARE(rig.capture.log.starts, 0);
    }

    void failingStartGivesError() {
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        PlayerController* pc = rig.openPlaying(video);
        rig.engine->moveTo(7000);
        QTRY_COMPARE(pc->position(), 7000);
        rig.setCountdown(QStringLiteral("0"));
        rig.capture.script.startError = QStringLiteral("encoder gone");
        // The pattern is anchored at the front only. The message goes on after the line break, and
        // that part is left open.
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QStringLiteral("^\\[CamRec\\] startVideoRecording FAILED: encoder gone\n")));
        wait(rig.recorder->startRecording());
        QCOMPARE(rig.recorder->status(), CameraStatus::error);
        QCOMPARE(rig.recorder->state().errorMessage(), std::optional<QString>("encoder gone"));
        // The failed take left nothing behind: the next take starts where the lesson is then.
        rig.capture.script.startError.clear();
        // The status is error after the failed start, so the camera has to be opened again before
        // another take. The scripted error is cleared first, or the next start would fail the same
        // way.
        wait(rig.recorder->initialize());
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        // The lesson is moved so that the two takes differ: a start position kept from the failed
        // one would be stored as 7000 instead of 9000.
        rig.engine->moveTo(9000);
        QTRY_COMPARE(pc->position(), 9000);
        // Either state is accepted after a failed start, but the take below should begin with the
        // lesson playing.
        if (!pc->isPlaying()) wait(pc->play());
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        wait(rig.recorder->stopRecording());
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        const auto rows = rig.rows(video);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().videoStartMs, 9000);
    }

    void failingStopGivesErrorAndKeepsTheRows() {
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        rig.openPlaying(video);
        rig.setCountdown(QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        // Set once the take is running, so that only its end fails. The error text reaches the
        // state unchanged and no row is written, since the capture delivered no file to store.
        rig.capture.script.stopError = QStringLiteral("disk full");
        QTest::ignoreMessage(QtInfoMsg,
                             QRegularExpression(QStringLiteral("^\\[CamRec\\] stopVideoRecording FAILED: disk full\n")));
        wait(rig.recorder->stopRecording());
        QCOMPARE(rig.recorder->status(), CameraStatus::error);
        QCOMPARE(rig.recorder->state().errorMessage(), std::optional<QString>("disk full"));
        QCOMPARE(rig.rows(video).size(), 0);
    }

    void afterStopOtherVideoIsNotSought() {
        Rig rig;
        rig.ready();
        const qint64 first = rig.addVideo(QStringLiteral("one"));
        const qint64 other = rig.addVideo(QStringLiteral("two"));
        PlayerController* pc = rig.openPlaying(first);
        rig.engine->moveTo(3000);
        QTRY_COMPARE(pc->position(), 3000);
        rig.setCountdown(QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        rig.capture.script.holdStop = true;
        // Kept instead of waited for, because it cannot finish until the stop is released. In that
        // gap the page can load the other video, which is the situation tested here.
        QFuture<void> stopping = rig.recorder->stopRecording();
        // While the take is being stored the page shows another video.
        wait(pc->loadSession(QVariant(), other));
        QTRY_COMPARE(pc->state().video()->id, other);
        // Loading the other video may have sent commands of its own; they are dropped so that only
        // what follows the release is judged.
        rig.engine->commands.clear();
        static_cast<FakeController*>(rig.capture.log.last)->releaseStop();
        wait(stopping);
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
        // The row belongs to the video that was playing when the take started, although the
        // controller shows the other one by the time it is stored.
        QCOMPARE(rig.rows(first).size(), 1);
        QTest::qWait(50);
        QVERIFY2(!rig.engine->commands.contains(QStringLiteral("seek 3000")), qPrintable(rig.engine->commands.join(',')));
    }

    void takesAreNeverOverwritten() {
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        PlayerController* pc = rig.openPlaying(video);
        rig.setCountdown(QStringLiteral("0"));
        // Files named for this millisecond and the next already exist.
        QDir().mkpath(rig.recordings());
        const qint64 now = 1765000000000;
        // A fixed clock makes the name predictable. The names ending in 000 and 001 are taken, so
        // the search must go on twice and end at rec_1765000000002.mp4. With one existing file, a
        // search that tried a single further name would pass as well.
        rig.clockMs = now;
        QStringList existing;
        for (qint64 ms = now; ms < now + 2; ++ms) {
            const QString p = rig.recordings() + QStringLiteral("/rec_%1.mp4").arg(ms);
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("older take");
            existing << p;
        }
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        wait(pc->pause());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::ready));
        const QString path = *rig.recorder->state().lastRecordingPath();
        QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("rec_%1.mp4").arg(now + 2));
        // The right new name is not enough: both older files must still hold their own bytes,
        // which rules out a copy that wrote to a taken name on the way.
        for (const QString& p : {existing.first(), existing.last()}) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("older take"));
        }
    }

    // A listing that works after a failed one leaves the error without its
    // text: the camera is still not open.
    void listingAfterAFailureClearsTheText_data() {
        QTest::addColumn<bool>("noCamera");
        QTest::addColumn<QString>("listError");
        QTest::newRow("the listing failed") << false << QStringLiteral("no devices");
        QTest::newRow("no camera was there") << true << QString();
    }
    void listingAfterAFailureClearsTheText() {
        QFETCH(bool, noCamera);
        QFETCH(QString, listError);
        Rig rig({cam("A"), cam("B", LensDirection::front)});
        // Copied before the script is emptied, because the same list is put back later and
        // compared with the state.
        const QList<CameraDescription> cameras = rig.capture.script.cameras;
        if (noCamera) rig.capture.script.cameras.clear();
        rig.capture.script.listError = listError;
        wait(rig.recorder->initialize());
        QCOMPARE(rig.recorder->status(), CameraStatus::error);
        QVERIFY(rig.recorder->state().errorMessage().has_value());
        rig.capture.script = FakeScript{cameras};
        wait(rig.recorder->loadCameraList());
        QCOMPARE(rig.recorder->status(), CameraStatus::error);
        QCOMPARE(rig.recorder->state().errorMessage(), std::optional<QString>());
        QCOMPARE(rig.recorder->state().cameras(), cameras);
        // The listing also chooses a camera by the usual rule: nothing is stored, so the front one
        // at index 1 is selected over A at 0, even though nothing is opened.
        QCOMPARE(rig.recorder->state().selectedCameraIndex(), 1);
        QCOMPARE(rig.capture.log.opened.size(), 0);
    }

    // The camera fails during a take: what it recorded is stored, the error
    // shows, and the take is over.
    void cameraFailingDuringATake_data() {
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("with what it recorded") << QByteArray("half a take");
        QTest::newRow("with nothing usable") << QByteArray();
    }
    void cameraFailingDuringATake() {
        QFETCH(QByteArray, written);
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        PlayerController* pc = rig.openPlaying(video);
        rig.engine->moveTo(4000);
        QTRY_COMPARE(pc->position(), 4000);
        rig.setCountdown(QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        QElapsedTimer took;
        took.start();
        QTest::qWait(120);
        // The failure comes from the capture itself, without a call to stopRecording. An empty
        // byte array stands for a recording that left nothing usable.
        rig.capture.log.last->failRecording(QStringLiteral("カメラが外れました"), written);
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::error));
        const qint64 elapsed = took.elapsed();
        QVERIFY(!rig.recorder->isRecording());
        // The text must outlast the storing of the take. A state change that does not name a
        // message drops it, so a later step without the text would leave the error unexplained.
        QCOMPARE(rig.recorder->state().errorMessage(), std::optional<QString>(QStringLiteral("カメラが外れました")));
        const auto rows = rig.rows(video);
        if (written.isEmpty()) {
            QCOMPARE(rows.size(), 0);
        } else {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().videoStartMs, 4000);
            // The take runs until the failure: at least the 120 ms waited, and no more than the
            // time measured once the error was visible, with 50 ms allowed for the timer starting
            // late.
            QVERIFY(rows.first().durationMs >= 120 && rows.first().durationMs <= elapsed + 50);
            QCOMPARE(QFileInfo(rows.first().filePath).absolutePath(), QFileInfo(rig.recordings()).absoluteFilePath());
            QFile f(rows.first().filePath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), written);
            QCOMPARE(rig.recorder->state().lastRecordingPath(), std::optional<QString>(rows.first().filePath));
        }
        // No note of a running take is left to be taken for a crash.
        QCOMPARE(QDir(rig.capture.captureFolder()).entryList({QStringLiteral("*.take")}, QDir::Files), QStringList());
        // The retry opens the camera again.
        wait(rig.recorder->initialize());
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
    }

    // Leaving the player page ends the take it runs (stored under its video,
    // for the span recorded until then) and a countdown: when its controller
    // ends, when another page's comes, and as soon as another page is asked
    // for while this one is still on screen. Neither the next page nor the
    // one going is driven or recorded.
    void leavingThePageEndsTakeAndCountdown_data() {
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<QString>("leaving");
        // Two things to leave and three ways to leave them give six rows, each with a name built
        // from both.
        for (const bool countdown : {false, true}) {
            const char* what = countdown ? "a countdown" : "a take";
            QTest::addRow("%s, to the library", what) << countdown << QStringLiteral("released");
            QTest::addRow("%s, to another video", what) << countdown << QStringLiteral("another");
            QTest::addRow("%s, another page asked for", what) << countdown << QStringLiteral("asked");
        }
    }
    void leavingThePageEndsTakeAndCountdown() {
        QFETCH(bool, countdown);
        QFETCH(QString, leaving);
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        const qint64 other = rig.addVideo(QStringLiteral("next"));
        PlayerController* pc = rig.openPlaying(video);
        rig.engine->moveTo(3000);
        QTRY_COMPARE(pc->position(), 3000);
        rig.setCountdown(countdown ? QStringLiteral("10") : QStringLiteral("0"));
        wait(rig.recorder->startRecording());
        if (countdown)
            QVERIFY(rig.recorder->state().isCountdownRunning());
        else
            QVERIFY(waitStatus(*rig.recorder, CameraStatus::recording));
        QElapsedTimer took;
        took.start();
        // Long enough to give a take a measurable length, yet still inside a countdown of 10 ticks
        // of 20 ms, which would be over after about 200 ms.
        QTest::qWait(150);
        PlayerController* next = nullptr;
        // The first two ways end the old controller, so pc is not used after them. leavePage
        // leaves it alive, which is why that case is watched separately further down.
        if (leaving == QLatin1String("another"))
            next = rig.players->acquire(); // the old page's controller ends here
        else if (leaving == QLatin1String("released"))
            rig.players->release(pc);
        else
            rig.recorder->leavePage(); // the page stays until the next one stands
        // Read right after leaving and before the wait for ready, so that the time spent on
        // storing does not widen the limit for the take's length.
        const qint64 leftAfter = took.elapsed();
        // Checked without waiting: the countdown must be gone by the time the leaving call has
        // returned.
        QVERIFY(!rig.recorder->state().isCountdownRunning());
        QVERIFY(waitStatus(*rig.recorder, CameraStatus::ready));
        const auto rows = rig.rows(video);
        if (countdown) {
            QCOMPARE(rows.size(), 0);
            QCOMPARE(rig.capture.log.starts, 0);
        } else {
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().videoStartMs, 3000);
            QVERIFY2(rows.first().durationMs >= 150 && rows.first().durationMs <= leftAfter + 50,
                     qPrintable(QString::number(rows.first().durationMs)));
            QCOMPARE(rig.capture.log.stops, 1);
        }
        if (leaving == QLatin1String("asked")) {
            // Longer than the countdown would have run (10 ticks of 20 ms).
            QVERIFY(!QTest::qWaitFor([&] { return rig.recorder->isRecording() || rig.capture.log.starts > (countdown ? 0 : 1); },
                                     600));
            QCOMPARE(rig.rows(video).size(), countdown ? 0 : 1);
        }
        if (next) {
            // Read after acquire, so this is the engine of the next page. Its commands are cleared
            // once it plays, and a pause found later would have come from a countdown or take that
            // should have ended with the old page.
            ScriptedEngine* nextEngine = rig.engine;
            wait(next->loadSession(QVariant(), other));
            if (!next->isPlaying()) next->play();
            QTRY_VERIFY(next->isPlaying());
            nextEngine->commands.clear();
            QVERIFY(!QTest::qWaitFor([&] { return rig.recorder->isRecording() || rig.capture.log.starts > (countdown ? 0 : 1); },
                                     600));
            QVERIFY2(!nextEngine->commands.contains(QStringLiteral("pause")), qPrintable(nextEngine->commands.join(',')));
            QVERIFY(next->isPlaying());
            QCOMPARE(rig.rows(other).size(), 0);
        }
    }

    // A take asked for just before another page is: the page left while the
    // countdown's length was read, and nothing begins on it.
    void aStartAskedForJustBeforeLeavingNeverBegins_data() {
        QTest::addColumn<QString>("countdownSeconds");
        QTest::newRow("with a countdown") << QStringLiteral("3");
        QTest::newRow("without one") << QStringLiteral("0");
    }
    void aStartAskedForJustBeforeLeavingNeverBegins() {
        QFETCH(QString, countdownSeconds);
        Rig rig;
        rig.ready();
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        PlayerController* pc = rig.openPlaying(video);
        QTRY_VERIFY(pc->isPlaying());
        rig.setCountdown(countdownSeconds);
        QFuture<void> starting = rig.recorder->startRecording();
        // Makes sure that leavePage really falls into the gap while the start is still pending.
        // Had the start finished already, this would only repeat the case of leaving a running
        // countdown or take.
        QVERIFY(!starting.isFinished());
        rig.recorder->leavePage();
        // The abandoned start must still finish its future; a caller waiting for it is not left
        // hanging.
        wait(starting);
        QVERIFY(!rig.recorder->state().isCountdownRunning());
        QVERIFY(!QTest::qWaitFor([&] { return rig.recorder->isRecording() || rig.capture.log.starts > 0; }, 600));
        QCOMPARE(rig.rows(video).size(), 0);
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
    }

    // What a run that was killed during takes left in the capture folder:
    // a complete capture is stored under its video, from its start, for its
    // length; an unreadable one goes, and so does a capture nobody noted.
    void interruptedTakesAreStoredAtTheNextStart() {
        // The camera is never opened in this test: recovery works from the files, their notes and
        // the database alone.
        Rig rig;
        const qint64 video = rig.addVideo(QStringLiteral("lesson"));
        const QDir captures(rig.capture.captureFolder());
        const QString complete = captures.filePath(QStringLiteral("capture_1_1_1.mp4"));
        QString error;
        // A real clip of two seconds is needed here, because the stored length is read from the
        // file and not from the note.
        QVERIFY2(tavlo::testmedia::makeClip(complete, {.size = {160, 90}, .seconds = 2, .fastPreset = true}, &error),
                 qPrintable(error));
        QVERIFY(tavlo::camera::writeTakeNote(complete, {video, 7000, 1'700'000'000'000}));
        const QString cut = captures.filePath(QStringLiteral("capture_1_1_2.mp4"));
        {
            // A capture cut off before its movie header was written.
            QFile g(cut);
            QVERIFY(g.open(QIODevice::WriteOnly));
            g.write(QByteArray::fromHex("0000001866747970") + QByteArray(16, '\0') + QByteArray("\0\0\x10\0mdat", 8) +
                    QByteArray(4000, 'x'));
        }
        // The note is as complete as the first one, so what rules this capture out is the content
        // of the file.
        QVERIFY(tavlo::camera::writeTakeNote(cut, {video, 20000, 1'700'000'100'000}));
        const QString orphan = captures.filePath(QStringLiteral("capture_1_1_3.mp4"));
        {
            QFile f(orphan);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("nobody noted me");
        }
        {
            QFile f(orphan);
            QVERIFY(f.open(QIODevice::ReadWrite));
            // setFileTime needs an open file, and the time is set in a second opening because
            // writing the bytes out would move it back to now. Dated a minute ago, the file does
            // not look like one that has just been written.
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        wait(rig.recorder->recoverInterruptedTakes());
        const auto rows = rig.rows(video);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().videoStartMs, 7000);
        // The encoded length need not be exactly two seconds, so 1900 to 2100 ms is accepted. The
        // comparison with mp4DurationMs below is exact, because the row should hold just what that
        // function reads from the stored file.
        QVERIFY2(qAbs(rows.first().durationMs - 2000) <= 100, qPrintable(QString::number(rows.first().durationMs)));
        QCOMPARE(QFileInfo(rows.first().filePath).absolutePath(), QFileInfo(rig.recordings()).absoluteFilePath());
        QCOMPARE(tavlo::camera::mp4DurationMs(rows.first().filePath), rows.first().durationMs);
        // The folder ends up empty, which covers the notes too: the first capture has gone to the
        // recordings, the cut one and the one without a note are deleted.
        QCOMPARE(captures.entryList(QDir::Files), QStringList());
        // Nothing is left to be stored twice.
        wait(rig.recorder->recoverInterruptedTakes());
        QCOMPARE(rig.rows(video).size(), 1);
    }

    // Captures are written in a folder only the user may enter, inside the
    // program's data folder; one made wider is narrowed, a link refused.
    void captureFolderIsPrivate_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("not there yet") << QString();
        QTest::newRow("there, open to all") << QStringLiteral("wide");
        QTest::newRow("a link to elsewhere") << QStringLiteral("link");
    }
    void captureFolderIsPrivate() {
        QFETCH(QString, before);
        const QString folder = tavlo::camera::captureFolder();
        QVERIFY2(folder.startsWith(tavlo::db::AppDatabase::applicationSupportDir() + QLatin1Char('/')), qPrintable(folder));
        // Not a fixed folder of the shared temporary directory.
        QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(tavlo::db::AppDatabase::applicationSupportDir()).absoluteFilePath());
        // Each row starts from nothing, whatever an earlier one left: the first call clears a
        // directory, the second a plain file or a link.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QTemporaryDir elsewhere;
        if (before == QLatin1String("wide")) {
            QVERIFY(QDir().mkpath(folder));
            // In Qt's permission flags this value grants reading, writing and entering to owner,
            // user, group and others, so there is something to narrow.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        } else if (before == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
            QVERIFY(QFile::link(elsewhere.path(), folder));
        }
        // Asking for a file name is what prepares the folder: it creates a missing one and narrows
        // an open one before the path is returned.
        const QString file = tavlo::camera::newCaptureFilePath();
        if (before == QLatin1String("link")) {
            // Refusal is reported as an empty path, so a caller has to check for it before
            // recording. The link is then removed, which leaves its target alone.
            QCOMPARE(file, QString());
            QFile::remove(folder);
            return;
        }
        QCOMPARE(QFileInfo(file).absolutePath(), QFileInfo(folder).absoluteFilePath());
        // Owner and user both appear because Qt reports the file's owner and the current user
        // separately, and here they are the same. Comparing under the full mask also makes a
        // leftover group or other permission fail.
        QCOMPARE(QFileInfo(folder).permissions() & QFileDevice::Permissions(0x7777),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser | QFileDevice::ExeUser);
    }

    void leavingThePageLetsTheControllerGo() {
        Rig rig;
        rig.ready();
        PlayerController* pc = rig.openPlaying(rig.addVideo(QStringLiteral("lesson")));
        // A QPointer turns null when its object is destroyed. That may happen only once the event
        // loop runs, hence the polling; a controller still kept alive by the recorder would let it
        // time out.
        QPointer<PlayerController> guard = pc;
        rig.players->release(pc);
        QTRY_VERIFY(!guard);
        rig.setCountdown(QStringLiteral("0"));
        QTest::ignoreMessage(QtInfoMsg, "[CamRec] startRecording aborted: no video");
        // With the controller gone the recorder must find no video and stay ready, instead of
        // reaching for the page that was left.
        wait(rig.recorder->startRecording());
        QCOMPARE(rig.recorder->status(), CameraStatus::ready);
    }
};

// Timers, futures and queued signals need an event loop but no window, so a core application is
// enough. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestCameraRecorder)
#include "tst_camera_recorder.moc"
