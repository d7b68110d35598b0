#pragma once

// Spoken commands end to end: the player page in a real window playing a
// clip, the recogniser over the real capture module and keyword engine, and a
// private PulseAudio whose virtual microphone hears what the rig plays into
// its null sink (espeak-ng's Japanese voice speaking the words, and, when
// asked, lesson music made with sox under them: drums, bass and chords, at a
// given level below the speech). For the end-to-end test and its benchmark;
// include it from one source per program.

#include "features/voice/native_kws_backend.h"
#include "features/voice/voice_recognizer.h"
#include "page_window_rig.h"
#include "support/private_pulse.h"
#include "support/wav_samples.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace tavlo::voicetest {

using tavlo::test::activeRms;
using tavlo::test::wavSamples;
using tavlo::test::wholeRms;
using tavlo::test::writeWav;

/// Why the real keyword engine cannot be used on this build; empty when it can.
inline QString engineMissing() {
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (!QFileInfo::exists(exeDir + QStringLiteral("/kws_engine.so")))
        return QStringLiteral("kws_engine.so is not built beside the program (%1)").arg(exeDir);
    for (const char* name : {"kws_ja.onnx", "templates_ja.bin"})
        if (!QFileInfo::exists(QStringLiteral(TAVLO_KWS_ASSETS "/") + QLatin1String(name)))
            return QStringLiteral("assets/kws/%1 is missing").arg(QLatin1String(name));
    return {};
}

/// Runs sox; empty when it worked, else why not.
inline QString sox(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("sox"), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("sox %1 failed: %2")
            .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(p.readAllStandardError()));
    return {};
}

