// The engine's thread and argument checks, with a sound device that records
// what it is given into a buffer at real-time pace; and the exported C
// interface of libaudio_engine.so with the system's real default output.

#include "audio_engine.h"
#include "engine.h"
#include "sounds.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

using namespace audio_engine;
using namespace std::chrono_literals;

namespace {

// What a recording device was given, shared with the test.
struct Recording {
    // Guards all the fields below: the device fills them on the engine's thread while the test
    // reads them, so the test goes through the locking methods.
    std::mutex mutex;
    // One float per frame, in the order written, so an index divided by the rate is a time in
    // seconds.
    std::vector<float> samples;
    int suspends = 0;
    int resumes = 0;
    // Counts the failing write too, but not a call turned away because of stop.
    int writes = 0;

    std::size_t size() {
        std::lock_guard lock(mutex);
        return samples.size();
    }
    // Returns a snapshot, so the test can go through it without holding up the device.
    std::vector<float> copy() {
        std::lock_guard lock(mutex);
        return samples;
    }
    int suspendCount() {
        std::lock_guard lock(mutex);
        return suspends;
    }
    int resumeCount() {
        std::lock_guard lock(mutex);
        return resumes;
    }
};

struct DeviceSetup {
    std::uint32_t rate = 44100;
    // 441 frames at 44100 Hz make a period of 10 ms.
    std::size_t period = 441;
    std::string openError;    // non-empty: open() fails with it
    // Writes count from 0, so 3 lets three periods through and fails the fourth. The count never
    // equals -1, which means no failure.
    int failAfterWrites = -1; // >= 0: that write fails
};

// A stand-in for the sound card: keeps the samples and takes them at the
// pace a card would play them.
class RecordingDevice final : public OutputDevice {
public:
    // The recording is held jointly with the test, so the samples stay readable after the engine
    // has destroyed the device.
    RecordingDevice(DeviceSetup setup, std::shared_ptr<Recording> recording)
        : setup_(std::move(setup)), recording_(std::move(recording)) {}
    bool open(std::string& error) override {
        error = setup_.openError;
        return error.empty();
    }
    std::uint32_t sampleRate() const override { return setup_.rate; }
    std::size_t periodFrames() const override { return setup_.period; }
    // False has two meanings: with stop set, error is left untouched, while a failure fills it in.
    bool write(const float* samples, std::size_t frames, const std::atomic<bool>& stop, std::string& error) override {
        if (stop) return false;
        {
            std::lock_guard lock(recording_->mutex);
            // Compares the count before this write, then raises it. The failing write stores no
            // samples.
            if (recording_->writes++ == setup_.failAfterWrites) {
                error = "the card went away";
                return false;
            }
            recording_->samples.insert(recording_->samples.end(), samples, samples + frames);
        }
        // Sleeps after the lock is released, so the test can read in the meantime. 441 frames at
        // 44100 Hz take 10 ms.
        std::this_thread::sleep_for(std::chrono::duration<double>(double(frames) / setup_.rate));
        return true;
    }
    void suspend() override {
        std::lock_guard lock(recording_->mutex);
        ++recording_->suspends;
    }
    void resume() override {
        std::lock_guard lock(recording_->mutex);
        ++recording_->resumes;
    }
    void close() override {}

private:
    // A copy made when the device is created; changing the rig's setup later reaches only devices
    // made after that.
    DeviceSetup setup_;
    std::shared_ptr<Recording> recording_;
};

// Bundles an engine with the recording its devices fill. The engine is declared last and so
// destroyed first, while the recording and setup that its factory uses still exist. The factory
// holds this, so a Rig must stay where it was built.
struct Rig {
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    DeviceSetup setup;
    std::unique_ptr<Engine> engine;

