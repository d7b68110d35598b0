// The real capture module (wasapi_capture.so over PulseAudio) through its
// binding, against a private PulseAudio server whose virtual microphone
// hears what is played into its null sink; and against servers of their own
// that stall, die, lose a source or have no microphone at all.

#include "core/db/app_database.h"
#include "features/voice/audio_input_devices.h"
#include "features/voice/native_kws_backend.h"
#include "features/voice/voice_recognizer.h"

#include "support/private_pulse.h"
#include "support/wav_samples.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdlib>
#include <optional>

using namespace tavlo;
using namespace tavlo::voice;

// Drives the capture module against live PulseAudio servers. One part plays synthesized speech
// into the shared server and compares what the microphone gives back; the rest pauses, kills or
// strips servers and checks that calls return quickly and that the loss is reported in time.
// initTestCase must succeed first, since it starts the shared server and writes the speech file
// that later slots play. Slots that start a server of their own make the shared one current again
// through a scope guard. Watched gathers chunks and errors from the capture's handlers, and
// refusalOf turns a thrown and a late refusal into one result. The metatype declaration serves the
// optional device ids in the test rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Reads 16-bit little-endian samples. A last odd byte is left out, so 5 bytes give 2 samples.
QList<qint16> toSamples(const QByteArray& bytes) {
    QList<qint16> samples;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        samples << qFromLittleEndian<qint16>(bytes.constData() + i);
    return samples;
}

/// First and last sample louder than the threshold; (-1, -1) for none.
std::pair<qsizetype, qsizetype> soundSpan(const QList<qint16>& s, int threshold = 300) {
    // -1 means no loud sample yet; the first index is set once, while the last moves on. Samples
    // 0, 400, -500, 10 with threshold 300 give (1, 2).
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The sample is widened to int first, because the absolute value of -32768 does not fit in
        // 16 bits. A sample equal to the threshold does not count.
        if (std::abs(int(s[i])) > threshold) {
            if (first < 0) first = i;
            last = i;
        }
    }
    return {first, last};
}

// The reverse of toSamples for one block. Places past the end become silence, so a block always
// has its full length: from 150, count 160, in a list of 200 gives 50 samples and 110 zeros.
// `from` must not be negative.
QByteArray blockBytes(const QList<qint16>& s, qsizetype from, qsizetype count) {
    QByteArray bytes(count * 2, '\0');
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(from + i < s.size() ? s[from + i] : 0, bytes.data() + 2 * i);
    return bytes;
}

/// Every call made on the UI thread returns within this bound, whatever the
/// sound server does.
constexpr qint64 uiCallBoundMs = 50;
/// A capture that dies or stops delivering is noticed within this time.
constexpr qint64 noticeBoundMs = 2000;

} // namespace

class TestWasapiCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playedSpeechComesBackUnchanged();
    void probeBesideARunningCapture();
    void refusedSourceAndIdleStop();
    void qtInputListIdsOpen();
    void stalledServerHoldsUpNoCall();
    void serverThatDiesIsNoticed();
    void removedSourceIsNoticed();
    void onlyMonitorsMeansNoMicrophone_data();
    void onlyMonitorsMeansNoMicrophone();
    void probeOpensAnIdleSource();
    void recognizerShowsAndOutlivesALostServer();
    void cleanupTestCase();

