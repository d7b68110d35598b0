// The database error's cause, read from real failures of the database layer.

#include "app/database_error_report.h"
#include "core/db/app_database.h"

#include "../support/small_mount.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

using tavlo::DatabaseErrorReport;
using tavlo::describeDatabaseError;
using tavlo::db::AppDatabase;

namespace {

/// The report for opening the database at `path`, which must fail.
DatabaseErrorReport openFailure(const QString& path) {
    // The database object lives only in this function, so the file is released before the caller
    // checks the report or removes the folder.
    AppDatabase db(path);
    try {
        tavlo::db::await(db.ensureOpen());
    } catch (const tavlo::db::DbError& e) {
        return describeDatabaseError(path, e.message());
    }
    // Reached only if the open succeeded. The default report has no cause, so the caller's
    // comparison with an expected text then fails.
    return {};
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // A failed check returns from this helper only; the test is marked as failed but goes on
    // running.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Compared for equality with the report's cause, so a change of wording there has to be repeated
// here.
const QString notDatabase = QStringLiteral("ファイルがデータベースではないか、壊れています");
const QString locked = QStringLiteral("ほかのプログラムがファイルを使っています");
const QString notWritable = QStringLiteral("保存先に書き込めません");

} // namespace

class TestDatabaseErrorReport : public QObject {
    Q_OBJECT
private slots:
    void aFileThatIsNotADatabase() {
        QTemporaryDir dir;
        const QString path = dir.filePath("stelvan.sqlite");
        // The content matters, not just the size: SQLite looks for its own header at the start,
        // while an empty file would pass as a new database.
        writeFile(path, QByteArray(4096, 'x'));
        const DatabaseErrorReport r = openFailure(path);
        QCOMPARE(r.cause, notDatabase);
        QVERIFY(r.fileExists);
        QVERIFY(r.technical.contains(path));
    }

    void aDamagedDatabase() {
        QTemporaryDir dir;
        const QString path = dir.filePath("stelvan.sqlite");
        {
            AppDatabase db(path);
            tavlo::db::await(db.ensureOpen());
        }
        // The header stays, the pages after it are overwritten.
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Makes sure that more than 4096 bytes get overwritten. A file of 40960 bytes, for
        // example, keeps its first 4096 and loses 36864.
        QVERIFY(f.size() > 8192);
        f.seek(4096);
        f.write(QByteArray(int(f.size() - 4096), '\x5a'));
        f.close();
        const DatabaseErrorReport r = openFailure(path);
        QCOMPARE(r.cause, notDatabase);
        QVERIFY(r.fileExists);
    }

    void aFileLockedByAnotherProgram() {
        QTemporaryDir dir;
        const QString path = dir.filePath("stelvan.sqlite");
        {
            AppDatabase db(path);
            tavlo::db::await(db.ensureOpen());
        }
        // Another program holds the file's exclusive lock for the whole open.
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        // BEGIN EXCLUSIVE takes the lock at once, not at the first write. A second connection in
        // the same process is enough, as SQLite keeps connections apart when locking.
        QCOMPARE(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        const DatabaseErrorReport r = openFailure(path);
        // Released before the comparisons, because a failing one leaves the test at once and would
        // keep the connection open.
        sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QCOMPARE(r.cause, locked);
        QVERIFY(r.fileExists);
    }

    void aFolderThatCannotBeMade() {
        QTemporaryDir dir;
        writeFile(dir.filePath("plain-file"), "x");
        // A plain file stands where a folder is needed, so creating the path fails whatever rights
        // the user has.
        const QString path = dir.filePath("plain-file/tavlo/stelvan.sqlite");
        const DatabaseErrorReport r = openFailure(path);
        QCOMPARE(r.cause, notWritable);
        QVERIFY(!r.fileExists); // nothing to speak of as kept
    }

    void aReadOnlyFolder_data() {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("empty folder") << false;
        QTest::newRow("a database still to be set up") << true;
    }
    void aReadOnlyFolder() {
        QFETCH(bool, withFile);
        // A read-only mount refuses writes even to an administrator, which permission bits on a
        // folder would not.
        tavlo::testmount::SmallMount mount(1024);
        if (!mount.ok()) QSKIP(qPrintable(mount.error()));
        const QString path = mount.filePath("stelvan.sqlite");
        // Has to happen before the mount is made read-only.
        if (withFile) writeFile(path, QByteArray()); // an empty file is an empty database
        QVERIFY(mount.setReadOnly(true));
        const DatabaseErrorReport r = openFailure(path);
        QCOMPARE(r.cause, notWritable);
        QCOMPARE(r.fileExists, withFile);
    }

    void anUnknownFailureGivesNoCause() {
        // Calls the description directly with a made-up message, which has to come back unchanged
        // as the technical text.
        const DatabaseErrorReport r = describeDatabaseError(QStringLiteral("/nonexistent-folder/x.sqlite"), "out of memory");
        QVERIFY(r.cause.isEmpty());
        QCOMPARE(r.technical, QStringLiteral("out of memory"));
        QVERIFY(!r.fileExists);
    }
};

QTEST_GUILESS_MAIN(TestDatabaseErrorReport)
#include "tst_database_error_report.moc"