    explicit Rig(DeviceSetup s = {}) : setup(std::move(s)) {
        // Reads setup each time the engine asks for a device, and gives each device the same
        // recording.
        engine = std::make_unique<Engine>([this] { return std::make_unique<RecordingDevice>(setup, recording); });
    }
};

// Adds to what the buffer already holds, so overlapping sounds mix, and cuts off a sound that runs
// past the end.
void addSound(std::vector<float>& buffer, std::span<const float> sound, std::size_t start, float gain) {
    for (std::size_t i = 0; i < sound.size() && start + i < buffer.size(); ++i)
        buffer[start + i] += gain * sound[i];
}

// Turns a null error into an empty string, so that tests can compare or check it without a null
// case.
QString lastErrorOf(const Engine& engine) {
    const char* text = engine.lastError();
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

// The tests with a recording device build their own Rig. The C interface takes no engine handle,
// so its test works on state shared by the whole process and expects to find it unused.
class TestAudioEngine : public QObject {
    Q_OBJECT

private slots:
    void playsBeatAndClicksThroughDevice();
    void refusesArgumentsOutOfRange_data();
    void refusesArgumentsOutOfRange();
    void callsNeedInit();
    void initFailsWhenNoDeviceOpens();
    void lostDeviceIsReported();
    void cInterfaceOpensDefaultOutputOrFailsCleanly();
    void exportsOnlyTheCInterface();
};

// Plays through the recording device, mixes the expected signal separately from the sound bank,
// and compares the two sample by sample.
void TestAudioEngine::playsBeatAndClicksThroughDevice() {
    Rig rig;
    Engine& engine = *rig.engine;
    QCOMPARE(engine.init(), AUDIO_ENGINE_OK);
    QCOMPARE(engine.init(), AUDIO_ENGINE_OK); // again: nothing changes
    QCOMPARE(engine.sampleRate(), 44100u);
    std::this_thread::sleep_for(100ms);
    // Nothing may be recorded while idle: the comparison below takes index 0 as the first sample
    // of the first click.
    QCOMPARE(rig.recording->size(), std::size_t(0)); // idle until there is something to play

    QCOMPARE(engine.startMetronome(240, 1, 0.9f), AUDIO_ENGINE_OK); // 11025 samples per beat
    // Waits for 92610 frames, or 2.1 s, which covers the 88200 frames compared below with some to
    // spare.
    QTRY_VERIFY_WITH_TIMEOUT(rig.recording->size() >= 44100 * 21 / 10, 10000);
    QCOMPARE(engine.stopMetronome(), AUDIO_ENGINE_OK);
    // After a second of silence the device is let go.
    QTRY_COMPARE_WITH_TIMEOUT(rig.recording->suspendCount(), 1, 10000);

    // Taken once the device is suspended, so the recording no longer grows and its size marks
    // where the next sound will start.
    const std::vector<float> played = rig.recording->copy();
    // Built for the device's rate, as the samples and length of a sound have to match those
    // played.
    const SoundBank bank(44100);
    // The first two seconds: the clicks from the first sample on, 11025 apart.
    std::vector<float> expected(2 * 44100, 0.0f);
    // Starts at 0, 11025 and so on up to 77175, which makes eight clicks in the two seconds.
    for (std::size_t start = 0; start < expected.size(); start += 11025)
        addSound(expected, bank.sound(1), start, 0.9f);
    // The small tolerance allows for rounding in the float mixing.
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::abs(played[i] - expected[i]) > 1e-6f) QFAIL(qPrintable(QString("sample %1 differs").arg(i)));
    // The end: nothing but silence after the last click rang out.
    const std::size_t tail = 44100 * 9 / 10;
    // Checks the last 39690 frames, or 0.9 s. That is a little less than the second of silence, so
    // the end of the last click stays outside.
    for (std::size_t i = played.size() - tail; i < played.size(); ++i)
        QCOMPARE(played[i], 0.0f);

    // A single click wakes the device again.
    const std::size_t before = played.size();
    // With the device suspended, nothing is written between the snapshot and this call, so the
    // click starts exactly at index before.
    QCOMPARE(engine.playOneShot(3, 1.0f), AUDIO_ENGINE_OK);
    QTRY_VERIFY_WITH_TIMEOUT(rig.recording->size() >= before + 44100, 10000);
    // Waking from the idle state after init counts as a resume as well, so there are two resumes
    // to one suspend.
    QCOMPARE(rig.recording->resumeCount(), 2);
    const std::vector<float> after = rig.recording->copy();
    // One sound at full volume over silence needs no mixing, so the samples must be exactly equal.
    for (std::size_t i = 0; i < bank.sound(3).size(); ++i)
        QCOMPARE(after[before + i], bank.sound(3)[i]);

    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_OK);
    QVERIFY(!engine.initialized());
    QCOMPARE(engine.playOneShot(0, 1.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    // And it can be started again.
    QCOMPARE(engine.init(), AUDIO_ENGINE_OK);
    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_OK);
}

// The rows pin the accepted ranges, ends included: 1 to 1000 bpm, sounds 0 to 4 and volume 0 to 1.
// Columns that a call does not use hold fillers.
void TestAudioEngine::refusesArgumentsOutOfRange_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<quint32>("bpm");
    QTest::addColumn<int>("sound");
    QTest::addColumn<float>("volume");
    QTest::addColumn<int>("result");
    const int ok = AUDIO_ENGINE_OK;
    const int bad = AUDIO_ENGINE_ERROR_INVALID_ARGUMENT;
    // NaN compares false with every number, so a check that only asks whether the volume is below
    // 0 or above 1 would let it through.
    const float nan = std::nanf("");
    QTest::newRow("start, 0 bpm") << "start" << 0u << 0 << 1.0f << bad;
    QTest::newRow("start, 1001 bpm") << "start" << 1001u << 0 << 1.0f << bad;
    QTest::newRow("start, sound 5") << "start" << 120u << 5 << 1.0f << bad;
    QTest::newRow("start, volume 1.5") << "start" << 120u << 0 << 1.5f << bad;
    QTest::newRow("start, volume -0.1") << "start" << 120u << 0 << -0.1f << bad;
    QTest::newRow("start, volume NaN") << "start" << 120u << 0 << nan << bad;
    QTest::newRow("start, 1 bpm, sound 4, volume 0") << "start" << 1u << 4 << 0.0f << ok;
    QTest::newRow("set bpm 0") << "bpm" << 0u << 0 << 0.0f << bad;
    QTest::newRow("set bpm 1000") << "bpm" << 1000u << 0 << 0.0f << ok;
    QTest::newRow("set sound 255") << "sound" << 0u << 255 << 0.0f << bad;
    QTest::newRow("set sound 4") << "sound" << 0u << 4 << 0.0f << ok;
    QTest::newRow("set volume 2") << "volume" << 0u << 0 << 2.0f << bad;
    QTest::newRow("set volume 1") << "volume" << 0u << 0 << 1.0f << ok;
    QTest::newRow("one-shot, sound 7") << "oneshot" << 0u << 7 << 1.0f << bad;
    QTest::newRow("one-shot, volume NaN") << "oneshot" << 0u << 0 << nan << bad;
}