private:
    // Looks for the module beside the test program. The result is null when it cannot be loaded,
    // so callers check it before use; the warning names the folder searched.
    std::unique_ptr<WasapiCapture> load() {
        auto capture = WasapiCapture::tryLoad(QCoreApplication::applicationDirPath());
        if (!capture) qWarning() << "no" << captureModuleFileName() << "in" << QCoreApplication::applicationDirPath();
        return capture;
    }

    /// A capture whose chunks and error are kept.
    struct Watched {
        std::unique_ptr<WasapiCapture> capture;
        int chunks = 0;
        QString error;
        QElapsedTimer sinceStart;
        // Stays -1 until an error arrives, then holds the time from the start call to the error
        // handler.
        qint64 errorAfterMs = -1;
        /// Starts on the device; how long the call took.
        qint64 start(const std::optional<QString>& device) {
            // Cleared on each start, so one object can be started again without mixing in the
            // results of the run before.
            chunks = 0;
            error.clear();
            errorAfterMs = -1;
            QElapsedTimer call;
            call.start();
            // Must run before startStream, because the error handler reads this clock and may be
            // called once the capture is started.
            sinceStart.start();
            // The handlers keep a pointer to this object, so it must not be moved after the start.
            // An exception from startStream passes on to the caller, and then no duration is
            // returned.
            capture->startStream(
                device, 0, [this](const QByteArray&) { ++chunks; },
                [this](const QString& e) {
                    error = e;
                    errorAfterMs = sinceStart.elapsed();
                });
            return call.elapsed();
        }
    };
    // Sets the capture alone; the other fields take their defaults. The capture is null if the
    // module did not load.
    Watched watched() { return Watched{load()}; }
    /// Starts on `device` and gives its refusal: thrown by the start, or,
    /// when the server answered later than the start waits for it (a busy
    /// machine), reported through the error handler; empty when neither came.
    static std::optional<QString> refusalOf(Watched& w, const std::optional<QString>& device) {
        // A refusal known within the start comes as a KwsError; one that comes later lands in
        // w.error, which start() has just emptied.
        try {
            w.start(device);
        } catch (const KwsError& e) {
            return e.message();
        }
        // Waits up to 6 s with the event loop running. An empty result therefore means the device
        // was not refused, which the callers treat as a failure.
        if (!QTest::qWaitFor([&w] { return !w.error.isEmpty(); }, 3 * noticeBoundMs)) return std::nullopt;
        return w.error;
    }

    // The server shared by the slots that need a normal microphone.
    tavlo::test::PrivatePulse pulse_;
    // Holds the speech file and removes it when the test object goes.
    QTemporaryDir dir_;
    QString speech_;
};

void TestWasapiCapture::initTestCase() {
    // start() returns the reason for a failure, or an empty string on success; speakToWav below
    // does the same. If this slot fails, Qt Test skips the others.
    const QString why = pulse_.start();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    speech_ = dir_.filePath(QStringLiteral("speech.wav"));
    const QString spoken =
        tavlo::test::speakToWav(QStringLiteral("Tavlo, stop the video please."), QStringLiteral("en"), speech_);
    QVERIFY2(spoken.isEmpty(), qPrintable(spoken));
}

void TestWasapiCapture::cleanupTestCase() {
    pulse_.stop();
}

