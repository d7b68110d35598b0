// Spoken commands on the player page, end to end: "タブロ" then "とめて"
// spoken into a virtual microphone pause the playing clip; "とめて" alone is
// refused for want of the wake word; with the wake word not required it
// pauses at once. Needs the real keyword engine beside the program and its
// model files; skipped while the build has neither.

#include "voice_player_rig.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace tavlo;

namespace {

const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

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
        const QString why = prepare();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        capturedLog = &log_;
        previousHandler = qInstallMessageHandler(keepLog);
    }
    void cleanup() { close(); }
    void cleanupTestCase() {
        if (previousHandler) qInstallMessageHandler(previousHandler);
        capturedLog = nullptr;
    }

    void wakeThenStopPauses() {
        open(clip, true);
        QVERIFY(say(wakeWav));
        QVERIFY(say(stopWav));
        QVERIFY2(QTest::qWaitFor([this] { return !playing(); }, 5000), qPrintable(log_.join(QLatin1Char('\n'))));
    }

    void stopAloneIsRefused() {
        open(clip, true);
        log_.clear();
        QVERIFY(say(stopWav));
        QVERIFY2(QTest::qWaitFor([this] { return log_.contains(QStringLiteral("[KWS] VoiceCommand.stop ignored (needs wake)")); },
                                 5000),
                 qPrintable(log_.join(QLatin1Char('\n'))));
        QTest::qWait(1000);
        QVERIFY(playing());
    }

    void stopWithoutWakeRequiredPauses() {
        open(clip, false);
        QVERIFY(say(stopWav));
        QVERIFY2(QTest::qWaitFor([this] { return !playing(); }, 5000), qPrintable(log_.join(QLatin1Char('\n'))));
    }

private:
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
