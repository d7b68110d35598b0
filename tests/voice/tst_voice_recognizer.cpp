// The recogniser over a real settings table and a scripted keyword backend:
// start-up from the stored settings, the wake-word rule, the arming length,
// switching on and off, capture restarts, device choice and the device list.

#include "recognizer_rig.h"

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "features/voice/voice_recognizer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace tavlo;
using namespace tavlo::voice;
using tavlo::voice::test::FakeKwsBackend;

// Feeds stored settings, keyword ids, levels and stream errors into a recogniser and compares its
// state, its signals and the exact list of backend calls. Each test builds its own rig, scripts
// the backend and then starts it, because start-up already uses those answers. Two kinds of time
// are in play: arming and session length follow rig.now, which the test sets, while restarts run
// on real timers and are measured from the backend's start times. The declaration lets optional
// strings be used as columns of the data tables.
Q_DECLARE_METATYPE(std::optional<QString>)

using tavlo::voice::test::Rig;
using tavlo::voice::test::startOfTest;
using tavlo::voice::test::StoredSettings;

namespace {

// Each entry of the spy is the argument list of one signal, with the command wrapped in a
// QVariant. The names keep the order of sending, so one comparison checks order, number and
// content.
QStringList commandNames(const QSignalSpy& spy) {
    QStringList names;
    for (const auto& args : spy)
        names << voiceCommandName(args.at(0).value<RecognizedCommand>().command());
    return names;
}

} // namespace

// The class is defined in a source file, so the moc output has to be included at the end of that
// same file, or its slots and meta-object would be missing at link time.
class TestVoiceRecognizer : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void initializeAppliesStoredSettings_data();
    void initializeAppliesStoredSettings();
    void initializeBackendOutcomes_data();
    void initializeBackendOutcomes();
    void voiceEnabledMissingLoadsNothingUntilSwitchedOn();
    void wakeRule_data();
    void wakeRule();
    void withoutWakeEveryCommandPassesAndClearsArming();
    void ignoredResultsChangeNothing_data();
    void ignoredResultsChangeNothing();
    void armingLength_data();
    void armingLength();
    void switchingOffStopsListening();
    void switchingOnAgainRetriesFailedInitialisation();
    void failedCaptureIsRetriedEvery500msUntilSwitchedOff();
    void failedCaptureRecoversWhenStartSucceeds();
    void selectDevice_data();
    void selectDevice();
    void levelHandlerUpdatesLevel();
    void levelHasASignalOfItsOwn();
    void quickSwitchOnsLoadOnce();
    void pendingRestartLeavesRunningCaptureAlone();
    void captureStreamErrorRestartsListening();
    void captureThatKeepsEndingIsRestartedWithGrowingPauses();
    void loadDevices();
    void updateWakeWordReplacesBothFields();
    void disposeSilencesEverything();
};

void TestVoiceRecognizer::initialState() {
    Rig rig;
    const VoiceState& s = rig.state();
    QCOMPARE(s.available(), false);
    QCOMPARE(s.listening(), false);
    QCOMPARE(s.enabled(), false);
    QCOMPARE(s.wakeWord(), QStringLiteral("タブロ"));
    QCOMPARE(s.requireWake(), true);
    QCOMPARE(s.lastError(), std::nullopt);
    QCOMPARE(s.modelStatus(), ModelStatus::notNeeded);
    // -2.0 is the level shown when nothing is heard. The recogniser returns to it whenever a
    // capture ends.
    QCOMPARE(s.soundLevel(), -2.0);
    QCOMPARE(s.receivingAudio(), false);
    QCOMPARE(s.lastRawText(), std::nullopt);
    QVERIFY(!s.lastMatchedCommand());
    QVERIFY(s.inputDevices().isEmpty());
    QCOMPARE(s.selectedDeviceId(), std::nullopt);
    QCOMPARE(rig.recognizer->getInitLog(), QStringLiteral("(initialize 未実行)"));
    // Building the recogniser must not touch the backend; loading and capture wait for
    // initialize().
    QVERIFY(rig.backend->calls.isEmpty());
}

