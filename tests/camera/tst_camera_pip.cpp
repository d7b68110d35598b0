// The camera box's decisions: following the lesson with a scripted take
// player (the 300 ms rule, play and pause, live while recording, a new take
// loaded), its looks by state, the delete question and the delete, the take
// player's lifetime; and the take strips' layout and tap. The recorder, the
// lesson's controller and the database are real; the camera is the fake.

#include "camera_rig.h"

#include "features/camera/camera_pip_controller.h"
#include "features/camera/camera_pip_rules.h"
#include "features/camera/chunk_strip_row.h"
#include "features/settings/providers/ui_settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

using namespace cameratest;
using tavlo::camera::CameraPipController;
using tavlo::camera::CameraPipServices;
using tavlo::camera::ChunkStripRow;
using tavlo::camera::PipInputs;
using tavlo::camera::PipLook;
using tavlo::camera::PipView;
using tavlo::camera::StripContent;

Q_DECLARE_METATYPE(tavlo::camera::CameraStatus)
Q_DECLARE_METATYPE(tavlo::camera::pipview::PipView)
Q_DECLARE_METATYPE(tavlo::camera::pipview::StripContent)
Q_DECLARE_METATYPE(tavlo::camera::PipInputs)

namespace {

/// The take player: records what it is told and reports it back at once; a
/// file named "broken*" fails to open, as the real player reports it. Its
/// frame at an opening's or a seek's target is decoded when the test says
/// so (land()).
class TakePlayer final : public tavlo::player::PlaybackEngine {
public:
    explicit TakePlayer(int& alive) : alive_(alive) { ++alive_; }
    ~TakePlayer() override { --alive_; }
    QStringList commands;

    void open(const QString& path, qint64 startMs, bool play) override {
        commands
            << QStringLiteral("open %1 at %2 %3").arg(QFileInfo(path).fileName()).arg(startMs).arg(play ? "playing" : "paused");
        reportSource(path);
        reportPosition(startMs);
        reportPlaying(play);
        if (QFileInfo(path).fileName().startsWith(QLatin1String("broken")))
            QTimer::singleShot(0, this, [this] { reportError(QStringLiteral("cannot open")); });
    }
    void play() override {
        commands << QStringLiteral("play");
        reportPlaying(true);
    }
    void pause() override {
        commands << QStringLiteral("pause");
        reportPlaying(false);
    }
    void seek(qint64 ms) override {
        commands << QStringLiteral("seek %1").arg(ms);
        reportPosition(ms);
    }
    void setSpeed(double) override { commands << QStringLiteral("speed"); }
    void setVolume(double) override {}
    void stop() override {}
    void setNamedProperty(const QString&, const QString&) override {}
    /// A second player of its stands paused on the loop's A (jumpToLoopStart()).
    bool waitingOnA = false;
    void setAbLoop(std::optional<qint64> a, std::optional<qint64> b) override {
        commands << (a && b ? QStringLiteral("loop %1 %2").arg(*a).arg(*b) : QStringLiteral("loop none"));
        reportAbLoop(a, b);
    }
    bool jumpToLoopStart(bool play) override {
        if (!waitingOnA || !abLoopA()) return false;
        commands << QStringLiteral("jump %1").arg(play ? "playing" : "paused");
        reportPosition(*abLoopA());
        reportPlaying(play);
        return true;
    }
    void moveTo(qint64 ms) { reportPosition(ms); }
    void land() { emit playbackRestarted(position()); }
    int seeks() const { return int(commands.filter(QStringLiteral("seek")).size()); }

private:
    int& alive_;
};

struct PipRig {
    Rig rig{{cam(QStringLiteral("Front"), LensDirection::front), cam(QStringLiteral("Back"), LensDirection::back)}};
    tavlo::settings::UiSettings ui;
    int alive = 0;
    int made = 0;
    TakePlayer* take = nullptr; // the last one made
    std::unique_ptr<CameraPipServices> services;
    std::unique_ptr<CameraPipController> pip;
    qint64 video = 0;
    PlayerController* lesson = nullptr;