/// Makes 32 s of lesson-like music at 16 kHz mono in `folder`/music.wav: a
/// kick on every beat, hats between, a snare on two and four, a square-wave
/// bass and plucked chords going round A minor, F, C and G at 120 beats a
/// minute. Empty when it worked, else why not.
inline QString makeLessonMusic(const QString& folder) {
    const auto at = [&folder](const QString& name) { return QDir(folder).filePath(name); };
    const QStringList out{QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-b"), QStringLiteral("16")};
    const auto synth = [&](const QString& file, int channels, const QStringList& effects) {
        return sox(QStringList{QStringLiteral("-n")} + out +
                   QStringList{QStringLiteral("-c"), QString::number(channels), at(file)} + effects);
    };
    const QList<std::pair<QString, QStringList>> parts{
        {QStringLiteral("kick.wav"),
         QStringLiteral("synth 0.12 sine 150:45 fade q 0.002 0.12 0.09 pad 0 0.38 repeat 15").split(' ')},
        {QStringLiteral("hat.wav"),
         QStringLiteral("synth 0.05 noise highpass 5000 fade q 0.001 0.05 0.045 pad 0.25 0.2 repeat 15").split(' ')},
        {QStringLiteral("snare.wav"),
         QStringLiteral("synth 0.12 noise lowpass 3000 fade q 0.001 0.12 0.1 pad 0.5 0.38 repeat 7").split(' ')},
    };
    for (const auto& [file, effects] : parts)
        if (QString why = synth(file, 1, effects); !why.isEmpty()) return why;
    const QStringList roots{QStringLiteral("A1"), QStringLiteral("F1"), QStringLiteral("C2"), QStringLiteral("G1")};
    const QList<QStringList> chords{{QStringLiteral("A3"), QStringLiteral("C4"), QStringLiteral("E4")},
                                    {QStringLiteral("F3"), QStringLiteral("A3"), QStringLiteral("C4")},
                                    {QStringLiteral("C4"), QStringLiteral("E4"), QStringLiteral("G4")},
                                    {QStringLiteral("G3"), QStringLiteral("B3"), QStringLiteral("D4")}};
    QStringList bassBars, chordBars;
    for (int i = 0; i < 4; ++i) {
        const QString bass = QStringLiteral("bass%1.wav").arg(i);
        if (QString why =
                synth(bass, 1,
                      QStringLiteral("synth 0.5 square %1 lowpass 500 fade q 0.01 0.5 0.05 repeat 3").arg(roots[i]).split(' '));
            !why.isEmpty())
            return why;
        const QString three = QStringLiteral("chord%1_3ch.wav").arg(i);
        if (QString why = synth(three, 3,
                                QStringList{QStringLiteral("synth"), QStringLiteral("2"), QStringLiteral("pluck"), chords[i][0],
                                            QStringLiteral("pluck"), chords[i][1], QStringLiteral("pluck"), chords[i][2]});
            !why.isEmpty())
            return why;
        const QString chord = QStringLiteral("chord%1.wav").arg(i);
        if (QString why = sox({at(three), QStringLiteral("-c"), QStringLiteral("1"), at(chord)}); !why.isEmpty()) return why;
        bassBars << at(bass);
        chordBars << at(chord);
    }
    if (QString why = sox(bassBars + QStringList{at(QStringLiteral("bass.wav"))}); !why.isEmpty()) return why;
    if (QString why = sox(chordBars + QStringList{at(QStringLiteral("chords.wav"))}); !why.isEmpty()) return why;
    if (QString why =
            sox({QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("0.5"), at(QStringLiteral("kick.wav")),
                 QStringLiteral("-v"), QStringLiteral("0.25"), at(QStringLiteral("hat.wav")), QStringLiteral("-v"),
                 QStringLiteral("0.3"), at(QStringLiteral("snare.wav")), QStringLiteral("-v"), QStringLiteral("0.4"),
                 at(QStringLiteral("bass.wav")), QStringLiteral("-v"), QStringLiteral("0.45"), at(QStringLiteral("chords.wav")),
                 at(QStringLiteral("bar.wav")), QStringLiteral("norm"), QStringLiteral("-3")});
        !why.isEmpty())
        return why;
    return sox({at(QStringLiteral("bar.wav")), at(QStringLiteral("music.wav")), QStringLiteral("repeat"), QStringLiteral("3")});
}

class VoicePlayerRig : public PageWindowRig {
public:
    tavlo::test::PrivatePulse pulse;
    QTemporaryDir files;
    std::unique_ptr<tavlo::voice::VoiceRecognizer> recognizer;
    QString wakeWav, stopWav;
    /// The lesson music, unscaled (made by prepare when asked for).
    QString musicWav;
    std::unique_ptr<QProcess> musicPlayer;
    /// The speech's level over the music's that startMusic played, in dB.
    double speechOverPlayedMusicDb = 0;
    double playedMusicRms = 0;

    /// Starts the server and speaks the two words, and makes the lesson
    /// music when asked; empty when it worked.
    QString prepare(bool withMusic = false) {
        if (QString why = pulse.start(); !why.isEmpty()) return why;
        wakeWav = files.filePath(QStringLiteral("wake.wav"));
        stopWav = files.filePath(QStringLiteral("stop.wav"));
        if (QString why = tavlo::test::speakToWav(QStringLiteral("タブロ"), QStringLiteral("ja"), wakeWav); !why.isEmpty())
            return why;
        if (QString why = tavlo::test::speakToWav(QStringLiteral("とめて"), QStringLiteral("ja"), stopWav); !why.isEmpty())
            return why;
        if (!withMusic) return {};
        const QString folder = files.filePath(QStringLiteral("music"));
        QDir().mkpath(folder);
        if (QString why = makeLessonMusic(folder); !why.isEmpty()) return why;
        musicWav = QDir(folder).filePath(QStringLiteral("music.wav"));
        return {};
    }

    /// Starts the lesson music into the microphone, `dbBelowSpeech` below the
    /// quieter of the two words; it plays until stopMusic (or for 32 s).
    /// Returns the music file played, empty when it could not start.
    QString startMusic(double dbBelowSpeech) {
        const QList<qint16> music = wavSamples(musicWav);
        const double speech = std::min(activeRms(wavSamples(wakeWav)), activeRms(wavSamples(stopWav)));
        const double gain = speech / std::pow(10.0, dbBelowSpeech / 20) / wholeRms(music);
        QList<qint16> scaled;
        scaled.reserve(music.size());
        for (const qint16 s : music)
            scaled << qint16(std::clamp(std::lround(s * gain), -32768L, 32767L));
        const QString path = files.filePath(QStringLiteral("music_%1db.wav").arg(dbBelowSpeech));
        if (!writeWav(path, scaled)) return {};
        speechOverPlayedMusicDb = 20 * std::log10(speech / wholeRms(scaled));
        playedMusicRms = wholeRms(scaled);
        musicPlayer = pulse.play(path);
        return musicPlayer->waitForStarted(5000) ? path : QString();
    }

    void stopMusic() {
        if (!musicPlayer) return;
        musicPlayer->kill();
        musicPlayer->waitForFinished(3000);
        musicPlayer.reset();
    }

    /// Voice control on (wake word required or not), the recogniser listening
    /// to the virtual microphone, the page open on the clip and playing.
    void open(const QString& clip, bool wakeRequired) {
        using namespace tavlo;
        playertest::putSetting(*db_, QStringLiteral("voice_enabled"), QStringLiteral("true"));
        playertest::putSetting(*db_, QStringLiteral("voice_wake_required"),
                               wakeRequired ? QStringLiteral("true") : QStringLiteral("false"));
        playertest::putSetting(*db_, QStringLiteral("voice_device_id"),
                               QString::fromLatin1(tavlo::test::PrivatePulse::sourceName));
        voice::NativeKwsBackend::Locations where{QCoreApplication::applicationDirPath(),
                                                 files.filePath(QStringLiteral("support")), QStringLiteral(TAVLO_KWS_ASSETS)};
        recognizer = std::make_unique<voice::VoiceRecognizer>(settings::SettingsRepository(db_.get()),
                                                              std::make_unique<voice::NativeKwsBackend>(where));
        playertest::wait(recognizer->initialize());
        QVERIFY2(recognizer->state().listening(), qPrintable(recognizer->getInitLog()));
        const qint64 video = playertest::addLocalVideo(*db_, QStringLiteral("レッスン"), clip);
        openPage(video, 0);
        rig_->services->attachRecognizer(recognizer.get());
        QVERIFY(QTest::qWaitFor([this] { return playing(); }, 15000));
    }

    bool playing() const { return pc_ && pc_->player() && pc_->player()->state().isPlaying(); }

    /// Plays a WAV file into the microphone and returns once it has been played.
    bool say(const QString& wav) {
        auto player = pulse.play(wav);
        if (!player->waitForStarted(5000)) return false;
        return QTest::qWaitFor([&] { return player->state() == QProcess::NotRunning; }, 15000) && player->exitCode() == 0;
    }

    void close() {
        stopMusic();
        closePage();
        if (recognizer) recognizer->dispose();
        recognizer.reset();
    }
};

} // namespace tavlo::voicetest