void TestWasapiCapture::playedSpeechComesBackUnchanged() {
    auto capture = load();
    QVERIFY(capture);
    QVERIFY(capture->hasStartV2());
    QByteArray captured;
    // The 3 given here must show up in the log below as "flags: 0x3".
    capture->startStream(QStringLiteral("vmic"), 3, [&captured](const QByteArray& chunk) { captured += chunk; });

    const QString diag = capture->getDiagLog();
    // Proves that the capture reached the private server and not the sound server of the desktop.
    QVERIFY2(diag.contains(QStringLiteral("server: ") + pulse_.serverAddress()), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("source: vmic")), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("format: s16le 1ch 16000 Hz")), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("flags: 0x3")), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("no effect")), qPrintable(diag));
    qInfo().noquote() << "diagnostic log:\n" + diag;

    const QList<qint16> played = tavlo::test::wavSamples(speech_);
    // 8000 samples are half a second at 16 kHz, enough to tell real speech from an empty file.
    QVERIFY(played.size() > 8000);
    const auto [playedFirst, playedLast] = soundSpan(played);
    QVERIFY(playedFirst >= 0);

    // Playing starts once audio is flowing; otherwise the first words could pass before the
    // capture hears them.
    QTRY_VERIFY2_WITH_TIMEOUT(!captured.isEmpty(), qPrintable(capture->getDiagLog()), 5000); // the device delivers
    auto player = pulse_.play(speech_);
    QVERIFY(player->waitForStarted(5000));
    // Waits with the event loop running, rather than blocking on the process, while the capture
    // goes on.
    QTRY_VERIFY_WITH_TIMEOUT(player->state() == QProcess::NotRunning, 20000);
    QCOMPARE(player->exitCode(), 0);
    // the module keeps capturing; wait until the whole sound has come back
    QTRY_VERIFY_WITH_TIMEOUT(soundSpan(toSamples(captured)).second >= 0 &&
                                 toSamples(captured).size() >
                                     soundSpan(toSamples(captured)).first + (played.size() - playedFirst) + 1600,
                             5000);
    capture->stop();
    QVERIFY2(capture->getDiagLog().endsWith(QStringLiteral("stopped\n")), qPrintable(capture->getDiagLog()));
    // A dropped piece would shorten the sound and shift the blocks compared below.
    QVERIFY(!capture->getDiagLog().contains(QStringLiteral("dropped")));

    const QList<qint16> got = toSamples(captured);
    const auto [gotFirst, gotLast] = soundSpan(got);
    QVERIFY(gotFirst >= 0);
    // the same number of samples from the first sound to the last
    QCOMPARE(gotLast - gotFirst, playedLast - playedFirst);
    // the same level profile, 10 ms by 10 ms
    for (qsizetype at = 0; playedFirst + at < played.size(); at += 160) {
        // Both sides are cut from their own first sound, so block 0 starts at the same point of
        // the speech whatever the delay. The last block may run past the end and is filled with
        // silence on both sides.
        const double want = NativeKwsBackend::computeLevel(blockBytes(played, playedFirst + at, 160));
        const double have = NativeKwsBackend::computeLevel(blockBytes(got, gotFirst + at, 160));
        QVERIFY2(std::abs(want - have) < 0.2, qPrintable(QStringLiteral("block at %1: %2 vs %3").arg(at).arg(want).arg(have)));
    }
}

void TestWasapiCapture::probeBesideARunningCapture() {
    auto capture = load();
    QVERIFY(capture);
    int chunks = 0;
    capture->startStream(std::nullopt, 0, [&chunks](const QByteArray&) { ++chunks; });
    // More than three chunks show a steady stream, not one lucky delivery.
    QTRY_VERIFY(chunks > 3);
    auto player = pulse_.play(speech_);
    QVERIFY(player->waitForStarted(5000));
    // The delay lets the probe meet sound rather than the quiet before it.
    QTest::qWait(600); // into the speech

    QElapsedTimer clock;
    clock.start();
    // This probe blocks the calling thread until its report is ready, hence the bound of 300 ms.
    const QString report = capture->probe(QStringLiteral("vmic"));
    const qint64 took = clock.elapsed();
    qInfo().noquote() << QStringLiteral("probe (%1 ms):\n").arg(took) + report;
    QVERIFY2(took <= 300, qPrintable(QString::number(took)));
    QVERIFY2(report.contains(QStringLiteral("source: vmic")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("format: s16le 1ch 16000 Hz")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("level: rms")), qPrintable(report));

    // the capture ran on through the probe
    const int before = chunks;
    // The count is taken after the probe, so four further chunks can come only from a capture that
    // is still delivering.
    QTRY_VERIFY(chunks > before + 3);
    // Speech still playing would otherwise be heard by the captures that follow.
    player->waitForFinished(20000);

    clock.restart();
    // A probe that fails gives its reason as text instead of throwing, and within the same bound.
    const QString missing = capture->probe(QStringLiteral("no_such_source"));
    QVERIFY2(clock.elapsed() <= 300, qPrintable(QString::number(clock.elapsed())));
    QVERIFY2(missing.contains(QStringLiteral("error: cannot open the source")), qPrintable(missing));
    capture->stop();
}