void TestAudioEngine::refusesArgumentsOutOfRange() {
    QFETCH(QString, call);
    QFETCH(quint32, bpm);
    QFETCH(int, sound);
    QFETCH(float, volume);
    QFETCH(int, result);
    Rig rig;
    Engine& engine = *rig.engine;
    QCOMPARE(engine.init(), AUDIO_ENGINE_OK);
    QCOMPARE(engine.lastError(), nullptr);
    // The interface takes 8 bits, so a row can go up to 255; 256 would wrap to 0 and name a valid
    // sound.
    const auto id = static_cast<std::uint8_t>(sound);
    std::int32_t rc = -1;
    // The call column picks exactly one of these. The setters run with no metronome started, and
    // valid values are accepted then too.
    if (call == "start") rc = engine.startMetronome(bpm, id, volume);
    if (call == "bpm") rc = engine.setMetronomeBpm(bpm);
    if (call == "sound") rc = engine.setMetronomeSound(id);
    if (call == "volume") rc = engine.setMetronomeVolume(volume);
    if (call == "oneshot") rc = engine.playOneShot(id, volume);
    QCOMPARE(rc, result);
    // An error text must be there exactly when the call was refused.
    QCOMPARE(lastErrorOf(engine).isEmpty(), result == AUDIO_ENGINE_OK);
    if (result != AUDIO_ENGINE_OK) {
        // A refused call changes nothing: the engine stays idle.
        std::this_thread::sleep_for(100ms);
        // At 10 ms a period, a running engine would have written several periods by now.
        QCOMPARE(rig.recording->size(), std::size_t(0));
    }
    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_OK);
}

