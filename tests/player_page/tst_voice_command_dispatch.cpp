// The 23 spoken commands against a recording player and camera: each makes
// exactly the calls of its row, reading the player's values as given.

#include "features/player/page/voice_command_dispatcher.h"

#include <QTest>

using namespace tavlo::player;
using tavlo::voice::VoiceCommand;

namespace {

// Stands in for the player behind a dispatcher call. Each override changes no state and only
// appends one line of text, its name plus any argument, so a test can compare everything the
// dispatcher asked for with a plain string list. Playing state and speed are not read from this
// object; they go to dispatchVoiceCommand as a separate value, and a recorded togglePlay does not
// alter them.
class RecordingPlayer : public PlayerCommandTarget {
public:
    // In call order, which lets a row require the seek before the toggle.
    QStringList calls;
    void togglePlay() override { calls << "togglePlay"; }
    void seekTo(qint64 ms) override { calls << QStringLiteral("seekTo %1").arg(ms); }
    void seekRelative(qint64 ms) override { calls << QStringLiteral("seekRelative %1").arg(ms); }
    // arg() prints a double with six significant digits, so 2.0 is recorded as "2", and a result
    // such as 0.3 - 0.1 = 0.19999999999999998 as "0.2". Expected strings in the table must use
    // this short form.
    void setSpeed(double s) override { calls << QStringLiteral("setSpeed %1").arg(s); }
    void markAbStart() override { calls << "markAbStart"; }
    void markAbEnd() override { calls << "markAbEnd"; }
    void clearAb() override { calls << "clearAb"; }
    void next() override { calls << "next"; }
    void previous() override { calls << "previous"; }
    void toggleMirror() override { calls << "toggleMirror"; }
    // Recorded by name, not number, so a row reads "setLoopMode one".
    void setLoopMode(LoopMode m) override { calls << "setLoopMode " + loopModeName(m); }
};

// The recorder side, with its own list, so a call that reaches the wrong target shows up in the
// comparison. It is passed by pointer because the dispatcher also accepts having no recorder.
class RecordingCamera : public CameraCommandTarget {
public:
    QStringList calls;
    void startRecording() override { calls << "startRecording"; }
    void stopRecording() override { calls << "stopRecording"; }
};

} // namespace

