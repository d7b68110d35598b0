// The quick content hash against sha256sum over the same prefix.

#include "features/library/library_error.h"
#include "features/library/util/file_hash.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using tavlo::library::computeQuickContentHash;
using tavlo::library::kQuickHashPrefixBytes;

namespace {

// A fixed seed gives the same bytes on each run, so a failing row can be repeated exactly.
QByteArray randomBytes(qint64 n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray out(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen.generate() & 0xff);
    return out;
}

/// What sha256sum says over the file's first `prefix` bytes.
QString sha256sumOfPrefix(const QString& path, qint64 prefix) {
    QProcess p;
    // The path travels as an argument that the script reads as "$0", so spaces or quotes in it are
    // not parsed as shell code. Only the number goes into the script text.
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c %1 \"$0\" | sha256sum").arg(prefix), path});
    // A timeout or a non-zero exit yields an empty string, which the caller has to detect.
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
    // sha256sum prints the digest, then spaces and a file name; the first field is the digest.
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

/// The future is finished on this thread's event loop, so it is waited for
/// with the loop running.
void settle(const QFuture<QString>& f) {
    while (!f.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Taking the result rethrows an exception stored in the future, so a failed hash also fails the
// test that asked for a value.
QString result(QFuture<QString> f) {
    settle(f);
    return f.result();
}

// Only a LibraryError counts as the expected failure. waitForFinished() rethrows whatever the
// future stored, and an exception of another type passes through to the test framework.
bool fails(QFuture<QString> f) {
    settle(f);
    try {
        f.waitForFinished();
    } catch (const tavlo::library::LibraryError&) {
        return true;
    }
    return false;
}

/// How many of this process's descriptors are open on files under `dir`.
int openFilesUnder(const QString& dir) {
    int n = 0;
    // Each entry here is a symlink to what the descriptor is open on. QDir::System keeps links
    // whose target is no real path, such as pipes and sockets; the prefix test then drops them.
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (fd.symLinkTarget().startsWith(dir)) ++n;
    return n;
}

} // namespace

class TstQuickContentHash : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        // The file is closed when this goes out of scope, so the bytes are flushed before the
        // caller hashes the path. WriteOnly truncates, which lets a name be reused.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

private slots:
    void matchesSha256sumOfPrefix_data() {
        QTest::addColumn<qint64>("length");
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("under 1 MiB") << qint64(1000);
        // This row and the next two straddle the prefix boundary, where an off-by-one in the read
        // length would show.
        QTest::newRow("one byte under 1 MiB") << kQuickHashPrefixBytes - 1;
        QTest::newRow("exactly 1 MiB") << kQuickHashPrefixBytes;
        QTest::newRow("one byte over 1 MiB") << kQuickHashPrefixBytes + 1;
        QTest::newRow("3 MiB and a bit") << 3 * kQuickHashPrefixBytes + 77;
    }
    void matchesSha256sumOfPrefix() {
        QFETCH(qint64, length);
        const QString path = write(QStringLiteral("f.bin"), randomBytes(length, quint32(length) + 1));
        // The hash is the full length, a dash, then the digest of the prefix. For 3 * prefix + 77
        // bytes the number covers the whole file while the digest stops at the prefix.
        const QString expected =
            QString::number(length) + QLatin1Char('-') + sha256sumOfPrefix(path, std::min(length, kQuickHashPrefixBytes));
        // Catches a failed shell command: for length 1000 the string must be 4 + 1 + 64 = 69
        // characters, and an empty digest would leave 5.
        QVERIFY(expected.size() == QString::number(length).size() + 1 + 64);
        QCOMPARE(result(computeQuickContentHash(path)), expected);
    }

    void emptyFileIsLengthAndDigestOfNothing() {
        const QString path = write(QStringLiteral("empty"), {});
        QCOMPARE(result(computeQuickContentHash(path)),
                 QStringLiteral("0-e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void onlyLengthAndFirstMebibyteCount() {
        QByteArray base = randomBytes(2 * kQuickHashPrefixBytes, 7);
        QByteArray tailDiffers = base;
        // This byte lies past the prefix. XOR with a non-zero value is certain to change it.
        tailDiffers[kQuickHashPrefixBytes + 10] = char(tailDiffers[kQuickHashPrefixBytes + 10] ^ 0x55);
        QByteArray headDiffers = base;
        // The last byte that still counts.
        headDiffers[kQuickHashPrefixBytes - 1] = char(headDiffers[kQuickHashPrefixBytes - 1] ^ 0x55);
        // Same prefix as the base, so only the length part can tell the two apart.
        QByteArray longer = base + "x";
        const QString a = result(computeQuickContentHash(write(QStringLiteral("a"), base)));
        QCOMPARE(result(computeQuickContentHash(write(QStringLiteral("b"), tailDiffers))), a);
        QVERIFY(result(computeQuickContentHash(write(QStringLiteral("c"), headDiffers))) != a);
        QVERIFY(result(computeQuickContentHash(write(QStringLiteral("d"), longer))) != a);
    }

    void unreadableFileFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.mp4";
        QTest::newRow("folder") << "folder.mp4";
    }
    void unreadableFileFails() {
        QFETCH(QString, name);
        // Runs for both rows; on the second the folder already exists and the call has no effect.
        QDir(dir.path()).mkdir(QStringLiteral("folder.mp4"));
        QVERIFY(fails(computeQuickContentHash(dir.filePath(name))));
    }

    void leavesNoFileOpen() {
        const QString path = write(QStringLiteral("small"), randomBytes(4096, 3));
        // Success and failure alternate, so a descriptor leaked on either path would add up by the
        // count below.
        for (int i = 0; i < 50; ++i) {
            QVERIFY(!result(computeQuickContentHash(path)).isEmpty());
            QVERIFY(fails(computeQuickContentHash(dir.filePath(QStringLiteral("nope")))));
        }
        QCOMPARE(openFilesUnder(dir.path()), 0);
        QFile held(path); // the check does see an open file
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(openFilesUnder(dir.path()), 1);
    }
};

QTEST_GUILESS_MAIN(TstQuickContentHash)
#include "tst_quick_content_hash.moc"