void TestVoiceRecognizer::initializeAppliesStoredSettings_data() {
    QTest::addColumn<StoredSettings>("settings");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("requireWake");
    QTest::addColumn<std::optional<QString>>("device");
    // The flags are a sum: 1 for communications mode, 2 for aec3. A missing communications setting
    // counts as on and a missing aec3 setting as off, so a fresh database gives 1, both on give 3,
    // and communications off with aec3 on gives 2.
    QTest::addColumn<QStringList>("backendCalls");

    const QString en = QStringLiteral("voice_enabled");
    const QString wake = QStringLiteral("voice_wake_required");
    const QString dev = QStringLiteral("voice_device_id");
    const QString comm = QStringLiteral("voice_communications_mode");
    const QString aec = QStringLiteral("voice_aec3_enabled");
    const std::optional<QString> none;
    const auto s = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };

    QTest::newRow("fresh database: off, wake required, communications mode")
        << StoredSettings{} << false << true << none << QStringList{"setCaptureFlags:1"};
    // The order matters: flags and device are handed over before the engine is loaded and the
    // capture opened, so the first session already runs with them.
    QTest::newRow("on: flags, device, then the backend")
        << StoredSettings{{en, s("true")}, {dev, s("mic-2")}, {aec, s("true")}} << true << true << s("mic-2")
        << QStringList{"setCaptureFlags:3", "setDevice:mic-2", "initialize", "startListening"};
    // An empty id means no choice was made. It becomes none in the state, and the backend gets no
    // setDevice call at all.
    QTest::newRow("empty device id is none") << StoredSettings{{en, s("true")}, {dev, s("")}} << true << true << none
                                             << QStringList{"setCaptureFlags:1", "initialize", "startListening"};
    QTest::newRow("communications mode off, aec3 on")
        << StoredSettings{{comm, s("false")}, {aec, s("true")}} << false << true << none << QStringList{"setCaptureFlags:2"};
    // Any text other than "true" switches the mode off once a value is stored; only a missing
    // value falls back to on.
    QTest::newRow("communications mode not 'true'")
        << StoredSettings{{comm, s("yes")}} << false << true << none << QStringList{"setCaptureFlags:0"};
    QTest::newRow("wake not required") << StoredSettings{{wake, s("false")}} << false << false << none
                                       << QStringList{"setCaptureFlags:1"};
    QTest::newRow("wake required missing is on")
        << StoredSettings{{wake, none}} << false << true << none << QStringList{"setCaptureFlags:1"};
    // The comparison is case-sensitive, so "TRUE" leaves voice off and the engine unloaded.
    QTest::newRow("enabled only for exactly 'true'")
        << StoredSettings{{en, s("TRUE")}} << false << true << none << QStringList{"setCaptureFlags:1"};
    QTest::newRow("device kept while off") << StoredSettings{{dev, s("hw:1,0")}} << false << true << s("hw:1,0")
                                           << QStringList{"setCaptureFlags:1", "setDevice:hw:1,0"};
}

void TestVoiceRecognizer::initializeAppliesStoredSettings() {
    QFETCH(StoredSettings, settings);
    QFETCH(bool, enabled);
    QFETCH(bool, requireWake);
    QFETCH(std::optional<QString>, device);
    QFETCH(QStringList, backendCalls);

    Rig rig;
    // Sets another wake word and the opposite of the expected rule beforehand. The checks below
    // can then pass only if start-up really writes both fields, not because the defaults happen to
    // match.
    rig.recognizer->updateWakeWord(QStringLiteral("ほかの"), !requireWake);
    rig.start(settings);

    // Compares the whole list, so an extra call, such as loading the engine while voice is off,
    // fails as well as a missing or misplaced one.
    QCOMPARE(rig.backend->calls, backendCalls);
    QCOMPARE(rig.state().enabled(), enabled);
    QCOMPARE(rig.state().requireWake(), requireWake);
    QCOMPARE(rig.state().wakeWord(), QStringLiteral("タブロ")); // the stored wake word is not read here
    QCOMPARE(rig.state().selectedDeviceId(), device);
    QCOMPARE(rig.state().listening(), enabled);
    QCOMPARE(rig.state().available(), enabled);
    QCOMPARE(rig.state().modelStatus(), enabled ? ModelStatus::ready : ModelStatus::notNeeded);
}

// An engine can fail in two ways. Answering false leaves the error empty, while an exception puts
// its text there. In both cases voice stays enabled but unavailable, and no capture is started.
void TestVoiceRecognizer::initializeBackendOutcomes_data() {
    QTest::addColumn<bool>("throws");
    QTest::addColumn<std::optional<QString>>("lastError");
    QTest::newRow("backend answers false") << false << std::optional<QString>();
    QTest::newRow("backend raises") << true << std::optional<QString>(QStringLiteral("engine crashed"));
}

void TestVoiceRecognizer::initializeBackendOutcomes() {
    QFETCH(bool, throws);
    QFETCH(std::optional<QString>, lastError);
    Rig rig;
    rig.backend->initializeResult = false;
    rig.backend->initializeThrows = throws;
    rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});

    QCOMPARE(rig.state().enabled(), true);
    QCOMPARE(rig.state().available(), false);
    QCOMPARE(rig.state().modelStatus(), ModelStatus::notNeeded);
    QCOMPARE(rig.state().listening(), false);
    QCOMPARE(rig.state().lastError(), lastError);
    QVERIFY(!rig.backend->calls.contains(QStringLiteral("startListening")));
    // The log is fetched after a failed load too, since it is the place where the reason can be
    // found. The number counts the loads.
    QCOMPARE(rig.recognizer->getInitLog(), QStringLiteral("fake log 1"));
}

