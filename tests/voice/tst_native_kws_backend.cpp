// The native keyword-spotting backend: its initialisation log when the
// modules are missing or refuse, where it looks for modules and model files,
// and how it feeds captured audio to the engine. The two native modules are
// stood in for by small test modules (fake_modules/) that record their calls.

#include "core/db/app_database.h"
#include "features/voice/native_kws_backend.h"
#include "features/voice/voice_recognizer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

using namespace tavlo;
using namespace tavlo::voice;

// The backend runs here against real shared libraries, copied into temporary folders and loaded by
// the test as well. Both sides load the same file and so share the module's statics: the test
// queues chunks, ids and refusals through its own handle and reads back a record of the calls the
// backend made. Audio goes from the capture module through the backend's poll to the engine
// module, and ids and levels come back through handlers. The handlers need a running event loop,
// so the checks wait with QTRY macros or qWait. Some tests put a recogniser with a settings
// database on top.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// The variant is a subfolder of the build's module directory, while the file name stays the same,
// so the backend finds a variant under the name it looks for.
QString fakeModule(const QString& variant, const QString& fileName) {
    return QStringLiteral(FAKE_MODULES_DIR "/%1/%2").arg(variant, fileName);
}

// Packs the values as 16-bit little-endian, the form a capture chunk has: {3, 4} becomes the bytes
// 03 00 04 00.
QByteArray samples(const QList<qint16>& values) {
    QByteArray bytes(values.size() * 2, '\0');
    for (int i = 0; i < values.size(); ++i)
        qToLittleEndian<qint16>(values[i], bytes.data() + 2 * i);
    return bytes;
}

/// n samples alternating +a / -a (RMS = a).
QByteArray square(qint16 amplitude, int n) {
    QList<qint16> v;
    // With both signs at the same size each square is amplitude squared, so the RMS is exact and
    // needs no rounding.
    for (int i = 0; i < n; ++i)
        v << qint16(i % 2 ? -amplitude : amplitude);
    return samples(v);
}

/// An executable folder, an application-support folder and a packaged-asset
/// folder of their own, with the test modules copied in on request.
struct Folders {
    // Separate directories let a test tell from a path in the log where a file was taken from.
    // Every Folders has its own module copies, so records and queues start out empty in each test.
    QTemporaryDir exe;
    QTemporaryDir support;
    QTemporaryDir assets;
    // The test's own handles on the module copies, through which the control functions below are
    // resolved.
    QLibrary capture;
    QLibrary engine;

    NativeKwsBackend::Locations locations() const { return {exe.path(), support.path(), assets.path()}; }
    // The lines that open the log of every initialize run, ahead of the results for the modules.
    QString expectedHeader() const { return QStringLiteral("=== KwsBackend.initialize ===\nexeDir: %1\n").arg(exe.path()); }

    // Copies the variant beside the executable and loads it for the test too. The control
    // functions resolve symbols through this handle, so they can be called after this and not
    // before.
    void installCapture(const QString& variant = QStringLiteral("full")) {
        const QString target = exe.filePath(captureModuleFileName());
        QVERIFY(QFile::copy(fakeModule(variant, captureModuleFileName()), target));
        capture.setFileName(target);
        QVERIFY2(capture.load(), qPrintable(capture.errorString()));
    }
    void installEngine(const QString& variant = QStringLiteral("full")) {
        const QString target = exe.filePath(engineModuleFileName());
        QVERIFY(QFile::copy(fakeModule(variant, engineModuleFileName()), target));
        engine.setFileName(target);
        QVERIFY2(engine.load(), qPrintable(engine.errorString()));
    }
    // Creates missing parent folders, which the kws folder under support needs, and replaces the
    // content of a file that is already there.
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // With both files here the backend uses them in place and needs no assets. Their content does
    // not matter unless a test sets a refused prefix, as the fake engine reads them just for that.
    void modelsBesideExe() {
        writeFile(exe.filePath(QStringLiteral("kws_ja.onnx")), "model");
        writeFile(exe.filePath(QStringLiteral("templates_ja.bin")), "templates");
    }

    // control of the test modules
    QString captureCalls() {
        // The cast has to repeat the C signature of the exported function, since resolve returns
        // an untyped pointer. The calls come back joined by semicolons, in the order they were
        // made.
        return QString::fromUtf8(reinterpret_cast<const char* (*)()>(capture.resolve("fake_capture_calls"))());
    }
    // The fake copies its record under its lock, so this may be called while the engine thread is
    // pushing.
    QString engineCalls() { return QString::fromUtf8(reinterpret_cast<const char* (*)()>(engine.resolve("fake_kws_calls"))()); }
    void setStartResult(int r) { reinterpret_cast<void (*)(int)>(capture.resolve("fake_capture_set_start_result"))(r); }
    void queueChunk(const QByteArray& b) {
        // The fake copies the bytes, so a temporary array will do. A chunk beyond its 256 entries
        // or 65536 bytes is dropped without a sign.
        reinterpret_cast<void (*)(const char*, int)>(capture.resolve("fake_capture_queue_chunk"))(b.constData(), int(b.size()));
    }
    int chunksLeft() { return reinterpret_cast<int (*)()>(capture.resolve("fake_capture_chunks_left"))(); }
    int reads() { return reinterpret_cast<int (*)()>(capture.resolve("fake_capture_reads"))(); }
    void setOverreport(int extra) { reinterpret_cast<void (*)(int)>(capture.resolve("fake_capture_set_overreport"))(extra); }
    void fillTexts(bool on) { reinterpret_cast<void (*)(int)>(capture.resolve("fake_capture_fill_texts"))(on ? 1 : 0); }
    void setEngineResults(int init, int templates) {
        // Sets the plain return codes of kws_init and kws_load_templates; a file that begins with
        // the refused prefix is answered with -7 whatever is set here.
        reinterpret_cast<void (*)(int, int)>(engine.resolve("fake_kws_set_results"))(init, templates);
    }
    void refuseContent(const char* prefix) {
        reinterpret_cast<void (*)(const char*)>(engine.resolve("fake_kws_refuse_content"))(prefix);
    }
    void setLastError(const char* text) {
        // Null makes the engine report no error text at all. Other texts are copied by the fake,
        // so the pointer need not stay valid.
        reinterpret_cast<void (*)(const char*)>(engine.resolve("fake_kws_set_last_error"))(text);
    }
    // Each push takes one queued id; once the queue is used up, pushes answer -1, which means no
    // keyword.
    void queuePushResult(int id) { reinterpret_cast<void (*)(int)>(engine.resolve("fake_kws_queue_push_result"))(id); }
    // A held push waits before it is recorded, so it shows in heldPushes and not yet in
    // engineCalls.
    void holdPushes(bool hold) { reinterpret_cast<void (*)(int)>(engine.resolve("fake_kws_hold_pushes"))(hold ? 1 : 0); }
    int heldPushes() { return reinterpret_cast<int (*)()>(engine.resolve("fake_kws_held_pushes"))(); }
};