class TestVoiceCommandDispatch : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before command() and pairs the two by name. The column names must match
    // the QFETCH names there.
    void command_data() {
        QTest::addColumn<VoiceCommand>("command");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("cameraShown");
        QTest::addColumn<QStringList>("playerCalls");
        QTest::addColumn<QStringList>("cameraCalls");
        QTest::addColumn<bool>("opensCamera");
        using L = QStringList;
        // Values are streamed in column order, and Qt Test checks their types only at run time, so
        // a new column needs its place both here and in the addColumn list.
        auto row = [](const char* name, VoiceCommand c, bool playing, double speed, bool cam, L p, L k, bool opens) {
            QTest::newRow(name) << c << playing << speed << cam << p << k << opens;
        };
        row("0 play, paused", VoiceCommand::play, false, 1.0, false, {"togglePlay"}, {}, false);
        // The target has only a toggle, so play must make no call when already playing, or it
        // would pause.
        row("0 play, playing: nothing", VoiceCommand::play, true, 1.0, false, {}, {}, false);
        row("1 stop, playing", VoiceCommand::stop, true, 1.0, false, {"togglePlay"}, {}, false);
        row("1 stop, paused: nothing", VoiceCommand::stop, false, 1.0, false, {}, {}, false);
        // The rewind comes first, then the toggle, which is needed only because the player is
        // paused.
        row("2 again, paused", VoiceCommand::again, false, 1.0, false, {"seekTo 0", "togglePlay"}, {}, false);
        row("2 again, playing", VoiceCommand::again, true, 1.0, false, {"seekTo 0"}, {}, false);
        row("3 faster", VoiceCommand::faster, true, 1.0, false, {"setSpeed 1.1"}, {}, false);
        // At the limit the speed is still sent, not skipped: 2.0 + 0.1 is held at 2.
        row("3 faster at 2.0 stays", VoiceCommand::faster, true, 2.0, false, {"setSpeed 2"}, {}, false);
        row("3 faster at 1.95 clamps", VoiceCommand::faster, true, 1.95, false, {"setSpeed 2"}, {}, false);
        row("4 slower", VoiceCommand::slower, true, 1.0, false, {"setSpeed 0.9"}, {}, false);
        row("4 slower at 0.2 stays", VoiceCommand::slower, true, 0.2, false, {"setSpeed 0.2"}, {}, false);
        // One step of 0.1 lands exactly on the lower limit.
        row("4 slower from 0.3", VoiceCommand::slower, true, 0.3, false, {"setSpeed 0.2"}, {}, false);
        row("5 fromHere", VoiceCommand::fromHere, true, 1.0, false, {"markAbStart"}, {}, false);
        row("6 toHere", VoiceCommand::toHere, true, 1.0, false, {"markAbEnd"}, {}, false);
        row("7 clearAb", VoiceCommand::clearAb, true, 1.0, false, {"clearAb"}, {}, false);
        row("8 next", VoiceCommand::next, true, 1.0, false, {"next"}, {}, false);
        row("9 previous", VoiceCommand::previous, true, 1.0, false, {"previous"}, {}, false);
        row("10 restart, paused", VoiceCommand::restart, false, 1.0, false, {"seekTo 0", "togglePlay"}, {}, false);
        row("10 restart, playing", VoiceCommand::restart, true, 1.0, false, {"seekTo 0"}, {}, false);
        row("11 mirror", VoiceCommand::mirror, false, 1.0, false, {"toggleMirror"}, {}, false);
        row("12 speedReset", VoiceCommand::speedReset, true, 1.7, false, {"setSpeed 1"}, {}, false);
        // The seconds in the command become signed milliseconds: 10 back is -10000.
        row("13 seekBack10", VoiceCommand::seekBack10, true, 1.0, false, {"seekRelative -10000"}, {}, false);
        row("14 seekBack20", VoiceCommand::seekBack20, true, 1.0, false, {"seekRelative -20000"}, {}, false);
        row("15 seekBack30", VoiceCommand::seekBack30, true, 1.0, false, {"seekRelative -30000"}, {}, false);
        row("16 seekForward10", VoiceCommand::seekForward10, true, 1.0, false, {"seekRelative 10000"}, {}, false);
        row("17 loopNone", VoiceCommand::loopNone, true, 1.0, false, {"setLoopMode none"}, {}, false);
        row("18 loopOne", VoiceCommand::loopOne, true, 1.0, false, {"setLoopMode one"}, {}, false);
        row("19 loopAll", VoiceCommand::loopAll, true, 1.0, false, {"setLoopMode all"}, {}, false);
        row("20 cameraOpen, closed", VoiceCommand::cameraOpen, true, 1.0, false, {}, {}, true);
        row("20 cameraOpen, open: nothing", VoiceCommand::cameraOpen, true, 1.0, true, {}, {}, false);
        // With the box closed, starting both opens it and records; when it is already open, only
        // the recording call remains.
        row("21 cameraStart, closed", VoiceCommand::cameraStart, true, 1.0, false, {}, {"startRecording"}, true);
        row("21 cameraStart, open", VoiceCommand::cameraStart, true, 1.0, true, {}, {"startRecording"}, false);
        row("22 cameraStop", VoiceCommand::cameraStop, true, 1.0, true, {}, {"stopRecording"}, false);
    }
    void command() {
        QFETCH(VoiceCommand, command);
        QFETCH(bool, playing);
        QFETCH(double, speed);
        QFETCH(bool, cameraShown);
        QFETCH(QStringList, playerCalls);
        QFETCH(QStringList, cameraCalls);
        QFETCH(bool, opensCamera);
        RecordingPlayer player;
        RecordingCamera camera;
        int opened = 0;
        // The results are compared right after this returns, so the dispatcher has to make its
        // calls synchronously.
        dispatchVoiceCommand(command, {.isPlaying = playing, .speed = speed, .cameraShown = cameraShown}, player, &camera,
                             [&] { ++opened; });
        // List equality covers order and count, and an empty expected list means no call at all.
        QCOMPARE(player.calls, playerCalls);
        QCOMPARE(camera.calls, cameraCalls);
        QCOMPARE(opened, opensCamera ? 1 : 0);
    }

    // Every command of the vocabulary does something on a paused player with
    // the camera closed, except stop (guards a command left without an effect).
    void everyCommandCovered() {
        // A set, so a command listed twice in the vocabulary counts once and the size check below
        // would fall short.
        QSet<int> seen;
        for (VoiceCommand c : tavlo::voice::allVoiceCommands) {
            RecordingPlayer player;
            RecordingCamera camera;
            int opened = 0;
            dispatchVoiceCommand(c, {.isPlaying = false, .speed = 1.0, .cameraShown = false}, player, &camera,
                                 [&] { ++opened; });
            if (!player.calls.isEmpty() || !camera.calls.isEmpty() || opened > 0) seen.insert(int(c));
        }
        QCOMPARE(seen.size(), tavlo::voice::voiceCommandCount - 1); // stop while paused does nothing
        // The size alone would also fit if stop acted and some other command did not.
        QVERIFY(!seen.contains(int(VoiceCommand::stop)));
    }

    // The camera commands without a recorder still open the box.
    void cameraWithoutRecorder() {
        RecordingPlayer player;
        int opened = 0;
        // The null recorder must be skipped without losing the opening. Only cameraStart opens the
        // box, so the two calls together give a count of 1.
        dispatchVoiceCommand(VoiceCommand::cameraStart, {}, player, nullptr, [&] { ++opened; });
        dispatchVoiceCommand(VoiceCommand::cameraStop, {}, player, nullptr, [&] { ++opened; });
        QCOMPARE(opened, 1);
        QVERIFY(player.calls.isEmpty());
    }
};

// Needs no display, as the dispatcher is tested without any window.
QTEST_GUILESS_MAIN(TestVoiceCommandDispatch)
#include "tst_voice_command_dispatch.moc"