void TestVoiceRecognizer::voiceEnabledMissingLoadsNothingUntilSwitchedOn() {
    Rig rig;
    // A key stored without a value is treated like a missing one: voice is off and the engine is
    // not loaded.
    rig.start({{QStringLiteral("voice_enabled"), std::nullopt}});
    QCOMPARE(rig.state().enabled(), false);
    QCOMPARE(rig.backend->initializeCount, 0);
    QCOMPARE(rig.backend->startCount, 0);

    // Switching on stores the choice, loads the engine and starts the capture, and all three are
    // finished when the future is.
    db::await(rig.recognizer->setEnabled(true));
    QCOMPARE(rig.stored(QStringLiteral("voice_enabled")), QStringLiteral("true"));
    QCOMPARE(rig.backend->initializeCount, 1);
    QCOMPARE(rig.backend->startCount, 1);
    QCOMPARE(rig.state().enabled(), true);
    QCOMPARE(rig.state().available(), true);
    QCOMPARE(rig.state().listening(), true);
}

void TestVoiceRecognizer::wakeRule_data() {
    // Each step is "<ms after the start>:<keyword id>"; the arming is 4 s.
    QTest::addColumn<QStringList>("steps");
    // Id 23 is the wake word and 0 to 22 are commands. Only commands let through are broadcast; a
    // refused one is seen in the raw text alone, with its mark added.
    QTest::addColumn<QStringList>("broadcast");
    QTest::addColumn<QList<int>>("wakeTimesMs");
    QTest::addColumn<QString>("lastRawText");

    QTest::newRow("command without wake is refused")
        << QStringList{"0:5"} << QStringList{} << QList<int>{} << QStringLiteral("fromHere (要ウェイク)");
    QTest::newRow("wake then command") << QStringList{"0:23", "1000:5"} << QStringList{"fromHere"} << QList<int>{0}
                                       << QStringLiteral("fromHere");
    // A command uses the arming up. The one at 200 is refused although the wake at 0 would have
    // held until 4000.
    QTest::newRow("one wake lets one command through") << QStringList{"0:23", "100:5", "200:5"} << QStringList{"fromHere"}
                                                       << QList<int>{0} << QStringLiteral("fromHere (要ウェイク)");
    QTest::newRow("a new wake lets the next one through")
        << QStringList{"0:23", "100:5", "200:23", "300:6"} << QStringList{"fromHere", "toHere"} << QList<int>{0, 200}
        << QStringLiteral("toHere");
    // The end of the arming is exclusive: 3999 ms after the wake still passes, 4000 ms does not.
    QTest::newRow("just inside the arming") << QStringList{"0:23", "3999:0"} << QStringList{"play"} << QList<int>{0}
                                            << QStringLiteral("play");
    QTest::newRow("arming over at 4 s") << QStringList{"0:23", "4000:0"} << QStringList{} << QList<int>{0}
                                        << QStringLiteral("play (要ウェイク)");
    QTest::newRow("5 at 4.01 s is refused") << QStringList{"0:23", "4010:5"} << QStringList{} << QList<int>{0}
                                            << QStringLiteral("fromHere (要ウェイク)");
    // A new wake restarts the full length from its own time. After wakes at 0 and 3000 the arming
    // ends at 7000, so 6999 passes and 7000 is refused.
    QTest::newRow("second wake 3 s later holds until 4 s after it")
        << QStringList{"0:23", "3000:23", "6999:22"} << QStringList{"cameraStop"} << QList<int>{0, 3000}
        << QStringLiteral("cameraStop");
    QTest::newRow("second wake 3 s later, then 7 s") << QStringList{"0:23", "3000:23", "7000:22"} << QStringList{}
                                                     << QList<int>{0, 3000} << QStringLiteral("cameraStop (要ウェイク)");
    // The refused command at 0 neither arms nor blocks anything. The wake at 10 holds until 4010,
    // and the command at 20 passes.
    QTest::newRow("refused command keeps the arming")
        << QStringList{"0:5", "10:23", "20:13"} << QStringList{"seekBack10"} << QList<int>{10} << QStringLiteral("seekBack10");
    QTest::newRow("wake alone") << QStringList{"0:23"} << QStringList{} << QList<int>{0} << QStringLiteral("(wake)");
}