// Collects what one listening session delivers. The handlers keep a pointer to this object, so it
// has to stay in place for as long as events can still reach them.
struct Session {
    QStringList results;
    QList<double> levels;
    KwsBackend::ResultHandler onResult() {
        return [this](const QString& t) { results << t; };
    }
    KwsBackend::LevelHandler onLevel() {
        return [this](double l) { levels << l; };
    }
};

} // namespace

// Slots that use the modules build their own Folders and backend, which keeps them independent of
// the order they run in. A slot whose name ends in _data supplies the rows for the slot it is
// named after.
class TestNativeKwsBackend : public QObject {
    Q_OBJECT
private slots:
    void missingModules();
    void moduleInWorkingDirectoryIsNotUsed();
    void recognizerStaysNotListeningWithoutModules();
    void unusableModules_data();
    void unusableModules();
    void modelFiles_data();
    void modelFiles();
    void refusedCopiesAreCopiedAgain_data();
    void refusedCopiesAreCopiedAgain();
    void engineRefusals_data();
    void engineRefusals();
    void listeningFeedsTheEngine();
    void captureStartArguments_data();
    void captureStartArguments();
    void refusedCaptureStart();
    void disposeShutsTheEngineDown();
    void pollsOnceEvery10ms();
    void untrustedModuleAnswers();
    void streamErrorEndsListening();
    void busyEngineDoesNotHoldThePoll();
    void idsOfAnEndedSessionAreDropped_data();
    void idsOfAnEndedSessionAreDropped();
    void recognizerHearsKeywordsInPlayedAudio();
    void refusingCaptureIsRetriedByTheRecognizer();
    void level_data();
    void level();
};

// With nothing installed, initialize gives up at the capture module: the log ends with that line
// and has none for the engine.
void TestNativeKwsBackend::missingModules() {
    Folders f;
    NativeKwsBackend backend(f.locations());
    QCOMPARE(backend.initLog(), QStringLiteral("(initialize 未実行)"));

    QCOMPARE(backend.initialize(), false);
    const QString expected = f.expectedHeader() + QStringLiteral("wasapi_capture.so: FAILED\n");
    QCOMPARE(backend.initLog(), expected);
    QCOMPARE(backend.initialize(), false); // a new run writes a fresh log
    QCOMPARE(backend.initLog(), expected);

    Session s;
    backend.startListening(s.onResult(), s.onLevel()); // nothing loaded: nothing happens
    backend.stopListening();
    backend.dispose();
    // Leaves time for about three 10 ms polls, so a poll started by mistake would show up in the
    // lists.
    QTest::qWait(30);
    QVERIFY(s.results.isEmpty());
    QVERIFY(s.levels.isEmpty());
}

// Both modules in the working directory are complete and loadable, so initialize could succeed if
// the loader were given a bare name that it also looks up there.
void TestNativeKwsBackend::moduleInWorkingDirectoryIsNotUsed() {
    Folders f;
    QTemporaryDir cwd;
    QVERIFY(QFile::copy(fakeModule(QStringLiteral("full"), captureModuleFileName()), cwd.filePath(captureModuleFileName())));
    QVERIFY(QFile::copy(fakeModule(QStringLiteral("full"), engineModuleFileName()), cwd.filePath(engineModuleFileName())));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    NativeKwsBackend backend(f.locations());
    const bool ok = backend.initialize();
    // The working directory belongs to the whole process, so it is put back before the first check
    // that could leave the function.
    QDir::setCurrent(previous);
    QCOMPARE(ok, false);
    QVERIFY(backend.initLog().endsWith(QStringLiteral("wasapi_capture.so: FAILED\n")));
}

// Voice control is switched on in the settings, but there is nothing to load. The recogniser then
// reports enabled, yet neither available nor listening, and gives the reason in the initialisation
// log instead of lastError.
void TestNativeKwsBackend::recognizerStaysNotListeningWithoutModules() {
    Folders f;
    QTemporaryDir dbDir;
    db::AppDatabase database(dbDir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.setSetting(QStringLiteral("voice_enabled"), QStringLiteral("true")));
    {
        // The recogniser works on the database through its settings repository, so the inner block
        // destroys it before the database is closed.
        VoiceRecognizer recognizer(settings::SettingsRepository(&database), std::make_unique<NativeKwsBackend>(f.locations()));
        db::await(recognizer.initialize());
        QCOMPARE(recognizer.state().enabled(), true);
        QCOMPARE(recognizer.state().available(), false);
        QCOMPARE(recognizer.state().modelStatus(), ModelStatus::notNeeded);
        QCOMPARE(recognizer.state().listening(), false);
        QCOMPARE(recognizer.state().lastError(), std::nullopt);
        QCOMPARE(recognizer.getInitLog(), f.expectedHeader() + QStringLiteral("wasapi_capture.so: FAILED\n"));

        db::await(recognizer.setEnabled(true)); // switching on again tries again, with a fresh log
        QCOMPARE(recognizer.state().listening(), false);
        QCOMPARE(recognizer.getInitLog(), f.expectedHeader() + QStringLiteral("wasapi_capture.so: FAILED\n"));
    }
    database.close();
}

void TestNativeKwsBackend::unusableModules_data() {
    // Names a case that unusableModules sets up. A value it does not test for, such as "no
    // engine", ends in its last branch, which installs a full capture module and nothing else.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("logTail");
    QTest::newRow("capture module not a library") << "garbage capture" << false << "wasapi_capture.so: FAILED\n";
    QTest::newRow("engine missing") << "no engine" << false << "wasapi_capture.so: OK\nkws_engine: FAILED\n";
    QTest::newRow("engine without kws_embed") << "no embed" << false << "wasapi_capture.so: OK\nkws_engine: FAILED\n";
    QTest::newRow("capture without wasapi_read") << "capture noread" << false << "wasapi_capture.so: FAILED\n";
    // The v2 start is optional: without it the module still loads, and captureStartArguments shows
    // which call takes its place.
    QTest::newRow("capture without wasapi_start_v2 is usable")
        << "capture v1" << true << "wasapi_capture.so: OK\nkws_engine: OK\n";
}

