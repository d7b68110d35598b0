// MetronomeAudio, the binding of libaudio_engine.so: with the library missing
// (or named relative to the working directory), with a library that lacks one
// entry point, and with the real library from the program's own folder.

#include "features/player/metronome/metronome_audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

using tavlo::MetronomeSound;
using tavlo::player::MetronomeAudio;

namespace {

// Every line the binding logs.
QStringList logged;
QtMessageHandler previousHandler = nullptr;

void captureMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith("[audio_engine]")) logged << message;
    previousHandler(type, context, message);
}

// Every operation of the wrapper, as a caller would make them, checking that
// each completes at once.
void callEverything(MetronomeAudio& audio) {
    QVERIFY(audio.initialize().isFinished());
    QVERIFY(audio.startMetronome(120, MetronomeSound::kidsBell, 1.7).isFinished());
    QVERIFY(audio.setMetronomeBpm(90).isFinished());
    QVERIFY(audio.setMetronomeSound(MetronomeSound::woodBlock).isFinished());
    QVERIFY(audio.preview(MetronomeSound::electronic).isFinished());
    QVERIFY(audio.stopMetronome().isFinished());
}

} // namespace

class TestMetronomeAudio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { previousHandler = qInstallMessageHandler(captureMessages); }
    void init() { logged.clear(); }
    void unloadableLibraryFailsOnceAndSilently_data();
    void unloadableLibraryFailsOnceAndSilently();
    void libraryLackingOneSymbolCountsAsMissing();
    void realLibraryFromProgramFolder();
};

void TestMetronomeAudio::unloadableLibraryFailsOnceAndSilently_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("why");
    QTemporaryDir dir; // removed at once: the path then names nothing
    QTest::newRow("no such file") << dir.filePath("libaudio_engine.so") << "No such file";
    // A bare name would be looked up in the working directory or the library
    // search path; the real library sits in the working directory here.
    QTest::newRow("name relative to the working directory") << "libaudio_engine.so"
                                                            << "not an absolute library path";
    QTest::newRow("not a library") << QCoreApplication::applicationFilePath() << "";
}

void TestMetronomeAudio::unloadableLibraryFailsOnceAndSilently() {
    QFETCH(QString, path);
    QFETCH(QString, why);
    QVERIFY(QDir::setCurrent(QCoreApplication::applicationDirPath()));
    QVERIFY(QFileInfo::exists("libaudio_engine.so"));

    MetronomeAudio audio(path);
    QVERIFY(!audio.isReady());
    callEverything(audio);
    QVERIFY(audio.hasFailed());
    QVERIFY(!audio.isReady());
    callEverything(audio); // a failed wrapper never tries again
    audio.dispose();
    QVERIFY(!audio.isReady());

    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.first().startsWith("[audio_engine] load failed: "), qPrintable(logged.first()));
    QVERIFY2(logged.first().size() > QString("[audio_engine] load failed: ").size(), "the error follows");
    QVERIFY2(logged.first().contains(why), qPrintable(logged.first()));
}

void TestMetronomeAudio::libraryLackingOneSymbolCountsAsMissing() {
    // Kept open here, so that the count of calls into it survives the
    // binding's attempt.
    void* lacking = dlopen(LACKING_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(lacking, dlerror());
    auto calls = reinterpret_cast<int (*)()>(dlsym(lacking, "lacking_engine_calls"));
    QVERIFY(calls);
    QVERIFY(dlsym(lacking, "audio_engine_init"));
    QVERIFY(!dlsym(lacking, "audio_engine_set_metronome_volume"));

    {
        MetronomeAudio audio(QStringLiteral(LACKING_ENGINE_PATH));
        callEverything(audio);
        callEverything(audio);
        QVERIFY(audio.hasFailed());
        QVERIFY(!audio.isInitialized());
    }
    QCOMPARE(logged.size(), 1);
    QVERIFY(logged.first().startsWith("[audio_engine] load failed: "));
    QVERIFY2(logged.first().contains("audio_engine_set_metronome_volume"), qPrintable(logged.first()));
    // Nothing in it was called, not even init; nor shutdown on disposal.
    QCOMPARE(calls(), 0);
    dlclose(lacking);
}

void TestMetronomeAudio::realLibraryFromProgramFolder() {
    QCOMPARE(MetronomeAudio::defaultLibraryPath(), QCoreApplication::applicationDirPath() + "/libaudio_engine.so");
    QVERIFY(QFileInfo::exists(MetronomeAudio::defaultLibraryPath()));
    // The same library, opened here to look at the engine from outside.
    void* engine = dlopen(QFile::encodeName(MetronomeAudio::defaultLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(engine, dlerror());
    auto lastError = reinterpret_cast<const char* (*)()>(dlsym(engine, "audio_engine_last_error"));
    auto stop = reinterpret_cast<int32_t (*)()>(dlsym(engine, "audio_engine_stop_metronome"));
    QVERIFY(lastError && stop);

    {
        MetronomeAudio audio;
        QCOMPARE(audio.libraryPath(), MetronomeAudio::defaultLibraryPath());
        QVERIFY(audio.initialize().isFinished());
        QVERIFY(audio.isReady() != audio.hasFailed());
        if (audio.isReady()) {
            // A sound output opened: the engine runs (silently here).
            QCOMPARE(stop(), AUDIO_ENGINE_OK);
            QVERIFY(audio.startMetronome(120, MetronomeSound::mechanical, 0.0).isFinished());
            QVERIFY(audio.preview(MetronomeSound::electronic).isFinished()); // full volume, but only one click
            QVERIFY(audio.stopMetronome().isFinished());
            audio.dispose();
            QVERIFY(!audio.isInitialized());
            QCOMPARE(stop(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED); // dispose shut the engine down
        } else {
            // No sound output (as on CI): init was called and said why.
            QVERIFY(lastError() != nullptr);
            QVERIFY(QString::fromUtf8(lastError()).contains("sound output"));
            QCOMPARE(stop(), AUDIO_ENGINE_ERROR_NOT_INITIALIZED);
            callEverything(audio);
            QVERIFY(audio.hasFailed());
        }
    }
    QVERIFY2(logged.isEmpty(), "binding succeeded; a failing init logs nothing");
    dlclose(engine);
}

QTEST_GUILESS_MAIN(TestMetronomeAudio)
#include "tst_metronome_audio.moc"