void TestVoiceRecognizer::wakeRule() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, broadcast);
    QFETCH(QList<int>, wakeTimesMs);
    QFETCH(QString, lastRawText);

    Rig rig;
    rig.startListening();
    QSignalSpy commands(rig.recognizer.get(), &VoiceRecognizer::commands);
    QSignalSpy wakes(rig.recognizer.get(), &VoiceRecognizer::wakeEvents);
    for (const QString& step : steps) {
        const auto parts = step.split(QLatin1Char(':'));
        // The time must be set before the keyword is delivered, because the recogniser reads the
        // clock when the result arrives, both for the arming and for the time it sends with a
        // wake.
        rig.now = startOfTest.addMSecs(parts.at(0).toInt());
        rig.backend->keyword(parts.at(1).toInt());
    }

    QCOMPARE(commandNames(commands), broadcast);
    QList<QDateTime> wakeTimes;
    for (const auto& args : wakes)
        wakeTimes << args.at(0).toDateTime();
    QList<QDateTime> expectedWakeTimes;
    for (int ms : wakeTimesMs)
        expectedWakeTimes << startOfTest.addMSecs(ms);
    // The wake signal carries the recogniser's own time, so it can be compared exactly with the
    // time each step set.
    QCOMPARE(wakeTimes, expectedWakeTimes);
    QCOMPARE(rig.state().lastRawText(), lastRawText);
    if (broadcast.isEmpty()) {
        // Refused commands must not count as a match; with nothing let through the field stays
        // empty.
        QVERIFY(!rig.state().lastMatchedCommand());
    } else {
        QCOMPARE(voiceCommandName(*rig.state().lastMatchedCommand()), broadcast.last());
    }
}

void TestVoiceRecognizer::withoutWakeEveryCommandPassesAndClearsArming() {
    Rig rig;
    rig.startListening({{QStringLiteral("voice_wake_required"), QStringLiteral("false")}});
    QSignalSpy commands(rig.recognizer.get(), &VoiceRecognizer::commands);

    QStringList expected;
    // The ids map directly to the enum values, so the cast depends on VoiceCommand keeping its
    // order from 0 to 22.
    for (int id = 0; id <= 22; ++id) {
        rig.backend->keyword(id);
        expected << voiceCommandName(static_cast<VoiceCommand>(id));
        QCOMPARE(rig.state().lastRawText(), expected.last());
    }
    QCOMPARE(commandNames(commands), expected);

    // The command after a wake word used the arming up, even with the wake word not required.
    rig.backend->keyword(23);
    rig.backend->keyword(1);
    rig.recognizer->updateWakeWord(QStringLiteral("タブロ"), true);
    // With the rule switched on in between, this command passes only if an arming is left. The
    // command before it used that up, so the total stays at 23 + 1 = 24.
    rig.backend->keyword(2);
    QCOMPARE(commands.count(), 24);
    QCOMPARE(rig.state().lastRawText(), QStringLiteral("again (要ウェイク)"));
}

// The part after the prefix must be a whole number from 0 to 23. Id 24 is the first one past the
// wake word, and "5x" shows that leading digits are not enough.
void TestVoiceRecognizer::ignoredResultsChangeNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("id 24") << QStringLiteral("#kws:24");
    QTest::newRow("id -1") << QStringLiteral("#kws:-1");
    QTest::newRow("letters") << QStringLiteral("#kws:abc");
    QTest::newRow("digits then letters") << QStringLiteral("#kws:5x");
    QTest::newRow("nothing after the prefix") << QStringLiteral("#kws:");
}

void TestVoiceRecognizer::ignoredResultsChangeNothing() {
    QFETCH(QString, text);
    Rig rig;
    rig.startListening();
    // The wake gives the state something to lose and leaves the recogniser armed, so the last step
    // can tell whether a bad result used the arming up.
    rig.backend->keyword(23);
    // A copy, not a reference, since it is compared with the state after the bad result.
    const VoiceState before = rig.state();
    QSignalSpy changed(rig.recognizer.get(), &VoiceRecognizer::stateChanged);
    QSignalSpy commands(rig.recognizer.get(), &VoiceRecognizer::commands);
    QSignalSpy wakes(rig.recognizer.get(), &VoiceRecognizer::wakeEvents);

    // Sent as raw text, because keyword() takes a number and could not express the broken forms.
    rig.backend->result(text);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(commands.count(), 0);
    QCOMPARE(wakes.count(), 0);
    QVERIFY(rig.state() == before);

    rig.backend->keyword(7); // the arming is still there
    QCOMPARE(commandNames(commands), QStringList{"clearAb"});
}

// Whole numbers are limited to 1 to 15 s, so -3 becomes 1 and 99 becomes 15. Anything that is not
// a whole number, or is missing, falls back to 4 s instead.
void TestVoiceRecognizer::armingLength_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<int>("seconds");
    QTest::newRow("0 -> 1 s") << std::optional<QString>(QStringLiteral("0")) << 1;
    QTest::newRow("99 -> 15 s") << std::optional<QString>(QStringLiteral("99")) << 15;
    QTest::newRow("not a number -> 4 s") << std::optional<QString>(QStringLiteral("x")) << 4;
    QTest::newRow("not whole -> 4 s") << std::optional<QString>(QStringLiteral("2.5")) << 4;
    QTest::newRow("missing -> 4 s") << std::optional<QString>() << 4;
    QTest::newRow("negative -> 1 s") << std::optional<QString>(QStringLiteral("-3")) << 1;
    QTest::newRow("7 s") << std::optional<QString>(QStringLiteral("7")) << 7;
}