void TestWasapiCapture::refusedSourceAndIdleStop() {
    auto capture = load();
    QVERIFY(capture);
    capture->stop(); // harmless while idle
    capture->stop();
    // Takes over the capture that was just stopped while idle, so this also shows that those stops
    // leave it usable.
    Watched w{std::move(capture)};
    const std::optional<QString> refused = refusalOf(w, QStringLiteral("no_such_source"));
    QVERIFY2(refused, "a missing source must be refused");
    // A refusal thrown by the start carries this heading and the source line; one reported later
    // need not, so those are checked in the first case alone. The reason below must be in both.
    if (refused->startsWith(QStringLiteral("WASAPI起動失敗:\n"))) // refused by the start itself
        QVERIFY2(refused->contains(QStringLiteral("source: no_such_source")), qPrintable(*refused));
    QVERIFY2(refused->contains(QStringLiteral("cannot open the source: no such source")), qPrintable(*refused));
    QVERIFY(!w.capture->isRunning());
}

void TestWasapiCapture::qtInputListIdsOpen() {
    // The ids in Qt's list must be names the module can open, since a device chosen from the list
    // is passed on as it stands.
    const QList<AudioDeviceInfo> devices = listAudioInputDevices();
    bool sawVirtual = false;
    for (const AudioDeviceInfo& device : devices) {
        if (device.id() == QLatin1String("vmic")) {
            sawVirtual = true;
            QCOMPARE(device.label(), QStringLiteral("Virtual microphone"));
        }
        // Each device gets a fresh capture, so one that fails to open cannot affect the next.
        auto capture = load();
        QVERIFY(capture);
        int bytes = 0;
        capture->startStream(device.id(), 0, [&bytes](const QByteArray& chunk) { bytes += int(chunk.size()); });
        // 3200 bytes are 1600 samples of 16 bits, or 100 ms at 16 kHz.
        QTRY_VERIFY2(bytes >= 3200, qPrintable(device.id()));
        // Comes before `bytes`, which the handler holds by reference, goes out of scope.
        capture->stop();
    }
    // Without this an empty device list would pass, as the loop would check nothing.
    QVERIFY(sawVirtual);
}

// Gives the milliseconds the call took. Its return value is dropped, so callers assign results to
// captured variables.
template <class Fn> qint64 timed(Fn&& call) {
    QElapsedTimer clock;
    clock.start();
    call();
    return clock.elapsed();
}

