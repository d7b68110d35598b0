// Loading libmpv at run time: LIBMPV_LIBRARY_PATH, the clear failures, and
// an engine made without the library. The functions run in order: a
// successful load stays for the life of the process.

#include "features/player/engine/mpv_engine.h"
#include "features/player/engine/mpv_library.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

using tavlo::player::MpvEngine;
using tavlo::player::MpvLibrary;

// Drives the run-time loading of libmpv through an environment variable, from failed loads to a
// lasting one. The failing rows come first because they expect no API to be present, which could
// not hold once a load has succeeded. Each test sets or clears the variable itself, then compares
// the candidate list, the load result and the state of an engine built afterwards. The last test
// finds the installed library through the system loader and feeds its path back in through the
// variable.
class TstMpvLibrary : public QObject {
    Q_OBJECT

private:
    // The file the system's loader would pick for libmpv.so.2.
    static QString systemLibraryPath() {
        void* handle = dlopen("libmpv.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return {};
        void* symbol = dlsym(handle, "mpv_create");
        Dl_info info{};
        QString path;
        // dladdr maps the address of mpv_create back to the file that holds it. The name belongs
        // to the loader, so it is copied into path before dlclose may unmap the library.
        if (symbol && dladdr(symbol, &info) && info.dli_fname) path = QFile::decodeName(info.dli_fname);
        dlclose(handle);
        return path;
    }

private slots:
    void failsClearlyFromTheVariable_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << QStringLiteral("/nonexistent/tavlo/libmpv.so.2") << QStringLiteral("No such file");
        QTest::newRow("not a library") << QStringLiteral("TEXT") << QStringLiteral("libmpv could not be loaded");
        // This one opens, so the failure comes from the symbol lookup; the reason stops at the
        // prefix and fits whichever mpv_ function is missed first.
        QTest::newRow("a library without mpv") << QStringLiteral("SQLITE") << QStringLiteral("no symbol mpv_");
    }
    void failsClearlyFromTheVariable() {
        QFETCH(QString, file);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        // TEXT and SQLITE are markers, swapped here for real names because the temporary directory
        // exists only while the test runs.
        if (file == QLatin1String("TEXT")) {
            file = dir.filePath(QStringLiteral("libmpv.so.2"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // f closes at the end of this block, so the text is on disk before the load is tried.
            f.write("not a shared object\n");
        } else if (file == QLatin1String("SQLITE")) {
            file = QStringLiteral("libsqlite3.so.0"); // loadable, but not libmpv
        }
        qputenv(MpvLibrary::pathVariable, QFile::encodeName(file));
        QCOMPARE(MpvLibrary::candidates(), QStringList{file}); // only that file, no fallback

        QString error;
        QVERIFY(!MpvEngine::loadLibrary(&error));
        QVERIFY(MpvLibrary::api() == nullptr);
        QVERIFY2(error.contains(QLatin1String("LIBMPV_LIBRARY_PATH")), qPrintable(error));
        QVERIFY2(error.contains(file), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));

        // An engine made anyway says why and ignores commands.
        MpvEngine engine;
        QVERIFY(!engine.isValid());
        QVERIFY(engine.core() == nullptr);
        // The variable must still be set here: the engine's own load attempt has to fail with the
        // same text.
        QCOMPARE(engine.lastError(), error);
        QSignalSpy errors(&engine, &MpvEngine::errorOccurred);
        engine.open(QStringLiteral("/tmp/x.mp4"));
        engine.play();
        engine.seek(10);
        // Runs the event loop briefly so that a queued error signal would reach the spy.
        QTest::qWait(50);
        QVERIFY(!engine.isPlaying());
        QCOMPARE(errors.count(), 0);
        qunsetenv(MpvLibrary::pathVariable);
    }

    void systemNamesWithoutTheVariable() {
        // A failed check in the previous test returns before its own cleanup, so the variable is
        // cleared again.
        qunsetenv(MpvLibrary::pathVariable);
        QCOMPARE(MpvLibrary::candidates(), (QStringList{QStringLiteral("libmpv.so.2"), QStringLiteral("libmpv.so.1")}));
    }

    void loadsFromTheVariable() {
        const QString path = systemLibraryPath();
        QVERIFY2(!path.isEmpty(), "libmpv.so.2 is not installed");
        qputenv(MpvLibrary::pathVariable, QFile::encodeName(path));
        QString error;
        QVERIFY2(MpvEngine::loadLibrary(&error), qPrintable(error));
        QVERIFY(MpvLibrary::api() != nullptr);
        MpvEngine::Options options;
        options.videoOutput = false;
        options.audioOutput = false;
        MpvEngine engine(options);
        QVERIFY(engine.isValid());
        QVERIFY(engine.lastError().isEmpty());

        // Loaded once: a later bad value no longer matters.
        qputenv(MpvLibrary::pathVariable, "/nonexistent/tavlo/libmpv.so.2");
        QVERIFY(MpvEngine::loadLibrary(&error));
        qunsetenv(MpvLibrary::pathVariable);
    }
};

QTEST_GUILESS_MAIN(TstMpvLibrary)
#include "tst_mpv_library.moc"