void TestVoiceRecognizer::armingLength() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(int, seconds);
    Rig rig;
    rig.startListening({{QStringLiteral("voice_duck_seconds"), stored}});
    QSignalSpy commands(rig.recognizer.get(), &VoiceRecognizer::commands);

    rig.backend->keyword(23);
    // One millisecond before the end, 6999 ms for a stored 7, the command still passes and uses
    // the arming up. That is why a second wake is needed for the check at the exact end.
    rig.now = rig.now.addMSecs(seconds * 1000 - 1);
    rig.backend->keyword(3);
    QCOMPARE(commands.count(), 1);

    rig.backend->keyword(23);
    rig.now = rig.now.addSecs(seconds);
    rig.backend->keyword(3);
    // The count stays at 1: at exactly the full length the arming is over, whatever the stored
    // value was.
    QCOMPARE(commands.count(), 1);
    QCOMPARE(rig.state().lastRawText(), QStringLiteral("faster (要ウェイク)"));

    // reapplying follows a changed setting
    rig.put(QStringLiteral("voice_duck_seconds"), QStringLiteral("2"));
    db::await(rig.recognizer->reapplyWakeArmedSecondsFromSettings());
    rig.backend->keyword(23);
    // In the rows that were limited to 1 s this command passes only because the new 2 s are in
    // force, which shows that the changed setting was read again without a restart.
    rig.now = rig.now.addMSecs(1999);
    rig.backend->keyword(4);
    QCOMPARE(commands.count(), 2);
}

void TestVoiceRecognizer::switchingOffStopsListening() {
    Rig rig;
    rig.startListening();
    rig.backend->level(5.0);
    QCOMPARE(rig.state().soundLevel(), 5.0);
    // Drops the start-up calls, so the lists below hold only what switching does. The list is not
    // cleared again, and the later comparison therefore includes the first stopListening.
    rig.backend->calls.clear();

    db::await(rig.recognizer->setEnabled(false));
    QCOMPARE(rig.stored(QStringLiteral("voice_enabled")), QStringLiteral("false"));
    QCOMPARE(rig.backend->calls, QStringList{"stopListening"});
    QCOMPARE(rig.state().enabled(), false);
    QCOMPARE(rig.state().listening(), false);
    QCOMPARE(rig.state().soundLevel(), -2.0);
    QCOMPARE(rig.state().available(), true); // the engine stays loaded

    db::await(rig.recognizer->setEnabled(true));
    QCOMPARE(rig.backend->calls, (QStringList{"stopListening", "startListening"})); // no second initialisation
    QCOMPARE(rig.state().listening(), true);
}

// Switching on is more than a change of the flag. Voice is already enabled here, yet the call
// tries the engine again because it is not available.
void TestVoiceRecognizer::switchingOnAgainRetriesFailedInitialisation() {
    Rig rig;
    rig.backend->initializeResult = false;
    rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});
    QCOMPARE(rig.state().available(), false);

    rig.backend->initializeResult = true;
    db::await(rig.recognizer->setEnabled(true));
    QCOMPARE(rig.backend->initializeCount, 2);
    QCOMPARE(rig.state().available(), true);
    QCOMPARE(rig.state().modelStatus(), ModelStatus::ready);
    QCOMPARE(rig.state().listening(), true);
    // The log belongs to the latest load and replaces the one of the failed attempt.
    QCOMPARE(rig.recognizer->getInitLog(), QStringLiteral("fake log 2"));
}

void TestVoiceRecognizer::failedCaptureIsRetriedEvery500msUntilSwitchedOff() {
    Rig rig;
    // A negative number refuses every start. The engine itself loads, so voice is available but
    // not listening.
    rig.backend->refusedStarts = -1;
    rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});
    QCOMPARE(rig.state().available(), true);
    QCOMPARE(rig.state().listening(), false);
    QCOMPARE(rig.state().lastError(), QStringLiteral("WASAPI起動失敗:\nno device"));

    QTRY_COMPARE_WITH_TIMEOUT(rig.backend->startCount, 4, 3000);
    // A reference to the backend's live list, so it also shows starts recorded after this line.
    const auto& t = rig.backend->startTimesMs;
    for (int i = 1; i < t.size(); ++i) {
        // The lower bound leaves 10 ms for timer inaccuracy. The upper bound of 1000 shows that
        // pauses after refused starts do not grow, unlike those after sessions that opened and
        // then ended.
        QVERIFY2(t[i] - t[i - 1] >= 490, qPrintable(QStringLiteral("retry after %1 ms").arg(t[i] - t[i - 1])));
        QVERIFY2(t[i] - t[i - 1] < 1000, qPrintable(QStringLiteral("retry after %1 ms").arg(t[i] - t[i - 1])));
    }
    QCOMPARE(rig.state().listening(), false);

    db::await(rig.recognizer->setEnabled(false));
    const int starts = rig.backend->startCount;
    // Longer than two retry intervals, so a retry that survived switching off would show up in the
    // count.
    QTest::qWait(1200);
    QCOMPARE(rig.backend->startCount, starts);
}