void TestAudioEngine::callsNeedInit() {
    Rig rig;
    Engine& engine = *rig.engine;
    // The error is null until a call fails; the refused start below sets it.
    QCOMPARE(engine.lastError(), nullptr);
    QCOMPARE(engine.startMetronome(120, 0, 1.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QVERIFY(!lastErrorOf(engine).isEmpty());
    QCOMPARE(engine.stopMetronome(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QCOMPARE(engine.setMetronomeBpm(120), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QCOMPARE(engine.setMetronomeSound(1), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QCOMPARE(engine.setMetronomeVolume(1.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QCOMPARE(engine.playOneShot(1, 1.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    // Without an open device there is no rate to report, hence 0.
    QCOMPARE(engine.sampleRate(), 0u);
}

void TestAudioEngine::initFailsWhenNoDeviceOpens() {
    DeviceSetup setup;
    setup.openError = "no sound card here";
    Rig rig(setup);
    Engine& engine = *rig.engine;
    // The device's own text comes through unchanged. The engine stays uninitialized, so there is
    // nothing to shut down and shutdown() is refused as well.
    QCOMPARE(engine.init(), AUDIO_ENGINE_ERROR_NO_DEVICE);
    QCOMPARE(lastErrorOf(engine), QString("no sound card here"));
    QVERIFY(!engine.initialized());
    QCOMPARE(engine.startMetronome(120, 0, 1.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
}

void TestAudioEngine::lostDeviceIsReported() {
    DeviceSetup setup;
    // Three periods, about 30 ms, are played before the fourth write fails.
    setup.failAfterWrites = 3;
    Rig rig(setup);
    Engine& engine = *rig.engine;
    QCOMPARE(engine.init(), AUDIO_ENGINE_OK);
    QCOMPARE(engine.startMetronome(120, 0, 1.0f), AUDIO_ENGINE_OK);
    // The write fails on the engine's thread, possibly after startMetronome() has returned, so a
    // later call has to report it. The macro repeats stopMetronome() until it does. An earlier OK
    // does no harm, as the silence played after a stop still brings the fourth write.
    QTRY_COMPARE_WITH_TIMEOUT(engine.stopMetronome(), AUDIO_ENGINE_ERROR_DEVICE_LOST, 5000);
    QCOMPARE(lastErrorOf(engine), QString("the card went away"));
    // A lost device leaves the engine initialized, so it still has to be shut down before a new
    // init().
    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_OK);
    // Takes effect at the next init(), when the factory reads setup again for the new device.
    rig.setup.failAfterWrites = -1;
    QCOMPARE(engine.init(), AUDIO_ENGINE_OK); // a new device, a new start
    QCOMPARE(engine.playOneShot(0, 1.0f), AUDIO_ENGINE_OK);
    QCOMPARE(engine.shutdown(), AUDIO_ENGINE_OK);
}

void TestAudioEngine::cInterfaceOpensDefaultOutputOrFailsCleanly() {
    // Without a sound device (as on CI) init fails and says why; where the
    // default output opens, the engine runs and shuts down.
    QCOMPARE(audio_engine_last_error(), nullptr);
    // The refused call sets the error text, which was null just before.
    QCOMPARE(audio_engine_play_oneshot(0, 0.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
    QVERIFY(audio_engine_last_error() != nullptr);

    const std::int32_t rc = audio_engine_init();
    if (rc != AUDIO_ENGINE_OK) {
        QCOMPARE(rc, AUDIO_ENGINE_ERROR_NO_DEVICE);
        const QString error = QString::fromUtf8(audio_engine_last_error());
        // The text after either prefix depends on the system, so only the beginning is compared.
        QVERIFY2(error.startsWith("cannot open the sound output \"default\": ") ||
                     error.startsWith("the sound output refused 16-bit stereo: "),
                 qPrintable(error));
        QCOMPARE(audio_engine_start_metronome(120, 0, 0.0f), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
        QCOMPARE(audio_engine_shutdown(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
        qInfo("no sound output here: %s", qPrintable(error));
        // Returning here counts as a pass, not a skip: failing with a clear reason is an accepted
        // outcome.
        return;
    }
    // Silent, so that a run on a desktop makes no noise.
    QCOMPARE(audio_engine_start_metronome(120, 0, 0.0f), AUDIO_ENGINE_OK);
    QCOMPARE(audio_engine_set_metronome_bpm(200), AUDIO_ENGINE_OK);
    QCOMPARE(audio_engine_set_metronome_sound(3), AUDIO_ENGINE_OK);
    QCOMPARE(audio_engine_set_metronome_volume(0.0f), AUDIO_ENGINE_OK);
    QCOMPARE(audio_engine_play_oneshot(1, 0.0f), AUDIO_ENGINE_OK);
    // Gives the engine's thread time to play on the real device. At 200 bpm a beat lasts 60 / 200
    // = 0.3 s, so the wait spans about one.
    QTest::qWait(300);
    QCOMPARE(audio_engine_stop_metronome(), AUDIO_ENGINE_OK);
    // Arguments are still checked with the metronome stopped. After shutdown, the missing init is
    // reported instead.
    QCOMPARE(audio_engine_set_metronome_sound(9), AUDIO_ENGINE_ERROR_INVALID_ARGUMENT);
    QCOMPARE(audio_engine_shutdown(), AUDIO_ENGINE_OK);
    QCOMPARE(audio_engine_stop_metronome(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
}

// Compares the library's dynamic symbols with the full list of C functions, so both a missing
// function and a C++ symbol that slips out make it fail. A new C function has to be added to the
// list.
void TestAudioEngine::exportsOnlyTheCInterface() {
    const QString nm = QStandardPaths::findExecutable("nm");
    if (nm.isEmpty()) QSKIP("nm is not installed");
    // The library is expected in the same folder as the test program.
    const QString library = QCoreApplication::applicationDirPath() + "/libaudio_engine.so";
    QVERIFY(QFileInfo::exists(library));
    QProcess process;
    // Reads the dynamic table, leaves out symbols the library merely imports, and prints bare
    // names, one to a line.
    process.start(nm, {"-D", "--defined-only", "--format=just-symbols", library});
    // Also false when nm could not be started.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    QStringList symbols = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Puts the names in plain string order, which is how the expected list is written.
    symbols.sort();
    const QStringList expected{"audio_engine_init",
                               "audio_engine_last_error",
                               "audio_engine_play_oneshot",
                               "audio_engine_set_metronome_bpm",
                               "audio_engine_set_metronome_sound",
                               "audio_engine_set_metronome_volume",
                               "audio_engine_shutdown",
                               "audio_engine_start_metronome",
                               "audio_engine_stop_metronome"};
    QCOMPARE(symbols, expected);
}

QTEST_GUILESS_MAIN(TestAudioEngine)
#include "tst_audio_engine.moc"