    PipRig() {
        QDir().mkpath(rig.recordings());
        services = std::make_unique<CameraPipServices>(CameraPipServices::Parts{
            .recorder = rig.recorder.get(), .chunks = rig.chunks.get(), .uiSettings = &ui, .takePlayerFactory = [this] {
                ++made;
                take = new TakePlayer(alive);
                return take;
            }});
        video = rig.addVideo(QStringLiteral("lesson"));
    }
    /// A take file in the recordings folder (with a thumbnail when asked) and its row.
    qint64 addTake(const QString& name, qint64 startMs, qint64 durationMs, bool thumbnail = false) {
        const QString path = rig.recordings() + QLatin1Char('/') + name;
        QFile(path).open(QIODevice::WriteOnly);
        if (thumbnail) QFile(path + QStringLiteral(".jpg")).open(QIODevice::WriteOnly);
        auto* takes = rig.chunks->forVideo(video);
        wait(takes->addChunk(durationMs, path, startMs));
        for (const RecordingChunk& c : takes->chunks())
            if (c.filePath == path) return c.id;
        return 0;
    }
    /// The lesson opened (paused at `ms`) and the box over it.
    void openBox(qint64 ms) {
        lesson = rig.open(video);
        lesson->pause();
        QTRY_VERIFY(!lesson->isPlaying());
        moveLesson(ms);
        pip = std::make_unique<CameraPipController>();
        pip->setServices(services.get());
        pip->setPlayer(lesson);
    }
    void moveLesson(qint64 ms) {
        rig.engine->moveTo(ms);
        QTRY_COMPARE(lesson->position(), ms);
    }
    void setSpeed(double speed) {
        wait(lesson->setSpeed(speed));
        QTRY_COMPARE(lesson->state().speed(), speed);
    }
    void playLesson(bool playing) {
        playing ? lesson->play() : lesson->pause();
        QTRY_COMPARE(lesson->isPlaying(), playing);
    }
};

PipInputs inputs(CameraStatus status, bool countdown, bool take, bool open, bool playing, int cameras) {
    return PipInputs{status, countdown, take, open, playing, cameras};
}

} // namespace

class TestCameraPip : public QObject {
    Q_OBJECT
private slots:
    // --- following the lesson --------------------------------------------------------

    void driftBeyond300MsIsSeeked_data() {
        QTest::addColumn<qint64>("drift");
        QTest::addColumn<bool>("seeks");
        QTest::newRow("301 behind") << qint64(301) << true;
        QTest::newRow("300 behind") << qint64(300) << false;
        QTest::newRow("301 ahead") << qint64(-301) << true;
        QTest::newRow("300 ahead") << qint64(-300) << false;
        QTest::newRow("in step") << qint64(0) << false;
    }
    void driftBeyond300MsIsSeeked() {
        QFETCH(qint64, drift);
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(15000);
        QVERIFY(r.take);
        // Entering the take: opened paused as the lesson, at lesson - start.
        QCOMPARE(r.take->commands, (QStringList{"open a.mp4 at 5000 paused"}));
        r.take->land();
        r.take->commands.clear();
        r.take->moveTo(6000 - drift);
        r.moveLesson(16000);
        QCOMPARE(r.take->seeks(), drift > 300 || drift < -300 ? 1 : 0);
        if (r.take->seeks()) QCOMPARE(r.take->commands.last(), QStringLiteral("seek 6000"));
        QCOMPARE(r.made, 1);
        QCOMPARE(r.pip->view(), PipView::playback);
    }