void TestNativeKwsBackend::unusableModules() {
    QFETCH(QString, setup);
    QFETCH(bool, ready);
    QFETCH(QString, logTail);
    Folders f;
    if (setup == QLatin1String("garbage capture")) {
        // The file exists under the right name but is no library, so this covers a failing load
        // and not a missing file. The engine is installed as well, which leaves the capture module
        // as the cause.
        Folders::writeFile(f.exe.filePath(captureModuleFileName()), QByteArray(512, 'x'));
        f.installEngine();
    } else if (setup == QLatin1String("capture noread")) {
        f.installCapture(QStringLiteral("noread"));
        f.installEngine();
    } else if (setup == QLatin1String("capture v1")) {
        f.installCapture(QStringLiteral("v1"));
        f.installEngine();
        // This is the row that gets past the engine, so it is the one that needs model files to
        // end in success.
        f.modelsBesideExe();
    } else {
        f.installCapture();
        if (setup == QLatin1String("no embed")) f.installEngine(QStringLiteral("noembed"));
    }
    NativeKwsBackend backend(f.locations());
    QCOMPARE(backend.initialize(), ready);
    // The ready row goes on to log the model paths, so its start is compared; a failing run must
    // log nothing after the module that failed.
    QVERIFY2(backend.initLog().startsWith(f.expectedHeader() + logTail), qPrintable(backend.initLog()));
    if (!ready) QCOMPARE(backend.initLog(), f.expectedHeader() + logTail);
}

// Each row lays out the two model files over three places and names the place they must be used
// from. The supportContent values differ from "asset", so the content read at the end shows
// whether a file was kept or copied.
void TestNativeKwsBackend::modelFiles_data() {
    QTest::addColumn<QStringList>("besideExe"); // model files put beside the executable
    QTest::addColumn<QStringList>("inSupport"); // already in <support>/kws
    QTest::addColumn<QStringList>("inAssets");  // packaged assets (content "asset")
    QTest::addColumn<QByteArray>("supportContent");
    QTest::addColumn<int>("supportAgeSecs");  // how much older than the assets the copies are (negative: newer)
    QTest::addColumn<bool>("copiedAgain");    // the copies in support are replaced by the assets
    QTest::addColumn<QString>("where");       // "exe", "support" or "" (not found)
    QTest::addColumn<bool>("supportBlocked"); // the support folder cannot be created

    const QStringList both{"kws_ja.onnx", "templates_ja.bin"};
    const QStringList none;
    QTest::newRow("both beside the executable: used in place")
        << both << none << both << QByteArray() << 0 << false << "exe" << false;
    // A single file beside the executable does not count: the pair is then taken from support,
    // where both are copied from the assets.
    QTest::newRow("one beside the executable: both from support")
        << QStringList{"kws_ja.onnx"} << none << both << QByteArray() << 0 << false << "support" << false;
    // "assex" has the same five bytes in length as "asset". Size and time thus give no reason to
    // copy, and the changed last letter proves that the old file was kept.
    QTest::newRow("copies as new as the assets: reused unchanged")
        << none << both << both << QByteArray("assex") << 0 << false << "support" << false;
    QTest::newRow("copies newer than the assets: reused unchanged")
        << none << both << both << QByteArray("assex") << -3600 << false << "support" << false;
    // The size still matches, so age alone has to trigger the copy here.
    QTest::newRow("copies older than the assets: copied again")
        << none << both << both << QByteArray("assex") << 3600 << true << "support" << false;
    // These copies are an hour newer but hold 3 bytes instead of 5: a differing size is enough,
    // whatever the age.
    QTest::newRow("copies of another size: copied again")
        << none << both << both << QByteArray("old") << -3600 << true << "support" << false;
    // Each file is decided by itself: the templates copy stays "assex", while the missing model is
    // copied and reads "asset".
    QTest::newRow("one in support, the other copied")
        << none << QStringList{"templates_ja.bin"} << both << QByteArray("assex") << 0 << false << "support" << false;
    // The model could be copied but the templates have no source, so the pair as a whole counts as
    // not found.
    QTest::newRow("asset missing") << none << none << QStringList{"kws_ja.onnx"} << QByteArray() << 0 << false << "" << false;
    QTest::newRow("unwritable support folder") << none << none << both << QByteArray() << 0 << false << "" << true;
}

