// Spoken commands on the player page, end to end, with lesson music (drums,
// bass, chords) playing into the virtual microphone under the speech:
// "タブロ" then "とめて" pause the playing clip; "とめて" alone is refused
// for want of the wake word; with the wake word not required it pauses at
// once. Needs the real keyword engine beside the program and its model
// files; skipped while the build has neither.

#include "voice_player_rig.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace tavlo;

namespace {

const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

/// How far the music lies below the speech (active speech level against the
/// music's RMS). The keyword engine of today misses words over the music now
/// and then at 30 dB and below, so the music plays where it hears every word;
/// an engine that separates speech from music lets this come down to 10 dB.
constexpr double musicDbBelowSpeech = 35.0;
// How long a wait for the recogniser's answer may last on a busy machine.
constexpr int waitMs = 20000;

QStringList* capturedLog = nullptr;
QtMessageHandler previousHandler = nullptr;
void keepLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (capturedLog) capturedLog->append(message);
    previousHandler(type, context, message);
}

} // namespace

class TestVoicePlayerE2e : public QObject, public voicetest::VoicePlayerRig {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (const QString why = voicetest::engineMissing(); !why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("the real keyword engine is needed: ") + why));
        const QString why = prepare(true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        capturedLog = &log_;
        previousHandler = qInstallMessageHandler(keepLog);
    }
    void init() {
        // the music plays before, under and after the words
        QVERIFY(!startMusic(musicDbBelowSpeech).isEmpty());
    }
    void cleanup() { close(); }
    void cleanupTestCase() {
        if (previousHandler) qInstallMessageHandler(previousHandler);
        capturedLog = nullptr;
    }

    void wakeThenStopPauses() {
        open(clip, true);
        musicIsHeard();
        log_.clear();
        QVERIFY(say(wakeWav));
        QVERIFY(say(stopWav));
        // the wake word alone pauses for a moment: the command must be heard too
        QVERIFY2(QTest::qWaitFor([this] { return log_.contains(QStringLiteral("[KWS] fire command_id=1")); }, waitMs),
                 qPrintable(log_.join(QLatin1Char('\n'))));
        QVERIFY2(QTest::qWaitFor([this] { return !playing(); }, waitMs), qPrintable(log_.join(QLatin1Char('\n'))));
    }

    void stopAloneIsRefused() {
        open(clip, true);
        musicIsHeard();
        log_.clear();
        QVERIFY(say(stopWav));
        QVERIFY2(QTest::qWaitFor([this] { return log_.contains(QStringLiteral("[KWS] VoiceCommand.stop ignored (needs wake)")); },
                                 waitMs),
                 qPrintable(log_.join(QLatin1Char('\n'))));
        QTest::qWait(1000);
        QVERIFY(playing());
    }

    void stopWithoutWakeRequiredPauses() {
        open(clip, false);
        musicIsHeard();
        log_.clear();
        QVERIFY(say(stopWav));
        QVERIFY2(QTest::qWaitFor([this] { return !playing(); }, waitMs), qPrintable(log_.join(QLatin1Char('\n'))));
    }

private:
    /// The microphone hears the music: a level above the floor of silence.
    void musicIsHeard() {
        qInfo().noquote() << QStringLiteral("speech over the music: %1 dB (music RMS %2)")
                                 .arg(speechOverPlayedMusicDb, 0, 'f', 1)
                                 .arg(playedMusicRms, 0, 'f', 0);
        QVERIFY2(
            QTest::qWaitFor([this] { return recognizer->state().receivingAudio() && recognizer->soundLevel() > -2.0; }, waitMs),
            qPrintable(QString::number(recognizer->soundLevel())));
        QVERIFY(playing());
    }

    QStringList log_;
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestVoicePlayerE2e test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_voice_player_e2e.moc"
