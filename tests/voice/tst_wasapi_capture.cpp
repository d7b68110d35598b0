// The real capture module (wasapi_capture.so over PulseAudio) through its
// binding, against a private PulseAudio server whose virtual microphone
// hears what is played into its null sink.

#include "features/voice/audio_input_devices.h"
#include "features/voice/native_kws_backend.h"

#include "support/private_pulse.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstdlib>
#include <optional>

using namespace tavlo;
using namespace tavlo::voice;

namespace {

/// The samples of a 16-bit mono WAV file.
QList<qint16> readWav(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") {
            QList<qint16> samples;
            const qsizetype end = std::min<qsizetype>(bytes.size(), at + 8 + size);
            for (qsizetype i = at + 8; i + 1 < end; i += 2)
                samples << qFromLittleEndian<qint16>(bytes.constData() + i);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

QList<qint16> toSamples(const QByteArray& bytes) {
    QList<qint16> samples;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        samples << qFromLittleEndian<qint16>(bytes.constData() + i);
    return samples;
}

/// First and last sample louder than the threshold; (-1, -1) for none.
std::pair<qsizetype, qsizetype> soundSpan(const QList<qint16>& s, int threshold = 300) {
    qsizetype first = -1, last = -1;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (std::abs(int(s[i])) > threshold) {
            if (first < 0) first = i;
            last = i;
        }
    }
    return {first, last};
}

QByteArray blockBytes(const QList<qint16>& s, qsizetype from, qsizetype count) {
    QByteArray bytes(count * 2, '\0');
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint16>(from + i < s.size() ? s[from + i] : 0, bytes.data() + 2 * i);
    return bytes;
}

} // namespace

class TestWasapiCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playedSpeechComesBackUnchanged();
    void probeBesideARunningCapture();
    void refusedSourceAndIdleStop();
    void qtInputListIdsOpen();
    void cleanupTestCase();

private:
    std::unique_ptr<WasapiCapture> load() {
        auto capture = WasapiCapture::tryLoad(QCoreApplication::applicationDirPath());
        if (!capture) qWarning() << "no" << captureModuleFileName() << "in" << QCoreApplication::applicationDirPath();
        return capture;
    }

    tavlo::test::PrivatePulse pulse_;
    QTemporaryDir dir_;
    QString speech_;
};

void TestWasapiCapture::initTestCase() {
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
    capture->startStream(QStringLiteral("vmic"), 3, [&captured](const QByteArray& chunk) { captured += chunk; });

    const QString diag = capture->getDiagLog();
    QVERIFY2(diag.contains(QStringLiteral("server: ") + pulse_.serverAddress()), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("source: vmic")), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("format: s16le 1ch 16000 Hz")), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("flags: 0x3")), qPrintable(diag));
    QVERIFY2(diag.contains(QStringLiteral("no effect")), qPrintable(diag));
    qInfo().noquote() << "diagnostic log:\n" + diag;

    const QList<qint16> played = readWav(speech_);
    QVERIFY(played.size() > 8000);
    const auto [playedFirst, playedLast] = soundSpan(played);
    QVERIFY(playedFirst >= 0);

    QTRY_VERIFY_WITH_TIMEOUT(!captured.isEmpty(), 5000); // the device delivers
    auto player = pulse_.play(speech_);
    QVERIFY(player->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(player->state() == QProcess::NotRunning, 20000);
    QCOMPARE(player->exitCode(), 0);
    // the module keeps capturing; wait until the whole sound has come back
    QTRY_VERIFY_WITH_TIMEOUT(soundSpan(toSamples(captured)).second >= 0 &&
                                 toSamples(captured).size() >
                                     soundSpan(toSamples(captured)).first + (played.size() - playedFirst) + 1600,
                             5000);
    capture->stop();
    QVERIFY2(capture->getDiagLog().endsWith(QStringLiteral("stopped\n")), qPrintable(capture->getDiagLog()));
    QVERIFY(!capture->getDiagLog().contains(QStringLiteral("dropped")));

    const QList<qint16> got = toSamples(captured);
    const auto [gotFirst, gotLast] = soundSpan(got);
    QVERIFY(gotFirst >= 0);
    // the same number of samples from the first sound to the last
    QCOMPARE(gotLast - gotFirst, playedLast - playedFirst);
    // the same level profile, 10 ms by 10 ms
    for (qsizetype at = 0; playedFirst + at < played.size(); at += 160) {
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
    QTRY_VERIFY(chunks > 3);
    auto player = pulse_.play(speech_);
    QVERIFY(player->waitForStarted(5000));
    QTest::qWait(600); // into the speech

    QElapsedTimer clock;
    clock.start();
    const QString report = capture->probe(QStringLiteral("vmic"));
    const qint64 took = clock.elapsed();
    qInfo().noquote() << QStringLiteral("probe (%1 ms):\n").arg(took) + report;
    QVERIFY2(took <= 300, qPrintable(QString::number(took)));
    QVERIFY2(report.contains(QStringLiteral("source: vmic")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("format: s16le 1ch 16000 Hz")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("level: rms")), qPrintable(report));

    // the capture ran on through the probe
    const int before = chunks;
    QTRY_VERIFY(chunks > before + 3);
    player->waitForFinished(20000);

    clock.restart();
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
    try {
        capture->startStream(QStringLiteral("no_such_source"), 0, [](const QByteArray&) {});
        QFAIL("a missing source must be refused");
    } catch (const KwsError& e) {
        QVERIFY2(e.message().startsWith(QStringLiteral("WASAPI起動失敗:\n")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("source: no_such_source")), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("error: cannot open the source")), qPrintable(e.message()));
    }
    QVERIFY(!capture->isRunning());
}

void TestWasapiCapture::qtInputListIdsOpen() {
    const QList<AudioDeviceInfo> devices = listAudioInputDevices();
    bool sawVirtual = false;
    for (const AudioDeviceInfo& device : devices) {
        if (device.id() == QLatin1String("vmic")) {
            sawVirtual = true;
            QCOMPARE(device.label(), QStringLiteral("Virtual microphone"));
        }
        auto capture = load();
        QVERIFY(capture);
        int bytes = 0;
        capture->startStream(device.id(), 0, [&bytes](const QByteArray& chunk) { bytes += int(chunk.size()); });
        QTRY_VERIFY2(bytes >= 3200, qPrintable(device.id()));
        capture->stop();
    }
    QVERIFY(sawVirtual);
}

QTEST_GUILESS_MAIN(TestWasapiCapture)
#include "tst_wasapi_capture.moc"