// Builds the row's files with exact modification times, runs initialize, and then checks the log,
// the calls the engine received and the content left on disk.
void TestNativeKwsBackend::modelFiles() {
    QFETCH(QStringList, besideExe);
    QFETCH(QStringList, inSupport);
    QFETCH(QStringList, inAssets);
    QFETCH(QByteArray, supportContent);
    QFETCH(int, supportAgeSecs);
    QFETCH(bool, copiedAgain);
    QFETCH(QString, where);
    QFETCH(bool, supportBlocked);

    Folders f;
    f.installCapture();
    f.installEngine();
    for (const QString& name : besideExe)
        Folders::writeFile(f.exe.filePath(name), "beside");
    // Two hours back leaves room for copies that are 3600 seconds newer than the assets and still
    // lie in the past.
    const QDateTime assetTime = QDateTime::currentDateTime().addSecs(-7200);
    for (const QString& name : inAssets) {
        Folders::writeFile(f.assets.filePath(name), "asset");
        QFile asset(f.assets.filePath(name));
        // setFileTime works on an open file, and ReadWrite opens it without emptying it as
        // WriteOnly would. The time is set after the content, because writing would move it again.
        QVERIFY(asset.open(QIODevice::ReadWrite));
        QVERIFY(asset.setFileTime(assetTime, QFileDevice::FileModificationTime));
    }
    for (const QString& name : inSupport) {
        Folders::writeFile(f.support.filePath(QStringLiteral("kws/") + name), supportContent);
        QFile copy(f.support.filePath(QStringLiteral("kws/") + name));
        QVERIFY(copy.open(QIODevice::ReadWrite));
        // A negative age makes the copy newer: -3600 gives assetTime plus 3600 seconds.
        QVERIFY(copy.setFileTime(assetTime.addSecs(-supportAgeSecs), QFileDevice::FileModificationTime));
    }

    NativeKwsBackend::Locations locations = f.locations();
    if (supportBlocked) { // a plain file where the folder's parent should be
        Folders::writeFile(f.support.filePath(QStringLiteral("blocker")), "file");
        // No folder can be created below a plain file, not even by a user whom permission bits
        // would not stop.
        locations.appSupportDir = f.support.filePath(QStringLiteral("blocker"));
    }
    NativeKwsBackend backend(locations);
    const bool ok = backend.initialize();
    const QString log = backend.initLog();
    const QString head = f.expectedHeader() + QStringLiteral("wasapi_capture.so: OK\nkws_engine: OK\n");
    QVERIFY2(log.startsWith(head), qPrintable(log));
    const QString rest = log.mid(head.size());

    if (where.isEmpty()) {
        QCOMPARE(ok, false);
        // The text after this prefix depends on the system's error message, so it is not compared.
        QVERIFY2(rest.startsWith(QStringLiteral("asset copy failed: ")), qPrintable(rest));
        QVERIFY(rest.endsWith(QStringLiteral("\nmodel/templates: NOT FOUND (exe dir / assets)\n")));
        // The engine was loaded but must not be initialised without both files.
        QVERIFY(!f.engineCalls().contains(QStringLiteral("init(")));
        QCOMPARE(rest.count(QLatin1Char('\n')), 2); // nothing else in between
        return;
    }
    QCOMPARE(ok, true);
    const QDir dir(where == QLatin1String("exe") ? f.exe.path() : f.support.filePath(QStringLiteral("kws")));
    const QString model = dir.filePath(QStringLiteral("kws_ja.onnx"));
    const QString templates = dir.filePath(QStringLiteral("templates_ja.bin"));
    QCOMPARE(rest, QStringLiteral("onnx: %1\ntemplates: %2\nSUCCESS (threshold=0.75)\n").arg(model, templates));
    // The whole record is compared, which fixes the order: init, then templates, then the
    // threshold, and nothing besides.
    QCOMPARE(f.engineCalls(), QStringLiteral("init(%1);load_templates(%2);set_threshold(0.75)").arg(model, templates));

    if (where == QLatin1String("exe")) {
        // Files used in place must leave the support folder untouched, down to not creating kws in
        // it.
        QVERIFY(!QFileInfo::exists(f.support.filePath(QStringLiteral("kws"))));
    } else {
        for (const QString& name : {QStringLiteral("kws_ja.onnx"), QStringLiteral("templates_ja.bin")}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            // A file is kept if it was there before and the row expects no new copy; otherwise it
            // must now hold the asset's content.
            const bool kept = inSupport.contains(name) && !copiedAgain;
            QCOMPARE(file.readAll(), kept ? supportContent : QByteArray("asset"));
        }
    }

    // A second start with the copies just made copies nothing.
    if (where == QLatin1String("support")) {
        const QDateTime before = QFileInfo(model).lastModified();
        // The altered last byte is a marker: had initialize copied the asset again, the file would
        // read "asset" afterwards and not "asse!".
        Folders::writeFile(model, "asse!"); // same size and time: taken as the copy made
        QFile m(model);
        QVERIFY(m.open(QIODevice::ReadWrite));
        // Writing the marker moved the modification time, so the old one is put back; otherwise
        // the time would no longer be that of the copy just made.
        QVERIFY(m.setFileTime(before, QFileDevice::FileModificationTime));
        m.close();
        QVERIFY(backend.initialize());
        QFile again(model);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), QByteArray("asse!"));
    }
}

// The contents are five bytes long throughout and the copies are newer than the assets, so size
// and age give no reason to copy. What can start a new copy is the engine refusing a file that
// begins with "bad".
void TestNativeKwsBackend::refusedCopiesAreCopiedAgain_data() {
    QTest::addColumn<QByteArray>("copyContent"); // the copies in support, newer than the assets
    QTest::addColumn<QByteArray>("assetContent");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QStringList>("tail"); // the log after the file lines

    QTest::newRow("damaged copy, good asset: copied again and taken")
        << QByteArray("bad!!") << QByteArray("good!") << true
        << QStringList{"kws_init FAILED: null", "model files copied again from the assets", "SUCCESS (threshold=0.75)"};
    QTest::newRow("the asset itself refused: copied again, refused again")
        << QByteArray("bad!!") << QByteArray("bad!?") << false
        << QStringList{"kws_init FAILED: null", "model files copied again from the assets", "kws_init FAILED: null"};
    // Copying would change nothing here, so the engine is not asked a second time and the log has
    // no line about copying.
    QTest::newRow("copy equal to the asset: nothing to copy, refused once")
        << QByteArray("bad!!") << QByteArray("bad!!") << false << QStringList{"kws_init FAILED: null"};
}

void TestNativeKwsBackend::refusedCopiesAreCopiedAgain() {
    QFETCH(QByteArray, copyContent);
    QFETCH(QByteArray, assetContent);
    QFETCH(bool, ready);
    QFETCH(QStringList, tail);

    Folders f;
    f.installCapture();
    f.installEngine();
    // The fake now compares the start of each file it is given. It has no error text set, which is
    // why the expected log lines end in "null".
    f.refuseContent("bad");
    const QDateTime assetTime = QDateTime::currentDateTime().addSecs(-7200);
    for (const QString& name : {QStringLiteral("kws_ja.onnx"), QStringLiteral("templates_ja.bin")}) {
        Folders::writeFile(f.assets.filePath(name), assetContent);
        QFile asset(f.assets.filePath(name));
        QVERIFY(asset.open(QIODevice::ReadWrite));
        QVERIFY(asset.setFileTime(assetTime, QFileDevice::FileModificationTime));
        const QString copyPath = f.support.filePath(QStringLiteral("kws/") + name);
        Folders::writeFile(copyPath, copyContent);
        QFile copy(copyPath);
        QVERIFY(copy.open(QIODevice::ReadWrite));
        // One minute newer than the asset keeps the copy from being replaced on account of its
        // age.
        QVERIFY(copy.setFileTime(assetTime.addSecs(60), QFileDevice::FileModificationTime));
    }

    NativeKwsBackend backend(f.locations());
    const bool ok = backend.initialize();
    f.refuseContent("");
    QCOMPARE(ok, ready);
    const QString model = f.support.filePath(QStringLiteral("kws/kws_ja.onnx"));
    const QString templates = f.support.filePath(QStringLiteral("kws/templates_ja.bin"));
    const QString expected = f.expectedHeader() + QStringLiteral("wasapi_capture.so: OK\nkws_engine: OK\n") +
                             QStringLiteral("onnx: %1\ntemplates: %2\n").arg(model, templates) + tail.join(QLatin1Char('\n')) +
                             QLatin1Char('\n');
    QCOMPARE(backend.initLog(), expected);
    // Both files are checked although the engine refused at the model already: the new copy covers
    // the pair. In the last row the contents were equal from the start.
    for (const QString& path : {model, templates}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), assetContent);
    }
}

