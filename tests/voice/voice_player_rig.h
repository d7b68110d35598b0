#pragma once

// Spoken commands end to end: the player page in a real window playing a
// clip, the recogniser over the real capture module and keyword engine, and a
// private PulseAudio whose virtual microphone hears what the rig plays into
// its null sink (espeak-ng's Japanese voice speaking the words). For the
// end-to-end test and its benchmark; include it from one source per program.

#include "features/voice/native_kws_backend.h"
#include "features/voice/voice_recognizer.h"
#include "page_window_rig.h"
#include "support/private_pulse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace tavlo::voicetest {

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

class VoicePlayerRig : public PageWindowRig {
public:
    tavlo::test::PrivatePulse pulse;
    QTemporaryDir files;
    std::unique_ptr<tavlo::voice::VoiceRecognizer> recognizer;
    QString wakeWav, stopWav;

    /// Starts the server and speaks the two words; empty when it worked.
    QString prepare() {
        if (QString why = pulse.start(); !why.isEmpty()) return why;
        wakeWav = files.filePath(QStringLiteral("wake.wav"));
        stopWav = files.filePath(QStringLiteral("stop.wav"));
        if (QString why = tavlo::test::speakToWav(QStringLiteral("タブロ"), QStringLiteral("ja"), wakeWav); !why.isEmpty())
            return why;
        return tavlo::test::speakToWav(QStringLiteral("とめて"), QStringLiteral("ja"), stopWav);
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
        closePage();
        if (recognizer) recognizer->dispose();
        recognizer.reset();
    }
};

} // namespace tavlo::voicetest