    void playAndPauseFollowTheLesson() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 0, 30000);
        r.openBox(1000);
        r.take->land();
        QVERIFY(!r.take->isPlaying());
        r.playLesson(true);
        QTRY_VERIFY(r.take->isPlaying());
        QVERIFY(!r.pip->showDelete()); // the lesson plays: the title bar only
        QVERIFY(!r.pip->showRecord());
        r.playLesson(false);
        QTRY_VERIFY(!r.take->isPlaying());
        QVERIFY(r.pip->showDelete());
        QVERIFY(r.pip->showRecord());
        // The take player's speed is never touched.
        QVERIFY(!r.take->commands.contains(QStringLiteral("speed")));
    }

    void aSeekNotLandedIsNotJudgedByItsPosition() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(15000);
        // The take player says it is at its target before its frame is there:
        // lesson reports meanwhile start no second seek.
        r.moveLesson(16000);
        r.moveLesson(17000);
        QCOMPARE(r.take->seeks(), 0);
        r.take->land();
        QCOMPARE(r.take->commands.last(), QStringLiteral("seek 7000"));
        r.moveLesson(18000);
        QCOMPARE(r.take->seeks(), 1);
        r.take->land();
        QCOMPARE(r.take->commands.last(), QStringLiteral("seek 8000"));
        QCOMPARE(r.take->seeks(), 2);
    }

    // Entering a take while the lesson plays: opened playing at once, never
    // held still; put ahead by what the lesson moves while it opens, which
    // is learnt from each opening.
    void enteringWhileTheLessonPlaysOpensItPlaying_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("openedAt");
        QTest::addColumn<qint64>("movedMeanwhile");
        QTest::addColumn<qint64>("learnt");
        // The first opening is taken to last 250 ms; the lesson then moved 300 (or 150 at half speed) ms.
        QTest::newRow("speed 1.0") << 1.0 << qint64(5250) << qint64(300) << qint64(300);
        QTest::newRow("speed 0.5") << 0.5 << qint64(5125) << qint64(150) << qint64(300);
    }
    void enteringWhileTheLessonPlaysOpensItPlaying() {
        QFETCH(double, speed);
        QFETCH(qint64, openedAt);
        QFETCH(qint64, movedMeanwhile);
        QFETCH(qint64, learnt);
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(2000);
        r.setSpeed(speed);
        r.playLesson(true);
        r.moveLesson(15000);
        QCOMPARE(r.take->commands, (QStringList{QStringLiteral("open a.mp4 at %1 playing").arg(openedAt)}));
        QVERIFY(r.take->isPlaying());
        // Not landed yet: not judged by the position it names.
        r.moveLesson(15000 + movedMeanwhile);
        QCOMPARE(r.take->commands.size(), 1);
        r.take->land();
        QCOMPARE(r.pip->positioningLead(true), learnt);
        QCOMPARE(r.pip->positioningLead(false), 120);
        // In step from here: the 300 ms rule holds, and the take keeps playing.
        r.take->moveTo(openedAt + 100);
        r.moveLesson(15000 + movedMeanwhile + 100);
        QCOMPARE(r.take->seeks(), 0);
        QVERIFY(r.take->isPlaying());
        QVERIFY(!r.take->commands.contains(QStringLiteral("pause")));
        QVERIFY(!r.take->commands.contains(QStringLiteral("speed")));
    }

    // A take that lands further than 100 ms from the lesson (it took longer
    // to open than thought) is put right once, by a seek ahead by the seek's
    // time; then the 300 ms rule alone.
    void aTakeLandingOffTheLessonIsPutRightOnce() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(2000);
        r.playLesson(true);
        r.moveLesson(15000);
        QCOMPARE(r.take->commands, (QStringList{"open a.mp4 at 5250 playing"}));
        r.moveLesson(15700);
        r.take->land(); // at 5250, the lesson at 5700 by then
        QCOMPARE(r.pip->positioningLead(true), 700);
        QCOMPARE(r.take->commands, (QStringList{"open a.mp4 at 5250 playing", "seek 5820"}));
        QVERIFY(r.take->isPlaying());
        r.moveLesson(16000);
        r.take->land(); // at 5820, the lesson at 6000: still off, but only once put right
        QCOMPARE(r.pip->positioningLead(false), 300);
        QCOMPARE(r.take->seeks(), 1);
        r.take->moveTo(5900);
        r.moveLesson(16100);
        QCOMPARE(r.take->seeks(), 1); // 200 ms off: within the 300 ms rule
        QVERIFY(!r.take->commands.contains(QStringLiteral("pause")));
    }

    // An A-B repeat sends the lesson back to A: the take is seeked there,
    // ahead by the learnt seek time, and plays on; it is never paused.
    void anABRepeatSeeksTheTakeAndPlaysOn() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(12000);
        r.take->land();
        r.playLesson(true);
        QVERIFY(r.take->isPlaying());
        for (int wrap = 0; wrap < 2; ++wrap) {
            r.take->moveTo(8000);
            r.moveLesson(18000); // B
            QCOMPARE(r.take->seeks(), wrap);
            r.moveLesson(12000); // back to A
            QCOMPARE(r.take->seeks(), wrap + 1);
            QCOMPARE(r.take->commands.last(),
                     wrap == 0 ? QStringLiteral("seek 2120") : QStringLiteral("seek 2080"));
            QVERIFY(r.take->isPlaying());
            r.moveLesson(12080);
            r.take->land(); // the lesson moved 80 ms meanwhile
            QCOMPARE(r.pip->positioningLead(false), 80);
        }
        QVERIFY(!r.take->commands.contains(QStringLiteral("pause")));
    }

    // The take the lesson is coming to waits paused at its start from 2.5 s
    // of wall-clock time before (at the lesson's speed), behind the live
    // camera: entering it only starts it, with no opening or seek then.
    void aComingTakeWaitsAtItsStart_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("tooFar");
        QTest::addColumn<qint64>("nearEnough");
        QTest::newRow("speed 1.0") << 1.0 << qint64(7400) << qint64(7600);
        QTest::newRow("speed 0.5") << 0.5 << qint64(8700) << qint64(8800);
    }
    void aComingTakeWaitsAtItsStart() {
        QFETCH(double, speed);
        QFETCH(qint64, tooFar);
        QFETCH(qint64, nearEnough);
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(2000);
        r.setSpeed(speed);
        r.playLesson(true);
        r.moveLesson(tooFar);
        QCOMPARE(r.made, 0);
        QSignalSpy changed(r.pip.get(), &CameraPipController::changed);
        r.moveLesson(nearEnough);
        QCOMPARE(r.made, 1);
        QCOMPARE(r.take->commands, (QStringList{"open a.mp4 at 0 paused"}));
        QVERIFY(!changed.isEmpty()); // the box's picture is handed the take player
        QCOMPARE(r.pip->takePlayer(), r.take);
        QVERIFY(!r.pip->currentTake());
        QVERIFY(!r.pip->takeShown());
        r.take->land();
        r.moveLesson(9900);
        QCOMPARE(r.take->commands.size(), 1);
        QVERIFY(!r.take->isPlaying());
        r.moveLesson(10030); // into the take
        QCOMPARE(r.take->commands, (QStringList{"open a.mp4 at 0 paused", "play"}));
        QVERIFY(r.pip->takeShown());
        QCOMPARE(r.made, 1);
    }

    // A take left for a place before its start waits at its start again.
    void aTakeLeftBeforeItsStartWaitsThereForTheNextEntry() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(15000);
        r.take->land();
        r.playLesson(true);
        r.take->moveTo(5500);
        r.moveLesson(15500);
        r.take->commands.clear();
        r.moveLesson(8500);
        QVERIFY(!r.pip->currentTake());
        QCOMPARE(r.take->commands, (QStringList{"pause", "seek 0"}));
        r.take->land();
        r.moveLesson(9000);
        QCOMPARE(r.take->commands, (QStringList{"pause", "seek 0"})); // there already
        r.moveLesson(10040);
        QCOMPARE(r.take->commands, (QStringList{"pause", "seek 0", "play"}));
        // Far before it: left where it is.
        r.take->commands.clear();
        r.take->moveTo(1000);
        r.moveLesson(2000);
        QCOMPARE(r.take->commands, (QStringList{"pause"}));
    }

    // With the lesson's A-B repeat over a take, the take player loops from
    // A (or the take's start) to a second past B (or the take's end); a
    // range that does not reach into the take gives it no loop.
    void theTakePlayerLoopsWithTheLesson_data() {
        QTest::addColumn<qint64>("a");
        QTest::addColumn<qint64>("b");
        QTest::addColumn<QStringList>("loops");
        // The take covers 10000 to 30000.
        QTest::newRow("inside") << qint64(12000) << qint64(15000) << QStringList{"loop 2000 6000"};
        QTest::newRow("A before the take") << qint64(8000) << qint64(15000) << QStringList{"loop 0 6000"};
        QTest::newRow("B near the take's end") << qint64(25000) << qint64(29500) << QStringList{"loop 15000 20000"};
        QTest::newRow("B past the take's end") << qint64(25000) << qint64(40000) << QStringList{"loop 15000 20000"};
        QTest::newRow("before the take") << qint64(4000) << qint64(10000) << QStringList{};
        QTest::newRow("after the take") << qint64(30000) << qint64(35000) << QStringList{};
    }
    void theTakePlayerLoopsWithTheLesson() {
        QFETCH(qint64, a);
        QFETCH(qint64, b);
        QFETCH(QStringList, loops);
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(15000);
        r.moveLesson(a);
        wait(r.lesson->markAbStart());
        r.moveLesson(b);
        wait(r.lesson->markAbEnd());
        QVERIFY(r.lesson->state().abRange().isActive());
        r.moveLesson(20000);
        QCOMPARE(r.take->commands.filter(QStringLiteral("loop")), loops);
        QCOMPARE(r.take->abLoopA().has_value(), !loops.isEmpty());
        if (loops.isEmpty()) return;
        wait(r.lesson->clearAb());
        r.moveLesson(20100);
        QCOMPARE(r.take->commands.filter(QStringLiteral("loop")), loops + QStringList{"loop none"});
        QVERIFY(!r.take->abLoopA());
    }

    // The lesson back at A: the take's second player, waiting on A, takes
    // over at once; it starts when the lesson moves on from A (the lesson's
    // own player may start a while after it is back there), or stays paused
    // with the lesson; while it is not ready, a seek as before.
    void anABRepeatOverATakeGoesOverToThePlayerWaitingOnA() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(12000);
        r.take->land();
        wait(r.lesson->markAbStart());
        r.moveLesson(15000);
        wait(r.lesson->markAbEnd());
        r.take->land();
        r.moveLesson(12000);
        r.take->land();
        r.playLesson(true);
        // Not ready yet: a seek there, ahead by the seek's time.
        r.take->moveTo(4950);
        r.moveLesson(14950);
        r.take->commands.clear();
        r.moveLesson(12000);
        QCOMPARE(r.take->commands, (QStringList{"seek 2120"}));
        r.moveLesson(12120);
        r.take->land();
        // Ready: the player on A takes over, no seek.
        r.take->waitingOnA = true;
        for (int wrap = 0; wrap < 2; ++wrap) {
            r.take->moveTo(4980);
            r.moveLesson(14960);
            r.take->commands.clear();
            r.moveLesson(12010);
            QCOMPARE(r.take->commands, (QStringList{"jump paused"}));
            QCOMPARE(r.take->position(), 2000);
            // The lesson, reported playing, still stands there: so does the take.
            QVERIFY(r.lesson->isPlaying());
            r.pip->syncToVideo(r.lesson->state());
            QVERIFY(!r.take->isPlaying());
            r.moveLesson(12043); // it moves: the take with it
            QCOMPARE(r.take->commands, (QStringList{"jump paused", "play"}));
            QVERIFY(r.take->isPlaying());
            r.take->moveTo(2050);
            r.moveLesson(12076);
            QCOMPARE(r.take->commands.size(), 2);
        }
        // Also from a seek still under way (the 300 ms rule's).
        r.take->moveTo(3000);
        r.moveLesson(13500);
        QCOMPARE(r.take->seeks(), 1);
        r.take->commands.clear();
        r.moveLesson(12000);
        QCOMPARE(r.take->commands, (QStringList{"jump paused"}));
        r.moveLesson(12100);
        r.take->land(); // the seek's landing, out of sight, is not taken for a positioning
        QCOMPARE(r.take->commands, (QStringList{"jump paused", "play"}));
        // Paused at B, then back at A: taken over paused.
        r.playLesson(false);
        r.take->moveTo(4900);
        r.moveLesson(14900);
        r.take->land();
        r.take->commands.clear();
        r.moveLesson(12000);
        QCOMPARE(r.take->commands, (QStringList{"jump paused"}));
        QVERIFY(!r.take->isPlaying());
    }

    void aLessonThatStartsDuringAPausedOpeningPlaysTheTakeAtOnce() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 20000);
        r.openBox(15000); // opened at 5000, paused with the lesson
        r.playLesson(true);
        // Its frame is not there yet, but it plays as the lesson does.
        QVERIFY(r.take->isPlaying());
        QCOMPARE(r.take->commands, (QStringList{"open a.mp4 at 5000 paused", "play"}));
        r.moveLesson(15040);
        r.take->land();
        r.take->moveTo(5040);
        r.moveLesson(15080);
        QCOMPARE(r.take->seeks(), 0);
        // Landed behind the lesson by more than 300 ms: seeked ahead, still playing.
        r.moveLesson(15500);
        QCOMPARE(r.take->commands.last(), QStringLiteral("seek 5620"));
        QVERIFY(r.take->isPlaying());
    }

    void aNewTakeLoadsItsFileAsTheLessonPlays() {
        PipRig r;
        const qint64 a = r.addTake(QStringLiteral("a.mp4"), 0, 5000);
        const qint64 b = r.addTake(QStringLiteral("b.mp4"), 10000, 5000);
        r.openBox(2000);
        QCOMPARE(r.pip->currentTake()->id, a);
        QCOMPARE(r.take->commands.first(), QStringLiteral("open a.mp4 at 2000 paused"));
        r.take->land();
        // Between the takes: the live camera; the take player is paused, kept, its file loaded.
        r.playLesson(true);
        r.moveLesson(7000);
        QVERIFY(!r.pip->currentTake());
        QTRY_VERIFY(!r.take->isPlaying());
        QCOMPARE(r.alive, 1);
        QVERIFY(r.pip->loadedPath().endsWith(QLatin1String("a.mp4")));
        QCOMPARE(r.pip->view(), PipView::spinner); // the camera is not open
        // Into the next take while playing: its file opens playing on the same
        // player, ahead of the lesson by the opening's time.
        r.take->commands.clear();
        r.moveLesson(11000);
        QCOMPARE(r.pip->currentTake()->id, b);
        QCOMPARE(r.take->commands, (QStringList{"open b.mp4 at 1250 playing"}));
        QVERIFY(r.take->isPlaying());
        r.moveLesson(11250); // the opening took as long as thought
        r.take->land();
        QCOMPARE(r.take->commands, (QStringList{"open b.mp4 at 1250 playing"}));
        QCOMPARE(r.made, 1);
    }

    void recordingShowsTheLiveCameraOverTakes() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 0, 30000);
        r.rig.setCountdown(QStringLiteral("0"));
        r.openBox(1000);
        r.rig.ready();
        QCOMPARE(r.pip->view(), PipView::playback);
        wait(r.rig.recorder->startRecording());
        QTRY_VERIFY(r.rig.recorder->isRecording());
        QTRY_COMPARE(r.pip->view(), PipView::recording);
        QVERIFY(!r.pip->currentTake());
        QVERIFY(!r.pip->greyscale());
        QVERIFY(r.pip->showRecBadge());
        QVERIFY(r.pip->recordActive());
        QVERIFY(!r.pip->showSwitch()); // the recorder would refuse to switch now
        QVERIFY(!r.pip->showDelete());
        // The take player is paused, not released.
        QTRY_VERIFY(!r.take->isPlaying());
        QCOMPARE(r.alive, 1);

        // The box goes (the panel closes): its take player goes, the take records on.
        r.pip.reset();
        QCOMPARE(r.alive, 0);
        QVERIFY(r.rig.recorder->isRecording());
        QCOMPARE(r.rig.capture.log.closes, 0);
    }

    void aTakeThatCannotOpenChangesNothingElse() {
        PipRig r;
        const qint64 id = r.addTake(QStringLiteral("broken.mp4"), 0, 30000);
        r.openBox(1000);
        QSignalSpy error(r.take, &tavlo::player::PlaybackEngine::errorOccurred);
        QVERIFY(error.wait());
        QCOMPARE(r.pip->view(), PipView::playback);
        QCOMPARE(r.pip->currentTake()->id, id);
        QCOMPARE(r.made, 1);
        r.moveLesson(2000);
        QCOMPARE(r.made, 1);
        QCOMPARE(r.take->commands.filter(QStringLiteral("open")).size(), 1);
        QCOMPARE(r.rig.rows(r.video).size(), 1);
        QCOMPARE(r.rig.recorder->status(), CameraStatus::uninitialized);
    }

    void mirrorFollowsTheSetting() {
        PipRig r;
        r.openBox(0);
        QSignalSpy mirrored(r.pip.get(), &CameraPipController::takeMirroredChanged);
        QVERIFY(r.pip->takeMirrored());
        r.ui.setPipPlaybackMirror(false);
        QCOMPARE(mirrored.count(), 1);
        QVERIFY(!r.pip->takeMirrored());
    }

    // --- looks ---------------------------------------------------------------------------

    void looks_data() {
        QTest::addColumn<PipInputs>("in");
        QTest::addColumn<PipView>("view");
        QTest::addColumn<QString>("buttons"); // R record, A record active, D delete, S switch, B badge
        const auto ready = CameraStatus::ready;
        const auto rec = CameraStatus::recording;
        QTest::newRow("spinner: not opened")
            << inputs(CameraStatus::uninitialized, false, false, false, false, 2) << PipView::spinner << "RS";
        QTest::newRow("spinner: opening") << inputs(CameraStatus::initializing, false, false, false, false, 1) << PipView::spinner
                                          << "R";
        QTest::newRow("spinner: ready, camera not running")
            << inputs(ready, false, false, false, false, 1) << PipView::spinner << "R";
        QTest::newRow("error") << inputs(CameraStatus::error, false, false, false, false, 1) << PipView::error << "R";
        QTest::newRow("standby") << inputs(ready, false, false, true, false, 1) << PipView::standby << "R";
        QTest::newRow("standby, two cameras") << inputs(ready, false, false, true, true, 2) << PipView::standby << "RS";
        QTest::newRow("countdown") << inputs(ready, true, false, true, false, 2) << PipView::countdown << "RA";
        QTest::newRow("countdown over a take") << inputs(ready, true, true, true, false, 2) << PipView::countdown << "RA";
        QTest::newRow("recording") << inputs(rec, false, false, true, true, 2) << PipView::recording << "RAB";
        QTest::newRow("recording over a take") << inputs(rec, false, true, true, true, 1) << PipView::recording << "RAB";
        QTest::newRow("take, lesson playing") << inputs(ready, false, true, true, true, 1) << PipView::playback << "";
        QTest::newRow("take, lesson paused") << inputs(ready, false, true, true, false, 1) << PipView::playback << "RD";
        QTest::newRow("take, camera failed")
            << inputs(CameraStatus::error, false, true, false, false, 2) << PipView::playback << "RDS";
        QTest::newRow("take, camera opening")
            << inputs(CameraStatus::initializing, false, true, false, true, 1) << PipView::playback << "";
    }
    void looks() {
        QFETCH(PipInputs, in);
        const PipLook look = tavlo::camera::pipLook(in);
        QTEST(look.view, "view");
        QString buttons;
        if (look.showRecord) buttons += 'R';
        if (look.recordActive) buttons += 'A';
        if (look.showDelete) buttons += 'D';
        if (look.showSwitch) buttons += 'S';
        if (look.showRecBadge) buttons += 'B';
        QTEST(buttons, "buttons");
    }

    void boxFollowsTheRecorder() {
        PipRig r;
        r.openBox(0);
        QCOMPARE(r.pip->view(), PipView::spinner);
        QVERIFY(r.pip->greyscale());
        r.rig.ready();
        QCOMPARE(r.pip->view(), PipView::standby);
        QVERIFY(r.pip->showSwitch());
        // The record button starts a take only when ready: the countdown runs
        // (its ticks are short here, so what it showed is noted as it shows).
        r.rig.setCountdown(QStringLiteral("3"));
        QList<int> numbers;
        bool switchDuringCountdown = false;
        bool activeDuringCountdown = true;
        QObject::connect(r.pip.get(), &CameraPipController::changed, r.pip.get(), [&] {
            if (r.pip->view() != PipView::countdown) return;
            if (numbers.isEmpty() || numbers.last() != r.pip->countdownValue()) numbers << r.pip->countdownValue();
            switchDuringCountdown = switchDuringCountdown || r.pip->showSwitch();
            activeDuringCountdown = activeDuringCountdown && r.pip->recordActive();
        });
        r.pip->record();
        QTRY_COMPARE(r.pip->view(), PipView::recording);
        QCOMPARE(numbers, (QList<int>{3, 2, 1}));
        QVERIFY(!switchDuringCountdown);
        QVERIFY(activeDuringCountdown);
        // Pressed while recording, it ends the take.
        r.pip->record();
        QTRY_COMPARE(r.rig.capture.log.stops, 1);
        QTRY_COMPARE(r.rig.recorder->status(), CameraStatus::ready);
    }

    void theLiveViewGetsFramesOnlyWhileItShows() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 10000, 5000);
        QVideoSink sink;
        int frames = 0;
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [&] { ++frames; });
        // A new frame each time (a sink takes a frame it holds already as no change).
        auto frame = [] { return QVideoFrame(QVideoFrameFormat(QSize(8, 8), QVideoFrameFormat::Format_RGBX8888)); };
        QVERIFY(frame().isValid());
        r.openBox(0);
        r.pip->setLiveSink(&sink);
        r.rig.ready();
        QCOMPARE(r.pip->view(), PipView::standby);
        FakeController* camera = r.rig.capture.log.last;
        QVERIFY(camera);
        camera->showFrame(frame());
        QCOMPARE(frames, 1);

        // Over the take the live view is hidden: no frame reaches it.
        r.moveLesson(11000);
        QTRY_COMPARE(r.pip->view(), PipView::playback);
        camera->showFrame(frame());
        camera->showFrame(frame());
        QCOMPARE(frames, 1);

        // Back in live mode it gets the camera's last frame (missed while hidden) at once, then each new one.
        r.moveLesson(1000);
        QTRY_COMPARE(r.pip->view(), PipView::standby);
        QCOMPARE(frames, 2);
        camera->showFrame(frame());
        QCOMPARE(frames, 3);

        // Another sink takes its place; the one before gets nothing more.
        QVideoSink other;
        int otherFrames = 0;
        QObject::connect(&other, &QVideoSink::videoFrameChanged, &other, [&] { ++otherFrames; });
        r.pip->setLiveSink(&other);
        camera->showFrame(frame());
        QCOMPARE(frames, 3);
        QCOMPARE(otherFrames, 2); // the last frame at once, then the new one

        // The box goes: the camera stays open and feeds the view no more.
        r.pip.reset();
        camera->showFrame(frame());
        QCOMPARE(otherFrames, 2);
        QCOMPARE(r.rig.capture.log.closes, 0);
    }

    void errorPanelTextAndRetry() {
        PipRig r;
        r.rig.capture.script.openError = QStringLiteral("つながりません");
        r.openBox(0);
        r.pip->retry();
        QTRY_COMPARE(r.pip->view(), PipView::error);
        QCOMPARE(r.pip->errorText(), QStringLiteral("つながりません"));
        r.rig.capture.script.openError.clear();
        r.pip->retry();
        QTRY_COMPARE(r.pip->view(), PipView::standby);
        // Without a message of the recorder's the panel says カメラエラー.
        CameraPipController bare;
        QCOMPARE(bare.errorText(), QStringLiteral("カメラエラー"));
    }

    // --- deleting the take shown --------------------------------------------------------

    void deleteMessage_data() {
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<QString>("seconds");
        QTest::newRow("2,500 ms") << qint64(2500) << "3秒";
        QTest::newRow("2,400 ms") << qint64(2400) << "2秒";
        QTest::newRow("499 ms") << qint64(499) << "0秒";
        QTest::newRow("500 ms") << qint64(500) << "1秒";
    }
    void deleteMessage() {
        QFETCH(qint64, durationMs);
        QFETCH(QString, seconds);
        QCOMPARE(tavlo::camera::deleteTakeMessage(durationMs), QStringLiteral("いま見ている区間の録画クリップ（") + seconds +
                                                                   QStringLiteral("）を削除します。\nもとにもどせません。"));
    }

    void deleteRemovesRowTakeAndThumbnail() {
        PipRig r;
        const qint64 keep = r.addTake(QStringLiteral("a.mp4"), 0, 5000, true);
        const qint64 id = r.addTake(QStringLiteral("b.mp4"), 10000, 2500, true);
        r.openBox(11000);
        QCOMPARE(r.pip->currentTake()->id, id);
        QVERIFY(r.pip->showDelete());
        QVERIFY(r.pip->deleteMessage().contains(QStringLiteral("（3秒）")));
        const QString file = r.pip->currentTake()->filePath;
        r.pip->deleteTake(id);
        // The take player lets go first.
        QCOMPARE(r.alive, 0);
        QVERIFY(!r.pip->takePlayer());
        QVERIFY(!r.pip->currentTake());
        QTRY_COMPARE(r.rig.chunks->forVideo(r.video)->chunks().size(), 1);
        QCOMPARE(r.rig.rows(r.video).first().id, keep);
        QVERIFY(!QFile::exists(file));
        QVERIFY(!QFile::exists(file + QStringLiteral(".jpg")));
        QVERIFY(QFile::exists(r.rig.recordings() + QStringLiteral("/a.mp4.jpg")));
        // The position is over no take now: the live camera, no new take player.
        r.moveLesson(11500);
        QCOMPARE(r.made, 1);
        QVERIFY(r.pip->view() != PipView::playback);
    }

    // --- the take strips ------------------------------------------------------------------

    void stripGeometry_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<qint64>("lesson");
        QTest::addColumn<double>("row");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("width");
        QTest::newRow("share of the row") << qint64(5000) << qint64(1000) << qint64(10000) << 1000.0 << 500.0 << 100.0;
        QTest::newRow("0 ms take gets 8") << qint64(2000) << qint64(0) << qint64(10000) << 1000.0 << 200.0 << 8.0;
        QTest::newRow("longer than the lesson") << qint64(0) << qint64(20000) << qint64(10000) << 600.0 << 0.0 << 600.0;
        QTest::newRow("start past the end") << qint64(12000) << qint64(100) << qint64(10000) << 600.0 << 600.0 << 8.0;
        QTest::newRow("row narrower than 8") << qint64(5000) << qint64(0) << qint64(10000) << 5.0 << 2.5 << 5.0;
        QTest::newRow("no row") << qint64(5000) << qint64(1000) << qint64(10000) << -20.0 << 0.0 << 0.0;
    }
    void stripGeometry() {
        QFETCH(qint64, start);
        QFETCH(qint64, duration);
        QFETCH(qint64, lesson);
        QFETCH(double, row);
        const auto g = tavlo::camera::stripGeometry(start, duration, lesson, row);
        QTEST(g.left, "left");
        QTEST(g.width, "width");
    }

    void stripContent_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<StripContent>("content");
        QTest::newRow("44 with thumbnail") << 44.0 << true << StripContent::thumbnail;
        QTest::newRow("43 with thumbnail") << 43.0 << true << StripContent::icon;
        QTest::newRow("44 before its thumbnail") << 44.0 << false << StripContent::icon;
        QTest::newRow("20") << 20.0 << true << StripContent::icon;
        QTest::newRow("19") << 19.0 << true << StripContent::none;
    }
    void stripContent() {
        QFETCH(double, width);
        QFETCH(bool, thumbnail);
        QTEST(tavlo::camera::stripContent(width, thumbnail), "content");
    }

    void stripRowAndTap() {
        PipRig r;
        r.addTake(QStringLiteral("a.mp4"), 2000, 0);
        r.addTake(QStringLiteral("b.mp4"), 6000, 3000);
        r.openBox(0);
        ChunkStripRow row;
        row.setPlayer(r.lesson);
        row.setRowWidth(1000);
        // No duration known yet: no row.
        row.setTakes(r.rig.chunks->forVideo(r.video));
        QVERIFY(!row.shown());
        row.setDurationMs(10000);
        QVERIFY(row.shown());
        QCOMPARE(row.strips().size(), 2);
        const QVariantMap first = row.strips().at(0).toMap();
        QCOMPARE(first.value("left").toDouble(), 200.0);
        QCOMPARE(first.value("width").toDouble(), 8.0);
        QCOMPARE(row.strips().at(1).toMap().value("width").toDouble(), 300.0);
        // A tap seeks the lesson to the take's start and plays it; the box then plays that take.
        row.tap(1);
        QTRY_VERIFY(r.lesson->isPlaying());
        QTRY_COMPARE(r.lesson->position(), qint64(6000));
        QVERIFY(r.rig.engine->commands.contains(QStringLiteral("seek 6000")));
        QTRY_VERIFY(r.pip->currentTake() && r.pip->currentTake()->filePath.endsWith(QLatin1String("b.mp4")));
        r.take->land();
        QTRY_VERIFY(r.take->isPlaying());
        // A lesson with no takes shows no row.
        ChunkStripRow empty;
        empty.setTakes(r.rig.chunks->forVideo(r.rig.addVideo(QStringLiteral("other"))));
        empty.setDurationMs(10000);
        empty.setRowWidth(1000);
        QTRY_VERIFY(!empty.shown());
        QVERIFY(empty.strips().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCameraPip)
#include "tst_camera_pip.moc"