void TestNativeKwsBackend::engineRefusals_data() {
    QTest::addColumn<int>("initResult");
    QTest::addColumn<int>("templatesResult");
    QTest::addColumn<QByteArray>("lastError"); // empty = the engine gives null
    QTest::addColumn<QString>("lastLine");
    // The rows answer with 1, -3 and 2: a refusal is any result other than 0, positive or
    // negative.
    QTest::newRow("init refused, no error text") << 1 << 0 << QByteArray() << "kws_init FAILED: null";
    QTest::newRow("init refused with a reason") << -3 << 0 << QByteArray("bad model") << "kws_init FAILED: bad model";
    QTest::newRow("templates refused") << 0 << 2 << QByteArray("bad templates") << "kws_load_templates FAILED: bad templates";
}

void TestNativeKwsBackend::engineRefusals() {
    QFETCH(int, initResult);
    QFETCH(int, templatesResult);
    QFETCH(QByteArray, lastError);
    QFETCH(QString, lastLine);
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    f.setEngineResults(initResult, templatesResult);
    // An empty column stands for a null pointer from the engine, which the log must show as the
    // word null.
    f.setLastError(lastError.isEmpty() ? nullptr : lastError.constData());

    NativeKwsBackend backend(f.locations());
    QCOMPARE(backend.initialize(), false);
    QVERIFY2(backend.initLog().endsWith(QStringLiteral("\n") + lastLine + QStringLiteral("\n")), qPrintable(backend.initLog()));
    // Initialising stops at the refusal, so the threshold, which comes last, is never set in this
    // run.
    QVERIFY(!f.engineCalls().contains(QStringLiteral("set_threshold")));
    // Templates are loaded exactly when kws_init answered 0, so one comparison covers both kinds
    // of row.
    QCOMPARE(f.engineCalls().contains(QStringLiteral("load_templates")), initResult == 0);

    // a later run loads and initialises again, with a log of its own
    f.setEngineResults(0, 0);
    // The error text set above is still there in the rows that have one, so success must follow
    // from the return codes and not from the text.
    QCOMPARE(backend.initialize(), true);
    QCOMPARE(backend.initLog().count(QStringLiteral("=== KwsBackend.initialize ===")), 1);
    // One init call from the refused run and one from this run, both on the same loaded module.
    QCOMPARE(f.engineCalls().count(QStringLiteral("init(")), 2);
}

// Follows five chunks from capture to engine and back, and checks levels, ids and pushes, then
// that a stop ends the reading.
void TestNativeKwsBackend::listeningFeedsTheEngine() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());

    Session s;
    backend.startListening(s.onResult(), s.onLevel());
    // Starting a session resets the engine before any audio reaches it; section with -1 picks the
    // last call of the record.
    QCOMPARE(f.engineCalls().section(QLatin1Char(';'), -1), QStringLiteral("reset"));

    // Four answers for five chunks: the one-byte chunk makes no push and takes none. So 5, -1, 23
    // and 40 belong to the first, second, fourth and fifth chunk, and -1 must not reach the
    // handler.
    f.queuePushResult(5);
    f.queuePushResult(-1);
    f.queuePushResult(23);
    f.queuePushResult(40);
    f.queueChunk(samples({1000, -1000, 1000}));            // fires 5
    f.queueChunk(samples({7, 8}));                         // nothing
    f.queueChunk(QByteArray(1, '\x01'));                   // too short: level only, no push
    f.queueChunk(samples({3, 4}) + QByteArray(1, '\x09')); // odd length: the last byte is left out; fires 23
    f.queueChunk(samples({-5}));                           // fires 40 (passed on unchanged)
    QTRY_COMPARE(f.chunksLeft(), 0);
    // Each chunk gives one level, including the one that is too short for the engine.
    QTRY_COMPARE(s.levels.size(), 5);

    // The ids come back from the engine's thread, so they may arrive later than the levels and are
    // waited for separately.
    QTRY_COMPARE(s.results, (QStringList{"#kws:5", "#kws:23", "#kws:40"}));
    // A chunk without a whole sample has the level of silence.
    QCOMPARE(s.levels.at(2), -2.0);
    QCOMPARE(s.levels.at(0), NativeKwsBackend::computeLevel(samples({1000, -1000, 1000})));
    // Cuts off everything up to the reset that began the session; the calls made by initialize
    // come before it.
    const QString pushes = f.engineCalls().section(QStringLiteral("reset;"), 1);
    // Each entry gives the sample count, then the first and last sample. The odd chunk thus shows
    // 2 samples ending in 4, without its extra byte.
    QCOMPARE(pushes, QStringLiteral("push(3:1000..1000);push(2:7..8);push(2:3..4);push(1:-5..-5)"));

    backend.stopListening();
    QVERIFY(f.captureCalls().endsWith(QStringLiteral(";stop")));
    // Stopping resets the engine as well, so nothing heard in this session carries over into the
    // next.
    QVERIFY(f.engineCalls().endsWith(QStringLiteral(";reset")));
    f.queueChunk(samples({1, 2}));
    QTest::qWait(40);
    QCOMPARE(f.chunksLeft(), 1); // no more reads once stopped
    QCOMPARE(s.levels.size(), 5);

    // This wrapper loads the same file a second time. The fake writes "null" for a null pointer,
    // which shows that no device is passed as null and not as an empty text.
    QCOMPARE(WasapiCapture::tryLoad(f.exe.path())->probe(std::nullopt), QStringLiteral("probe of null"));
}