void TestVoiceRecognizer::failedCaptureRecoversWhenStartSucceeds() {
    Rig rig;
    // The first start and the retry after 500 ms are refused, and the one after about 1000 ms
    // takes. That makes three starts.
    rig.backend->refusedStarts = 2;
    rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});
    QTRY_COMPARE_WITH_TIMEOUT(rig.state().listening(), true, 3000);
    QCOMPARE(rig.backend->startCount, 3);
    QCOMPARE(rig.state().lastError(), std::nullopt);
    // Outlasts one more interval, to show that a successful start leaves no retry behind.
    QTest::qWait(700);
    QCOMPARE(rig.backend->startCount, 3);
}

void TestVoiceRecognizer::selectDevice_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<std::optional<QString>>("device");
    QTest::addColumn<QString>("storedValue");
    QTest::addColumn<QStringList>("backendCalls");
    const std::optional<QString> none;
    // No device is stored as an empty string, which start-up reads back as none. The backend is
    // told first and the capture reopened afterwards, so the new session uses the new device.
    QTest::newRow("none while listening: default device, restarted")
        << true << none << QString() << QStringList{"setDevice:<none>", "stopListening", "startListening"};
    QTest::newRow("a microphone while listening")
        << true << std::optional<QString>(QStringLiteral("hw:2,0")) << QStringLiteral("hw:2,0")
        << QStringList{"setDevice:hw:2,0", "stopListening", "startListening"};
    // While voice is off the backend learns of the choice, but no session is opened; switching on
    // later does that.
    QTest::newRow("while off: stored only") << false << none << QString() << QStringList{"setDevice:<none>"};
}

void TestVoiceRecognizer::selectDevice() {
    QFETCH(bool, enabled);
    QFETCH(std::optional<QString>, device);
    QFETCH(QString, storedValue);
    QFETCH(QStringList, backendCalls);

    Rig rig;
    rig.start({{QStringLiteral("voice_enabled"), enabled ? QStringLiteral("true") : QStringLiteral("false")},
               {QStringLiteral("voice_device_id"), QStringLiteral("mic-1")}});
    // Start-up has already made calls for "mic-1"; they are removed so that only the change is
    // compared.
    rig.backend->calls.clear();

    db::await(rig.recognizer->selectDevice(device));
    QCOMPARE(rig.stored(QStringLiteral("voice_device_id")), storedValue);
    QCOMPARE(rig.backend->calls, backendCalls);
    QCOMPARE(rig.state().selectedDeviceId(), device);
    QCOMPARE(rig.state().listening(), enabled);
}

void TestVoiceRecognizer::levelHandlerUpdatesLevel() {
    Rig rig;
    rig.startListening();
    QCOMPARE(rig.state().receivingAudio(), false);
    rig.backend->level(4.25);
    QCOMPARE(rig.state().soundLevel(), 4.25);
    QCOMPARE(rig.state().receivingAudio(), true);

    // a new session waits for its own first chunk
    db::await(rig.recognizer->selectDevice(QStringLiteral("hw:1")));
    // Changing the device opens a new session. Level and audio mark must not carry over from the
    // old microphone, or the new one would seem to work before it delivers anything.
    QCOMPARE(rig.state().receivingAudio(), false);
    QCOMPARE(rig.state().soundLevel(), -2.0);
}

// Levels arrive many times a second. They have a signal of their own, so watchers of the other
// fields are not woken for each one; stateChanged comes only when another field changes too.
void TestVoiceRecognizer::levelHasASignalOfItsOwn() {
    Rig rig;
    rig.startListening();
    QSignalSpy states(rig.recognizer.get(), &VoiceRecognizer::stateChanged);
    QSignalSpy levels(rig.recognizer.get(), &VoiceRecognizer::soundLevelChanged);
    rig.backend->level(3.0); // the first chunk also sets receivingAudio
    QCOMPARE(states.count(), 1);
    QCOMPARE(levels.count(), 1);
    for (int i = 0; i < 100; ++i)
        rig.backend->level(i % 2 ? 4.0 : 5.0);
    QCOMPARE(states.count(), 1); // watchers of listening or enabled are left alone
    // Even steps send 5.0 and odd ones 4.0, starting from 3.0, so every step is a change: 1 + 100.
    // The last step, 99, leaves the level at 4.0.
    QCOMPARE(levels.count(), 101);
    QCOMPARE(rig.recognizer->soundLevel(), 4.0);
    QCOMPARE(rig.state().soundLevel(), 4.0);
    rig.backend->level(4.0); // no change, no signal
    QCOMPARE(levels.count(), 101);

    db::await(rig.recognizer->setEnabled(false)); // listening and the level change together
    // The level falls from 4.0 to -2.0 when the capture stops. That adds one level signal, and it
    // shares the state signal for listening, so the state count goes from 1 to 3 and not to 4.
    QCOMPARE(states.count(), 3);                  // enabled, then listening with the level
    QCOMPARE(levels.count(), 102);
    QCOMPARE(rig.recognizer->soundLevel(), -2.0);
}