void TestWasapiCapture::stalledServerHoldsUpNoCall() {
    tavlo::test::PrivatePulse stalled;
    // A failed check returns from the slot early; the guard still makes the shared server current
    // for the slots after it.
    const auto current = qScopeGuard([this] { pulse_.makeCurrent(); });
    QVERIFY2(stalled.start().isEmpty(), "no second server");
    Watched w = watched();
    QVERIFY(w.capture);
    w.start(QStringLiteral("vmic"));
    // The server is paused only once audio flows, so the stop below meets a live stream.
    QTRY_VERIFY_WITH_TIMEOUT(w.chunks > 3, 5000);

    QVERIFY(stalled.pause());
    // Declared after the capture and the server, so it runs before either is destroyed and neither
    // is torn down against a paused server.
    const auto resume = qScopeGuard([&stalled] { stalled.resume(); });
    // stopping a capture whose server answers nothing
    const qint64 stopMs = timed([&] { w.capture->stop(); });
    QVERIFY2(stopMs < uiCallBoundMs, qPrintable(QStringLiteral("stop took %1 ms").arg(stopMs)));
    // choosing a microphone: a stop and a start
    const qint64 selectMs = w.start(QStringLiteral("vmic"));
    QVERIFY2(selectMs < uiCallBoundMs, qPrintable(QStringLiteral("start took %1 ms").arg(selectMs)));
    // the diagnostics: the module's log and the probe
    QString diag;
    const qint64 diagMs = timed([&] { diag = w.capture->getDiagLog(); });
    QVERIFY2(diagMs < uiCallBoundMs, qPrintable(QStringLiteral("diagnostic log took %1 ms").arg(diagMs)));
    QVERIFY2(diag.contains(QStringLiteral("opening: no answer from the server")), qPrintable(diag));
    QFuture<QString> probe;
    // The call only hands out a future; the probe's own wait of 2000 ms must not be spent on this
    // thread.
    const qint64 probeMs = timed([&] { probe = w.capture->probeAsync(QStringLiteral("vmic")); });
    QVERIFY2(probeMs < uiCallBoundMs, qPrintable(QStringLiteral("probe call took %1 ms").arg(probeMs)));
    qInfo().noquote() << QStringLiteral("stalled server: stop %1 ms, start %2 ms, diagnostic log %3 ms, probe call %4 ms")
                             .arg(stopMs)
                             .arg(selectMs)
                             .arg(diagMs)
                             .arg(probeMs);

    // the capture that never gets its audio is noticed and ended
    QTRY_VERIFY_WITH_TIMEOUT(!w.error.isEmpty(), 3 * noticeBoundMs);
    // Uses the time taken in the handler, not when the wait saw it. The wait above is three times
    // the bound, so a late notice fails here with its figure rather than as a bare timeout.
    QVERIFY2(w.errorAfterMs <= noticeBoundMs, qPrintable(QString::number(w.errorAfterMs)));
    qInfo().noquote() << QStringLiteral("stalled server noticed after %1 ms").arg(w.errorAfterMs);
    QVERIFY2(w.error.contains(QStringLiteral("音声が届きません")), qPrintable(w.error));
    QVERIFY(!w.capture->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(probe.isFinished(), 10000);
    // result() blocks on an unfinished future, so the wait above comes first.
    QVERIFY2(probe.result().contains(QStringLiteral("error: no answer within 2000 ms")), qPrintable(probe.result()));

    // once the server goes on, a new start captures again
    QVERIFY(stalled.resume());
    w.start(QStringLiteral("vmic"));
    QTRY_VERIFY_WITH_TIMEOUT(w.chunks > 3, 5000);
    // start() emptied the earlier error, so any text here belongs to the new run.
    QVERIFY2(w.error.isEmpty(), qPrintable(w.error));
    w.capture->stop();
}

void TestWasapiCapture::serverThatDiesIsNoticed() {
    tavlo::test::PrivatePulse doomed;
    const auto current = qScopeGuard([this] { pulse_.makeCurrent(); });
    QVERIFY2(doomed.start().isEmpty(), "no second server");
    Watched w = watched();
    QVERIFY(w.capture);
    w.start(QStringLiteral("vmic"));
    QTRY_VERIFY_WITH_TIMEOUT(w.chunks > 3, 5000);

    QElapsedTimer sinceDeath;
    doomed.killServer();
    // Started after killServer returns, so the time spent on the kill is not counted against the
    // capture.
    sinceDeath.start();
    QTRY_VERIFY_WITH_TIMEOUT(!w.error.isEmpty(), 3 * noticeBoundMs);
    QVERIFY2(sinceDeath.elapsed() <= noticeBoundMs, qPrintable(QString::number(sinceDeath.elapsed())));
    qInfo().noquote() << QStringLiteral("dead server noticed after %1 ms").arg(sinceDeath.elapsed());
    QVERIFY2(w.error.startsWith(QStringLiteral("キャプチャが終了しました: the capture ended: ")), qPrintable(w.error));
    QVERIFY(!w.capture->isRunning());

    // a start against the dead server is refused at once, saying why
    QElapsedTimer call;
    // A clock of its own is needed, because start() throws here and so cannot return its duration.
    call.start();
    try {
        w.start(QStringLiteral("vmic"));
        // QFAIL records the failure and returns from the slot, so a start that is accepted cannot
        // slip through.
        QFAIL("a start without a server must be refused");
    } catch (const KwsError& e) {
        QVERIFY2(call.elapsed() < uiCallBoundMs, qPrintable(QString::number(call.elapsed())));
        QVERIFY2(e.message().startsWith(QStringLiteral("WASAPI起動失敗:\n")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("error: cannot open the source: ")), qPrintable(e.message()));
    }
    QVERIFY(!w.capture->isRunning());
}

void TestWasapiCapture::removedSourceIsNoticed() {
    // pactl prints the index of the module it loads; that index is what unloads this source again.
    // The shared server will do here, since it loses one extra source and keeps vmic.
    const QString module =
        pulse_.pactlOutput({QStringLiteral("load-module"), QStringLiteral("module-null-source"),
                            QStringLiteral("source_name=spare_mic"), QStringLiteral("rate=16000"), QStringLiteral("channels=1")});
    QVERIFY2(!module.isEmpty(), "cannot add a source");
    // Covers a failed check before the source is removed, which would leave spare_mic to the later
    // slots.
    auto unload = qScopeGuard([&] { pulse_.pactl({QStringLiteral("unload-module"), module}); });
    Watched w = watched();
    QVERIFY(w.capture);
    w.start(QStringLiteral("spare_mic"));
    QTRY_VERIFY_WITH_TIMEOUT(w.chunks > 3, 5000);

    QVERIFY(pulse_.pactl({QStringLiteral("unload-module"), module}));
    // The module is gone by now, so the guard must not unload the same index a second time.
    unload.dismiss();
    QElapsedTimer sinceRemoval;
    sinceRemoval.start();
    QTRY_VERIFY_WITH_TIMEOUT(!w.error.isEmpty(), 3 * noticeBoundMs);
    QVERIFY2(sinceRemoval.elapsed() <= noticeBoundMs, qPrintable(QString::number(sinceRemoval.elapsed())));
    qInfo().noquote() << QStringLiteral("removed source noticed after %1 ms").arg(sinceRemoval.elapsed());
    QVERIFY2(w.error.contains(QStringLiteral("the source went away")), qPrintable(w.error));
    QVERIFY(!w.capture->isRunning());
    // and it is not found again
    const std::optional<QString> refused = refusalOf(w, QStringLiteral("spare_mic"));
    // The same object is started again under the old name, so a source once known must be looked
    // up afresh.
    QVERIFY2(refused, "a removed source must be refused");
    QVERIFY2(refused->contains(QStringLiteral("cannot open the source: no such source")), qPrintable(*refused));
    QVERIFY(!w.capture->isRunning());
}

void TestWasapiCapture::onlyMonitorsMeansNoMicrophone_data() {
    QTest::addColumn<std::optional<QString>>("device");
    QTest::addColumn<QString>("why");
    // No device given: the refusal must also name the monitor that was passed over.
    QTest::newRow("default device") << std::optional<QString>()
                                    << QStringLiteral(
                                           "no microphone (マイクが見つかりません): only monitors of sinks: vsink.monitor");
    // An id that is present but empty. The text is matched as a part of the message, so this
    // shorter reason leaves open what follows it.
    QTest::newRow("empty device id") << std::optional<QString>(QString())
                                     << QStringLiteral("no microphone (マイクが見つかりません)");
    // Even a monitor asked for by its exact name is refused, with a reason of its own.
    QTest::newRow("the monitor by name") << std::optional<QString>(QStringLiteral("vsink.monitor"))
                                         << QStringLiteral("it is the monitor of a sink, not a microphone");
}

void TestWasapiCapture::onlyMonitorsMeansNoMicrophone() {
    QFETCH(std::optional<QString>, device);
    QFETCH(QString, why);
    tavlo::test::PrivatePulse speakersOnly;
    const auto current = qScopeGuard([this] { pulse_.makeCurrent(); });
    // The false brings up a server without the virtual microphone, leaving the sink's monitor.
    QVERIFY2(speakersOnly.start(false).isEmpty(), "no second server");
    // Confirms that the monitor does exist, so the refusal below is a choice and not the result of
    // an empty source list.
    QVERIFY(speakersOnly.pactlOutput({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                .contains(QStringLiteral("vsink.monitor")));

    Watched w = watched();
    QVERIFY(w.capture);
    const std::optional<QString> refused = refusalOf(w, device);
    QVERIFY2(refused, "a monitor must never be taken as the microphone");
    QVERIFY2(refused->contains(QStringLiteral("cannot open the source: ") + why), qPrintable(*refused));
    QVERIFY(!w.capture->isRunning());
    // No chunk may arrive before the refusal either.
    QCOMPARE(w.chunks, 0);
    const QString probe = w.capture->probe(device);
    // The probe must follow the same rule as the start and give the same reason.
    QVERIFY2(probe.contains(QStringLiteral("error: cannot open the source: ") + why), qPrintable(probe));
    // A level line would mean that the probe had read sound from the monitor.
    QVERIFY2(!probe.contains(QStringLiteral("level:")), qPrintable(probe));
    // Qt's list of input devices leaves the monitor out
    for (const AudioDeviceInfo& d : listAudioInputDevices())
        QVERIFY2(!d.id().endsWith(QLatin1String(".monitor")), qPrintable(d.id()));
}

void TestWasapiCapture::probeOpensAnIdleSource() {
    Watched idle = watched();
    QVERIFY(idle.capture);
    idle.capture->stop(); // nothing captures
    // the microphone hears silence: a level, not "no answer"
    QFuture<QString> silent;
    const qint64 callMs = timed([&] { silent = idle.capture->probeAsync(QStringLiteral("vmic")); });
    QVERIFY2(callMs < uiCallBoundMs, qPrintable(QString::number(callMs)));
    QTRY_VERIFY_WITH_TIMEOUT(silent.isFinished(), 10000);
    const QString quiet = silent.result();
    QVERIFY2(quiet.contains(QStringLiteral("opened\n")), qPrintable(quiet));
    // 1600 samples are 100 ms at 16 kHz.
    QVERIFY2(quiet.contains(QStringLiteral("read: 1600 samples")), qPrintable(quiet));
    // The space after the 0 makes the match exact: "rms 0.4" would not pass.
    QVERIFY2(quiet.contains(QStringLiteral("level: rms 0 ")), qPrintable(quiet));
    QVERIFY2(!quiet.contains(QStringLiteral("no answer")), qPrintable(quiet));

    // speech played into it shows in the level; the default device is the microphone
    auto player = pulse_.play(speech_);
    QVERIFY(player->waitForStarted(5000));
    QString loud;
    // Gives -1 when the report has no level line, so an empty or failed report counts as too
    // quiet.
    const auto rmsOf = [](const QString& report) {
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("level: rms (\\d+) ")).match(report);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    // One probe hears a short stretch and may fall into a pause, so it is repeated until one is
    // loud enough or the speech has ended.
    while (player->state() != QProcess::NotRunning && rmsOf(loud) < 300) {
        QFuture<QString> probe = idle.capture->probeAsync(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(probe.isFinished(), 10000);
        loud = probe.result();
    }
    QVERIFY2(rmsOf(loud) >= 300, qPrintable(loud));
    // No device was named, so the report must show that vmic was picked and not the sink's
    // monitor.
    QVERIFY2(loud.contains(QStringLiteral("chosen source: vmic")), qPrintable(loud));
    player->waitForFinished(20000);
    QVERIFY(!idle.capture->isRunning());
}

void TestWasapiCapture::recognizerShowsAndOutlivesALostServer() {
    // a program folder with this capture module and the test engine
    QTemporaryDir exe, support, data;
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + QLatin1Char('/') + captureModuleFileName(),
                        exe.filePath(captureModuleFileName())));
    QVERIFY(
        QFile::copy(QStringLiteral(FAKE_MODULES_DIR "/full/") + engineModuleFileName(), exe.filePath(engineModuleFileName())));
    for (const char* name : {NativeKwsBackend::modelFileName, NativeKwsBackend::templatesFileName}) {
        QFile f(exe.filePath(QLatin1String(name)));
        // These files hold one word each; the check of available() below shows that this is enough
        // with the test engine.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("model") > 0);
    }
    db::AppDatabase database(data.filePath(QStringLiteral("stelvan.sqlite")));
    // Stored before initialize(), so the recognizer starts listening without a call to setEnabled.
    db::await(database.setSetting(QStringLiteral("voice_enabled"), QStringLiteral("true")));

    // Held by pointer so that it can be destroyed halfway, before the next server starts.
    auto first = std::make_unique<tavlo::test::PrivatePulse>();
    // Declared before the later servers, so it runs after their destructors and the shared server
    // is the one left current.
    const auto current = qScopeGuard([this] { pulse_.makeCurrent(); });
    QVERIFY2(first->start().isEmpty(), "no second server");
    // The repository is given a pointer to the database, which is declared earlier and so outlives
    // the recognizer.
    VoiceRecognizer recognizer(
        settings::SettingsRepository(&database),
        std::make_unique<NativeKwsBackend>(NativeKwsBackend::Locations{exe.path(), support.path(), exe.path()}));
    db::await(recognizer.initialize());
    QVERIFY2(recognizer.state().available(), qPrintable(recognizer.getInitLog()));
    // Listening alone says the capture was started; receivingAudio must be true as well before the
    // server is killed.
    QTRY_VERIFY_WITH_TIMEOUT(recognizer.state().listening() && recognizer.state().receivingAudio(), 5000);

    // the server dies: the state says so within the bound
    first->killServer();
    QElapsedTimer sinceDeath;
    sinceDeath.start();
    QTRY_VERIFY_WITH_TIMEOUT(!recognizer.state().listening(), 3 * noticeBoundMs);
    QVERIFY2(sinceDeath.elapsed() <= noticeBoundMs, qPrintable(QString::number(sinceDeath.elapsed())));
    // The recognizer puts its own heading before the capture's message, so both parts are checked.
    QVERIFY2(recognizer.state().lastError().value_or(QString()).startsWith(
                 QStringLiteral("WASAPIキャプチャエラー: キャプチャが終了しました")),
             qPrintable(recognizer.state().lastError().value_or(QString())));
    first.reset();

    // a server with speakers only: no microphone, and the state says that
    tavlo::test::PrivatePulse speakersOnly;
    QVERIFY2(speakersOnly.start(false).isEmpty(), "no speakers-only server");
    // Nothing here asks for a new start: the recognizer must try again by itself, and 15 s leaves
    // room for its retries.
    QTRY_VERIFY_WITH_TIMEOUT(
        recognizer.state().lastError().value_or(QString()).contains(QStringLiteral("マイクが見つかりません")), 15000);
    QVERIFY(!recognizer.state().listening());

    // a microphone again: listening resumes by itself, the error is gone
    tavlo::test::PrivatePulse again;
    QVERIFY2(again.start().isEmpty(), "no third server");
    QTRY_VERIFY_WITH_TIMEOUT(recognizer.state().listening() && recognizer.state().receivingAudio(), 15000);
    // A resumed capture must also remove the old message, or the user would see an error while
    // listening works.
    QCOMPARE(recognizer.state().lastError(), std::nullopt);
    db::await(recognizer.setEnabled(false));
    QVERIFY(!recognizer.state().listening());
    // The recognizer is disposed of before its database is closed, so it does not outlast the
    // store it uses.
    recognizer.dispose();
    database.close();
}

// Runs with a QCoreApplication: the event loop is needed for the waits, a display is not.
QTEST_GUILESS_MAIN(TestWasapiCapture)
#include "tst_wasapi_capture.moc"