void TestNativeKwsBackend::captureStartArguments_data() {
    QTest::addColumn<QString>("variant");
    QTest::addColumn<std::optional<QString>>("device");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("startCall");
    QTest::newRow("default device, flags") << "full" << std::optional<QString>() << 3 << "start_v2(null,16000,3)";
    QTest::newRow("empty device id is the default")
        << "full" << std::optional<QString>(QString()) << 1 << "start_v2(null,16000,1)";
    // The device id has a comma of its own: in the recorded call the last two numbers are the rate
    // and the flags.
    QTest::newRow("a device") << "full" << std::optional<QString>(QStringLiteral("hw:1,0")) << 0 << "start_v2(hw:1,0,16000,0)";
    QTest::newRow("without start_v2 the flags are not passed")
        << "v1" << std::optional<QString>(QStringLiteral("usb")) << 3 << "start(usb,16000)";
}

void TestNativeKwsBackend::captureStartArguments() {
    QFETCH(QString, variant);
    QFETCH(std::optional<QString>, device);
    QFETCH(int, flags);
    QFETCH(QString, startCall);
    Folders f;
    f.installCapture(variant);
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    // Device and flags are set after initialize, and the next start has to use them.
    backend.setDevice(device);
    backend.setCaptureFlags(flags);
    Session s;
    backend.startListening(s.onResult(), s.onLevel());
    QCOMPARE(f.captureCalls(), QStringLiteral("stop;") + startCall); // every start begins with a stop
    backend.startListening(s.onResult(), s.onLevel());               // a second start restarts the capture
    // Both %1 places take the same text: the second start must repeat the arguments of the first.
    QCOMPARE(f.captureCalls(), QStringLiteral("stop;%1;stop;%1").arg(startCall));
}

void TestNativeKwsBackend::refusedCaptureStart() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    // The module loaded and initialised normally; the refusal begins with the start itself.
    f.setStartResult(0);
    Session s;
    try {
        backend.startListening(s.onResult(), s.onLevel());
        QFAIL("a refused start must raise");
    } catch (const KwsError& e) {
        // The message joins a fixed first line with the diagnostic text the capture module gives.
        QCOMPARE(e.message(), QStringLiteral("WASAPI起動失敗:\ndevice refused (fake)"));
    }
    // Had a poll been left running after the refusal, it would take this chunk within the 40 ms.
    f.queueChunk(samples({1, 2}));
    QTest::qWait(40);
    QCOMPARE(f.chunksLeft(), 1); // nothing is read after a refused start
}

// Disposes in the middle of a session, without a stop before it.
void TestNativeKwsBackend::disposeShutsTheEngineDown() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    Session s;
    backend.startListening(s.onResult(), s.onLevel());
    backend.dispose();
    QVERIFY(f.captureCalls().endsWith(QStringLiteral(";stop")));
    // Shutdown has to be the engine's last call, as a push after it would reach an engine that is
    // already closed.
    QVERIFY(f.engineCalls().endsWith(QStringLiteral(";shutdown")));
}

// Fixes the scale from -2 for silence to 10 for loud. The square waves have an RMS equal to their
// amplitude, so each row tests one exact point.
void TestNativeKwsBackend::level_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<double>("level");
    QTest::newRow("empty") << QByteArray() << -2.0;
    QTest::newRow("one byte") << QByteArray(1, '\x7f') << -2.0;
    QTest::newRow("silence") << square(0, 160) << -2.0;
    QTest::newRow("RMS 10") << square(10, 160) << -2.0;
    QTest::newRow("RMS 30, between 10 and 50") << square(30, 160) << -2.0;
    // RMS 50 is still -2, like the quieter rows above: the scale begins to rise from here.
    QTest::newRow("RMS 50") << square(50, 160) << -2.0;
    // 707 is about the square root of 50 * 10000, the geometric middle of the two ends, and 4 is
    // halfway between -2 and 10. The row therefore tells a logarithmic scale from a linear one.
    QTest::newRow("RMS 707 is about 4") << square(707, 160) << 4.0;
    QTest::newRow("RMS 10000") << square(10000, 160) << 10.0;
    // The RMS is far above 10000, so the level must be held at 10. The four squares add up to
    // about 4.29 billion, more than a signed 32-bit sum can hold.
    QTest::newRow("full-scale square wave") << samples({32767, -32768, 32767, -32768}) << 10.0;
    // The two samples alone have RMS 707; counting the stray byte as a sample would shift the
    // level.
    QTest::newRow("odd length: the last byte is left out") << square(707, 2) + QByteArray(1, '\x7f') << 4.0;
}

void TestNativeKwsBackend::level() {
    QFETCH(QByteArray, chunk);
    QFETCH(double, level);
    const double got = NativeKwsBackend::computeLevel(chunk);
    // The tolerance takes in the rounding of 707, whose exact value would be about 707.1.
    QVERIFY2(std::abs(got - level) < 0.005, qPrintable(QString::number(got)));
}

void TestNativeKwsBackend::pollsOnceEvery10ms() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    Session s;
    QElapsedTimer clock;
    // Started before listening begins, so the elapsed time covers the whole session and a poll
    // cannot fall outside it.
    clock.start();
    backend.startListening(s.onResult(), s.onLevel());
    QTest::qWait(400);
    const int reads = f.reads();
    const qint64 elapsed = clock.elapsed();
    backend.stopListening();
    // After 400 ms this allows at most 41 reads: one for each full 10 ms and one more for the
    // edge.
    QVERIFY2(reads <= elapsed / 10 + 1, qPrintable(QStringLiteral("%1 reads in %2 ms").arg(reads).arg(elapsed)));
    // Half the nominal rate, 20 reads in 400 ms, is enough, since timers may fire late on a busy
    // machine.
    QVERIFY2(reads >= elapsed / 20, qPrintable(QStringLiteral("%1 reads in %2 ms").arg(reads).arg(elapsed)));
    QTest::qWait(50);
    QCOMPARE(f.reads(), reads); // none after the stop
}