void TestVoiceRecognizer::quickSwitchOnsLoadOnce() {
    {
        Rig rig;
        rig.start({});
        QFuture<void> first = rig.recognizer->setEnabled(true);
        // Called before the first future is finished. The second call must join the work in
        // progress or find it done; a second load would open a second session.
        QFuture<void> second = rig.recognizer->setEnabled(true);
        db::await(first);
        db::await(second);
        QCOMPARE(rig.backend->initializeCount, 1);
        QCOMPARE(rig.backend->startCount, 1);
        QCOMPARE(rig.state().listening(), true);
    }
    {
        // switched on while the start-up still reads its settings
        Rig rig;
        rig.put(QStringLiteral("voice_enabled"), QStringLiteral("true"));
        QFuture<void> startUp = rig.recognizer->initialize();
        // Here the switch overlaps with start-up, which finds voice stored as on and would load
        // the engine by itself. Whichever comes first, the engine is loaded and started once.
        QFuture<void> on = rig.recognizer->setEnabled(true);
        db::await(startUp);
        db::await(on);
        QCOMPARE(rig.backend->initializeCount, 1);
        QCOMPARE(rig.backend->startCount, 1);
        QCOMPARE(rig.state().listening(), true);
    }
}

void TestVoiceRecognizer::pendingRestartLeavesRunningCaptureAlone() {
    Rig rig;
    // Only the first start is refused. A retry is now due in 500 ms, and the switch below succeeds
    // before that.
    rig.backend->refusedStarts = 1;
    rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});
    QCOMPARE(rig.state().listening(), false);    // a restart is pending
    db::await(rig.recognizer->setEnabled(true)); // listens at once
    QCOMPARE(rig.state().listening(), true);
    QCOMPARE(rig.backend->startCount, 2);
    QTest::qWait(800); // the pending restart comes and goes
    // The retry has to look at the state when it fires. If it started blindly, it would make a
    // third start and disturb the running session.
    QCOMPARE(rig.backend->startCount, 2);
    QVERIFY(rig.backend->hasSession());
}

// The end of a session shows at once in listening, error and level. The restart follows after the
// pause, and the error is cleared only when a new session is open.
void TestVoiceRecognizer::captureStreamErrorRestartsListening() {
    Rig rig;
    rig.startListening();
    rig.backend->level(6.0);
    rig.backend->streamError(QStringLiteral("WASAPIキャプチャエラー: device gone"));
    QCOMPARE(rig.state().listening(), false);
    QCOMPARE(rig.state().lastError(), QStringLiteral("WASAPIキャプチャエラー: device gone"));
    QCOMPARE(rig.recognizer->soundLevel(), -2.0);
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend->startCount, 2, 3000);
    const auto& t = rig.backend->startTimesMs;
    QVERIFY2(t[1] - t[0] >= 490, qPrintable(QString::number(t[1] - t[0])));
    QCOMPARE(rig.state().listening(), true);
    QCOMPARE(rig.state().lastError(), std::nullopt);
}