void TestNativeKwsBackend::untrustedModuleAnswers() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());

    // a read that claims more than the buffer holds is cut to the buffer
    f.setOverreport(1 << 20);
    Session s;
    backend.startListening(s.onResult(), s.onLevel());
    f.queueChunk(samples({100, 200}));
    QTRY_COMPARE(s.levels.size(), 1);
    backend.stopListening();
    // Half the buffer's bytes is the largest possible number of samples. The last sample is not
    // compared, because past the real chunk it is whatever the buffer held.
    QVERIFY2(f.engineCalls().contains(QStringLiteral("push(%1:100..").arg(WasapiCapture::readBufferBytes / 2)),
             qPrintable(f.engineCalls().right(200)));

    // texts that fill the whole buffer without an end are cut at its end
    f.fillTexts(true);
    auto capture = WasapiCapture::tryLoad(f.exe.path());
    QVERIFY(capture);
    // The fake fills each unit it is offered and writes no terminator, so the lengths 4095 and
    // 8191 show that the wrapper itself ends the text.
    QCOMPARE(capture->getDiagLog(), QString(4095, QLatin1Char('d')));
    QCOMPARE(capture->probe(QStringLiteral("mic")), QString(8191, QLatin1Char('p')));
}

// An exception thrown by the level handler stands in for a failing stream: the session must end by
// itself, with a stop and a reset, and report one error.
void TestNativeKwsBackend::streamErrorEndsListening() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    QStringList errors;
    int levels = 0;
    backend.startListening([](const QString&) {},
                           [&levels](double) {
                               // Throws at the second chunk, so the first one has already gone
                               // through normally.
                               if (++levels == 2) throw std::runtime_error("meter gone");
                           },
                           [&errors](const QString& e) { errors << e; });
    // Besides hiding the warning, this makes the test fail if it is not logged.
    QTest::ignoreMessage(QtWarningMsg, "[KWS] WASAPIキャプチャエラー: meter gone");
    f.queueChunk(samples({1, 2}));
    f.queueChunk(samples({3, 4}));
    f.queueChunk(samples({5, 6}));
    QTRY_COMPARE(errors, QStringList{QStringLiteral("WASAPIキャプチャエラー: meter gone")});
    QVERIFY(f.captureCalls().endsWith(QStringLiteral(";stop")));
    // The second chunk is missing from the pushes: its level was handled first, and the exception
    // kept it from the engine.
    QVERIFY(f.engineCalls().endsWith(QStringLiteral("push(2:1..2);reset")));
    QTest::qWait(40);
    // The first two chunks were read and the third is left over for the new session below.
    QCOMPARE(f.chunksLeft(), 1); // listening has ended
    QCOMPARE(levels, 2);

    // a new start listens again
    Session s;
    backend.startListening(s.onResult(), s.onLevel());
    QTRY_COMPARE(f.chunksLeft(), 0);
    QCOMPARE(s.levels.size(), 1);
}

// The engine works on a thread of its own: while it is busy with a chunk the
// capture is still read every 10 ms and its levels reach the UI thread; the
// ids come back in order once it goes on.
void TestNativeKwsBackend::busyEngineDoesNotHoldThePoll() {
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    Session s;
    backend.startListening(s.onResult(), s.onLevel());
    // Held before any chunk is queued, so the very first push is certain to block.
    f.holdPushes(true);
    f.queuePushResult(7);
    f.queuePushResult(23);
    f.queueChunk(samples({1, 1}));
    // From here on the engine's thread is known to be waiting inside the first push.
    QTRY_COMPARE(f.heldPushes(), 1);
    f.queueChunk(samples({2, 2}));
    f.queueChunk(samples({3, 3}));
    QTRY_COMPARE(s.levels.size(), 3); // read and measured while the engine is busy with the first
    // The first push has not returned, so no id can exist yet, although three levels have arrived.
    QVERIFY(s.results.isEmpty());
    f.holdPushes(false);
    // Three pushes meet two queued ids: the first takes 7, the second 23, and the third finds none
    // and answers -1.
    QTRY_COMPARE(s.results, (QStringList{"#kws:7", "#kws:23"}));
    backend.stopListening();
    QCOMPARE(f.engineCalls().section(QStringLiteral("reset;"), 1),
             QStringLiteral("push(2:1..1);push(2:2..2);push(2:3..3);reset"));
}

// An id the engine fires for audio of a session that has ended (stopped, or
// restarted) never reaches the result handler.
void TestNativeKwsBackend::idsOfAnEndedSessionAreDropped_data() {
    QTest::addColumn<bool>("restart");
    QTest::newRow("stopped") << false;
    QTest::newRow("started again") << true;
}

void TestNativeKwsBackend::idsOfAnEndedSessionAreDropped() {
    QFETCH(bool, restart);
    Folders f;
    f.installCapture();
    f.installEngine();
    f.modelsBesideExe();
    NativeKwsBackend backend(f.locations());
    QVERIFY(backend.initialize());
    Session old;
    backend.startListening(old.onResult(), old.onLevel());
    // Holds the engine so that the id is still to come when the session ends.
    f.holdPushes(true);
    f.queuePushResult(5);
    f.queueChunk(samples({1, 1}));
    QTRY_COMPARE(f.heldPushes(), 1); // the engine has the chunk that fires 5
    // It goes on and fires while the session ends, before the UI thread hears of it.
    f.holdPushes(false);
    Session next;
    if (restart)
        backend.startListening(next.onResult(), next.onLevel());
    else
        backend.stopListening();
    // Checked right after the call, without waiting. Stopping and restarting both have to let the
    // push in progress finish and reset the engine before they return; a restart shows just one
    // reset after the push as well.
    QVERIFY2(f.engineCalls().endsWith(QStringLiteral("push(2:1..1);reset")), qPrintable(f.engineCalls().right(200)));
    // Delivers what the engine's thread may have posted meanwhile. Without this the empty lists
    // would prove nothing, as no handler could have run yet.
    QCoreApplication::sendPostedEvents();
    QVERIFY(old.results.isEmpty());
    QVERIFY(next.results.isEmpty());
    if (!restart) return;
    // The new session's own ids come through.
    f.queuePushResult(9);
    // Shows that dropping the old id did not block the new session; the id must reach the new
    // handler and not the old one.
    f.queueChunk(samples({2, 2}));
    QTRY_COMPARE(next.results, QStringList{QStringLiteral("#kws:9")});
    QVERIFY(old.results.isEmpty());
}

// The whole chain on the test modules: a WAV file played in real time by the
// capture module, an engine that fires at scripted places in the audio, the
// recogniser's wake rule and its command stream.
void TestNativeKwsBackend::recognizerHearsKeywordsInPlayedAudio() {
    Folders f;
    {
        // Copied without being loaded by the test: this module takes its input from an environment
        // variable, so no handle for control calls is needed.
        const QString target = f.exe.filePath(captureModuleFileName());
        QVERIFY(QFile::copy(fakeModule(QStringLiteral("wav"), captureModuleFileName()), target));
    }
    // a second of a quiet tone, 16 kHz mono
    QByteArray pcm;
    for (int i = 0; i < 16000; ++i) {
        QByteArray s(2, '\0');
        // A sine of amplitude 800 has an RMS of about 566, well above the 50 where the level
        // begins to rise.
        qToLittleEndian<qint16>(qint16(800 * std::sin(i * 0.2)), s.data());
        pcm += s;
    }
    // The zero RIFF size is harmless, as the playing module does not look at it. The header must
    // describe mono 16-bit audio at 16000 Hz, though, or wasapi_start refuses the file.
    QByteArray wav =
        "RIFF" + QByteArray(4, '\0') + "WAVEfmt " + QByteArray::fromHex("1000000001000100803e0000007d00000200100064617461");
    QByteArray size(4, '\0');
    // The data size is 16000 samples of 2 bytes, that is 32000.
    qToLittleEndian<quint32>(quint32(pcm.size()), size.data());
    wav += size + pcm;
    const QString wavPath = f.exe.filePath(QStringLiteral("speech.wav"));
    Folders::writeFile(wavPath, wav);
    // The capture module reads this when it is started without a device id, and the engine reads
    // its script at the first reset, so both must be set before the recogniser starts listening.
    qputenv("FAKE_CAPTURE_WAV", wavPath.toUtf8());
    // At 16000 Hz these fall at 0.2, 0.3, 0.5 and 0.6 seconds. The first 1 comes before a wake and
    // is ignored, 23 wakes, the next 1 gives the stop command, and 5 is ignored because that
    // command has used up the wake.
    qputenv("FAKE_KWS_SCRIPT", "3200:1,4800:23,8000:1,9600:5");
    f.installEngine();
    f.modelsBesideExe();

    QTemporaryDir dbDir;
    db::AppDatabase database(dbDir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.setSetting(QStringLiteral("voice_enabled"), QStringLiteral("true")));
    {
        VoiceRecognizer recognizer(settings::SettingsRepository(&database), std::make_unique<NativeKwsBackend>(f.locations()));
        // The spies are connected before initialize, which already starts listening, so no early
        // signal is missed.
        QSignalSpy commands(&recognizer, &VoiceRecognizer::commands);
        QSignalSpy wakes(&recognizer, &VoiceRecognizer::wakeEvents);
        // The loudest level heard: by the time the commands are checked the
        // speech may have passed and the level fallen back to silence.
        double loudest = VoiceState::silentLevel;
        connect(&recognizer, &VoiceRecognizer::soundLevelChanged, this,
                [&] { loudest = std::max(loudest, recognizer.soundLevel()); });
        // Expected for the 1 that comes before the wake; the test fails if this message does not
        // appear.
        QTest::ignoreMessage(QtInfoMsg, "[KWS] VoiceCommand.stop ignored (needs wake)");
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^\\[KWS\\] fire command_id=")));
        db::await(recognizer.initialize());
        QCOMPARE(recognizer.state().listening(), true);
        // This text belongs to the last scripted id. Ids arrive in order, so the counts below are
        // final once it is there.
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.state().lastRawText(), QStringLiteral("fromHere (要ウェイク)"), 5000);
        QCOMPARE(wakes.count(), 1);
        QCOMPARE(commands.count(), 1);
        QCOMPARE(commands.at(0).at(0).value<RecognizedCommand>().command(), VoiceCommand::stop);
        QVERIFY(recognizer.state().receivingAudio());
        QVERIFY(loudest > VoiceState::silentLevel);
    }
    database.close();
    // A later test loads a fresh engine copy, which would read the script again and fire its ids
    // if the variable stayed set.
    qunsetenv("FAKE_CAPTURE_WAV");
    qunsetenv("FAKE_KWS_SCRIPT");
}

void TestNativeKwsBackend::refusingCaptureIsRetriedByTheRecognizer() {
    Folders f;
    // This variant refuses from the first call, as the recogniser's first start happens inside
    // initialize, before a test could switch it.
    f.installCapture(QStringLiteral("refuses"));
    f.installEngine();
    f.modelsBesideExe();
    QTemporaryDir dbDir;
    db::AppDatabase database(dbDir.filePath(QStringLiteral("stelvan.sqlite")));
    db::await(database.setSetting(QStringLiteral("voice_enabled"), QStringLiteral("true")));
    {
        VoiceRecognizer recognizer(settings::SettingsRepository(&database), std::make_unique<NativeKwsBackend>(f.locations()));
        db::await(recognizer.initialize());
        // Available and listening are separate: the modules and models are ready, and it is the
        // start of the capture that failed.
        QCOMPARE(recognizer.state().available(), true);
        QCOMPARE(recognizer.state().listening(), false);
        QCOMPARE(recognizer.state().lastError(), QStringLiteral("WASAPI起動失敗:\ndevice refused (fake)"));
        // every retry starts with a stop, then the refused start
        QTRY_COMPARE_WITH_TIMEOUT(f.captureCalls().count(QStringLiteral("start_v2(")), 3, 3000);
        // Switching voice control off has to cancel the retries as well, even though nothing is
        // listening at this point.
        db::await(recognizer.setEnabled(false));
        const int starts = int(f.captureCalls().count(QStringLiteral("start_v2(")));
        // Gives a retry that is still pending time to show up in the record.
        QTest::qWait(1100);
        QCOMPARE(f.captureCalls().count(QStringLiteral("start_v2(")), starts);
        // With no device or flags stored in the settings, the recogniser starts the default device
        // with flags 1.
        QVERIFY(f.captureCalls().startsWith(QStringLiteral("stop;start_v2(null,16000,1);stop;start_v2(")));
    }
    database.close();
}

// Runs with an event loop but without a GUI, which is enough for the poll timer and for what the
// engine's thread posts back.
QTEST_GUILESS_MAIN(TestNativeKwsBackend)
#include "tst_native_kws_backend.moc"