void TestVoiceRecognizer::captureThatKeepsEndingIsRestartedWithGrowingPauses() {
    Rig rig;
    rig.startListening();
    // A reference to the live list: entry n is the time of start n + 1, so t[ends] - t[ends - 1]
    // is the pause after that end.
    const auto& t = rig.backend->startTimesMs;
    // four ends in a row, no audio in between: 0.5 s, 1 s, 2 s, 4 s
    for (int ends = 1; ends <= 4; ++ends) {
        // The error must hit an open session, since one sent without a session would not count as
        // another end in the row.
        QTRY_VERIFY_WITH_TIMEOUT(rig.backend->hasSession(), 10000);
        rig.backend->streamError(QStringLiteral("WASAPIキャプチャエラー: no audio"));
        QCOMPARE(rig.state().listening(), false);
        QCOMPARE(rig.state().lastError(), QStringLiteral("WASAPIキャプチャエラー: no audio"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend->startCount, ends + 1, 10000);
        const qint64 pause = t[ends] - t[ends - 1];
        // Doubles with each end in the row: 500 << 0 is 500, 500 << 1 is 1000, and the fourth end
        // gives 500 << 3 = 4000 ms.
        const qint64 least = VoiceRecognizer::restartDelayMs << (ends - 1);
        QVERIFY2(pause >= least - 10, qPrintable(QStringLiteral("end %1: restart after %2 ms").arg(ends).arg(pause)));
        QCOMPARE(rig.state().listening(), true);
    }
    // a session that delivered audio long enough ends the row
    rig.backend->level(4.0);
    // Session length is measured on the clock the test sets, so a long healthy session takes no
    // real time. The level before it matters as well, because the row ends only for a session that
    // delivered audio.
    rig.now = rig.now.addSecs(VoiceRecognizer::captureHealthySeconds);
    rig.backend->streamError(QStringLiteral("WASAPIキャプチャエラー: source gone"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend->startCount, 6, 10000);
    const qint64 pause = t[5] - t[4];
    // Back at the first pause, with an upper bound below the second one. Had the row gone on, this
    // fifth end would have waited longer than the 4 s before it.
    QVERIFY2(pause >= VoiceRecognizer::restartDelayMs - 10 && pause < 2 * VoiceRecognizer::restartDelayMs,
             qPrintable(QString::number(pause)));
    // audio too short does not: the next end waits twice as long
    rig.backend->level(4.0);
    rig.backend->streamError(QStringLiteral("WASAPIキャプチャエラー: source gone"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.backend->startCount, 7, 10000);
    // The end before this one opened a new row, and this session was too short to close it. As the
    // second in the row it waits 2 * 500 ms, less the 10 ms allowance.
    QVERIFY2(t[6] - t[5] >= 2 * VoiceRecognizer::restartDelayMs - 10, qPrintable(QString::number(t[6] - t[5])));
}

void TestVoiceRecognizer::loadDevices() {
    Rig rig;
    rig.recognizer->setDeviceLister([] {
        return QList<AudioDeviceInfo>{{QStringLiteral("hw:0"), QStringLiteral("内蔵マイク")},
                                      {QStringLiteral("usb"), QStringLiteral("USB Mic")}};
    });
    db::await(rig.recognizer->loadDevices());
    QCOMPARE(rig.state().inputDevices().size(), 2);
    QCOMPARE(rig.state().inputDevices().at(1), AudioDeviceInfo(QStringLiteral("usb"), QStringLiteral("USB Mic")));

    // A lister that throws must not break the call. The list becomes empty, and as it held two
    // devices before, this also shows that stale entries are removed.
    rig.recognizer->setDeviceLister([]() -> QList<AudioDeviceInfo> { throw std::runtime_error("no sound server"); });
    db::await(rig.recognizer->loadDevices());
    QVERIFY(rig.state().inputDevices().isEmpty());

    // the platform's own list answers without failing (its content depends on the machine)
    rig.recognizer->setDeviceLister(listAudioInputDevices);
    db::await(rig.recognizer->loadDevices());
}

// Word and rule change together and are announced with one signal, so no watcher sees the new word
// with the old rule.
void TestVoiceRecognizer::updateWakeWordReplacesBothFields() {
    Rig rig;
    QSignalSpy changed(rig.recognizer.get(), &VoiceRecognizer::stateChanged);
    rig.recognizer->updateWakeWord(QStringLiteral("ねえ"), false);
    QCOMPARE(rig.state().wakeWord(), QStringLiteral("ねえ"));
    QCOMPARE(rig.state().requireWake(), false);
    QCOMPARE(changed.count(), 1);
    rig.recognizer->updateWakeWord(QStringLiteral("ねえ"), false);
    QCOMPARE(changed.count(), 1); // nothing changed, nothing announced
}

void TestVoiceRecognizer::disposeSilencesEverything() {
    {
        Rig rig;
        // With no wake word required, the late command below would be broadcast if results were
        // still accepted, so its silence proves something.
        rig.startListening({{QStringLiteral("voice_wake_required"), QStringLiteral("false")}});
        rig.recognizer->dispose();
        QCOMPARE(rig.backend->calls.last(), QStringLiteral("dispose"));
        const VoiceState before = rig.state();
        QSignalSpy changed(rig.recognizer.get(), &VoiceRecognizer::stateChanged);
        QSignalSpy commands(rig.recognizer.get(), &VoiceRecognizer::commands);
        QSignalSpy wakes(rig.recognizer.get(), &VoiceRecognizer::wakeEvents);
        // Results, levels and wakes that arrive after dispose() must be dropped without a signal
        // or a change of state.
        rig.backend->keyword(23); // a late result of the disposed backend
        rig.backend->keyword(5);
        rig.backend->level(7.0);
        QCOMPARE(changed.count() + commands.count() + wakes.count(), 0);
        QVERIFY(rig.state() == before);
    }
    {
        Rig rig;
        rig.backend->refusedStarts = 1;
        rig.start({{QStringLiteral("voice_enabled"), QStringLiteral("true")}});
        QCOMPARE(rig.backend->startCount, 1); // a restart is pending
        // The restart due in 500 ms has to be cancelled as well. The wait of 700 ms below outlasts
        // it, and a start on a disposed backend would raise the count to 2.
        rig.recognizer->dispose();
        QTest::qWait(700);
        QCOMPARE(rig.backend->startCount, 1);
    }
}

// The QCoreApplication created here provides the event loop. Restart timers and futures depend on
// it, so checks of delayed work have to wait with QTRY or qWait and not by blocking the thread.
QTEST_GUILESS_MAIN(TestVoiceRecognizer)
#include "tst_voice_recognizer.moc"
