// The token store on a real gnome-keyring in a private D-Bus session: write,
// read from another process (a restart), erase; one entry per data folder,
// the shared entry of earlier versions still read; a frozen secret service
// answers "unavailable" by the deadline; and with no session bus, the quick
// failure that sends the repository to its memory-only path.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/auth_repository.h"
#include "features/auth/token_store.h"
#include "support/fake_service_process.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <tuple>

using namespace tavlo::auth;

namespace {

// Runs this thread's event loop in slices of at most 10 ms until the future ends, because blocking
// on the future would stop the events its result may depend on. It sets no time limit of its own,
// so a read of a frozen service ends only through the store's deadline.
template <class T> T wait(QFuture<T> f) {
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return f.result();
}

// Flattens a read to one line of text, so that a result from this process and one printed by a
// child can be compared with the same expected string. The entry it came from is not part of the
// text; cases that care check read.entry as well.
QString outcomeText(const TokenRead& r) {
    switch (r.outcome) {
    case TokenRead::Outcome::Found:
        return QStringLiteral("found:") + r.token;
    case TokenRead::Outcome::NotFound:
        return QStringLiteral("not found");
    case TokenRead::Outcome::Unavailable:
        return QStringLiteral("unavailable");
    }
    // Reached only by a value outside the three outcomes; the empty text then matches none of the
    // expected strings.
    return {};
}

// Shared by several cases and the default for the child. Each case that stores a token under it
// erases it at its end, since a leftover would turn a later "not found" into "found".
const QString folderA = QStringLiteral("/tmp/tavlo-folder-a");

/// Another process of this program: reads the folder's stored token and prints it.
QString readInChild(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(), const QString& folder = folderA) {
    QProcess child;
    child.setProcessEnvironment(env);
    // Starts this same executable; main sees the flag and reads one token instead of running the
    // tests.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-read"), folder});
    // Also false when the child could not start. The returned words equal no expected outcome, so
    // the caller's comparison fails and shows them.
    if (!child.waitForFinished(20000)) return QStringLiteral("child hung");
    // The child prints through qPrintable, which is UTF-8 on Unix in Qt 6, so the Ω of the first
    // case survives the pipe. Trimming removes the newline of printf.
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

// Runs each case against the one keyring of the session, so the cases follow each other on shared
// state and clean up the folder entries they reuse. Where a value must have left this process, a
// child reads it back.
class TestKeychainTokenStore : public QObject {
    Q_OBJECT

private slots:
    void writeReadAcrossARestartErase() {
        KeychainTokenStore store(folderA);
        // The Ω is not ASCII, so a wrong encoding on the way in or out would show in the
        // comparison.
        QVERIFY(wait(store.write(QStringLiteral("tok-Ωmega-1"))));
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("found:tok-Ωmega-1"));
        // The child shares no memory with this store, so a token kept only in the object would
        // read as "not found" here.
        QCOMPARE(readInChild(), QStringLiteral("found:tok-Ωmega-1"));
        QVERIFY(wait(store.write(QStringLiteral("tok-2"))));
        // A second write replaces the first value under the same key.
        QCOMPARE(readInChild(), QStringLiteral("found:tok-2"));
        QVERIFY(wait(store.erase()));
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("not found"));
        QCOMPARE(readInChild(), QStringLiteral("not found"));
        QVERIFY(wait(store.erase())); // nothing left to erase is fine
    }

    void eachDataFolderHasItsOwnEntry() {
        KeychainTokenStore a(folderA);
        KeychainTokenStore b(QStringLiteral("/tmp/tavlo-folder-b"));
        QVERIFY(a.ownKey() != b.ownKey());
        // The key follows the cleaned path: the "." step and the trailing slash drop out, leaving
        // /tmp/tavlo-folder-a. Otherwise one folder spelled two ways would have two entries.
        QCOMPARE(KeychainTokenStore::keyFor(QStringLiteral("/tmp/./tavlo-folder-a/")), a.ownKey());
        QVERIFY(wait(a.write(QStringLiteral("token-of-a"))));
        QVERIFY(wait(b.write(QStringLiteral("token-of-b"))));
        QCOMPARE(outcomeText(wait(a.read())), QStringLiteral("found:token-of-a"));
        QCOMPARE(readInChild(QProcessEnvironment::systemEnvironment(), QStringLiteral("/tmp/tavlo-folder-b")),
                 QStringLiteral("found:token-of-b"));
        QVERIFY(wait(b.erase()));
        // Erasing the entry of b must leave the one of a readable.
        QCOMPARE(outcomeText(wait(a.read())), QStringLiteral("found:token-of-a"));
        QVERIFY(wait(a.erase()));
    }

    void theSharedEntryOfEarlierVersionsIsStillRead() {
        KeychainTokenStore store(folderA);
        // What an earlier version left: one entry for every folder.
        QVERIFY(wait(store.write(QStringLiteral("old-token"), TokenEntry::Shared)));
        // The folder has no entry of its own at this point, so the read falls back to the shared
        // one and says so in read.entry.
        TokenRead read = wait(store.read());
        QCOMPARE(outcomeText(read), QStringLiteral("found:old-token"));
        QCOMPARE(read.entry, TokenEntry::Shared);
        // Once the folder has its own, that one is read, and erasing it
        // leaves the shared entry to the other folders.
        QVERIFY(wait(store.write(QStringLiteral("own-token"))));
        read = wait(store.read());
        QCOMPARE(outcomeText(read), QStringLiteral("found:own-token"));
        QCOMPARE(read.entry, TokenEntry::Own);
        QVERIFY(wait(store.erase()));
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("found:old-token"));
        // The other folder has no own entry either, and the erase above did not take the shared
        // one from it.
        QVERIFY(wait(KeychainTokenStore(QStringLiteral("/tmp/tavlo-folder-b")).read()).entry == TokenEntry::Shared);
        // Cleared by hand for the other cases.
        auto* job = new QKeychain::DeletePasswordJob(QString::fromLatin1(KeychainTokenStore::service));
        // The store's erase leaves the shared entry alone, so the job is given the same service
        // and key directly.
        job->setKey(QString::fromLatin1(KeychainTokenStore::sharedKey));
        bool ended = false;
        QObject::connect(job, &QKeychain::Job::finished, [&ended] { ended = true; });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("not found"));
    }

    /// One computer, two data folders, each signed in to its own account
    /// through the program's session code: each next start runs as its own.
    void twoDataFoldersKeepTwoAccounts() {
        tavlo::testing::FakeServiceProcess fake;
        QVERIFY(fake.start());
        qputenv(tavlo::config::serviceUrlVariable, fake.baseUrl().toUtf8());
        QTemporaryDir a, b;
        QString userA, userB;
        for (auto [dir, email, user] :
             {std::tuple{&a, "folder-a@example.jp", &userA}, std::tuple{&b, "folder-b@example.jp", &userB}}) {
            tavlo::db::AppDatabase db(dir->filePath("stelvan.sqlite"));
            // The key comes from the folder of the database file, so the two temporary folders get
            // different entries.
            KeychainTokenStore tokens(dataFolderOf(db.filePath()));
            AuthRepository repo(&db, &tokens, [] {});
            QCOMPARE(tavlo::db::await(repo.registerWithEmail(QString::fromLatin1(email), "password1")), std::optional<QString>());
            // The token must have reached the keyring; one held in memory would be gone when the
            // second loop builds new objects.
            QVERIFY(!repo.tokenInMemoryOnly());
            *user = repo.session()->userUid;
            db.close();
        }
        QVERIFY(userA != userB);
        // Folder a comes up again after b, which shows that starting with one account does not
        // disturb the other's token.
        for (auto [dir, user] : {std::pair{&a, userA}, std::pair{&b, userB}, std::pair{&a, userA}}) {
            tavlo::db::AppDatabase db(dir->filePath("stelvan.sqlite"));
            KeychainTokenStore tokens(dataFolderOf(db.filePath()));
            AuthRepository repo(&db, &tokens, [] {});
            const std::optional<AuthSession> s = tavlo::db::await(repo.bootstrap());
            QVERIFY(s);
            QCOMPARE(s->userUid, user);
            db.close();
        }
        qunsetenv(tavlo::config::serviceUrlVariable);
    }

    void aFrozenSecretServiceIsUnavailableByTheDeadline() {
        // A deadline of 1500 ms instead of the default keeps the wait short and gives the time
        // check below a known value.
        KeychainTokenStore store(folderA, 1500);
        QVERIFY(wait(store.write(QStringLiteral("kept"))));
        // Asks the bus which process owns the secret service's name, so that exactly this one is
        // stopped.
        const auto pid = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        QVERIFY(pid.isValid() && pid.value() != 0);
        // A stopped process keeps its bus name and connection, so calls are neither refused nor
        // answered, and only the deadline can end the read.
        QVERIFY(::kill(pid_t(pid.value()), SIGSTOP) == 0);
        QElapsedTimer took;
        took.start();
        const TokenRead read = wait(store.read());
        // Taken before the service is woken. The checks come after SIGCONT, because a failing
        // QCOMPARE returns at once and would leave the service stopped.
        const qint64 ms = took.elapsed();
        ::kill(pid_t(pid.value()), SIGCONT);
        QCOMPARE(outcomeText(read), QStringLiteral("unavailable"));
        // The lower bound sits just under 1500 ms to allow for timer slack and proves the read did
        // wait; the upper one leaves room for a slow machine.
        QVERIFY2(ms >= 1400 && ms < 5000, qPrintable(QString::number(ms)));
        // Back again: the token is still there.
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("found:kept"));
        QVERIFY(wait(store.erase()));
    }

    void noSessionBusFailsAtOnce() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A set address that cannot be connected to. With the variable removed, the D-Bus library
        // could look for a session bus by itself.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        QProcess child;
        child.setProcessEnvironment(env);
        QElapsedTimer took;
        took.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-write"), folderA});
        QVERIFY(child.waitForFinished(20000));
        // The read answers "unavailable" and not "not found", because without a bus nothing is
        // known about a stored token.
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("written:false unavailable"));
        // Covers the start of the child and both of its calls.
        QVERIFY(took.elapsed() < 6000);
        // No clear-text fallback anywhere under the home and config folders.
        for (const QString& root : {QDir::homePath(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))}) {
            // Only the child's write uses the text "clear-candidate", so finding it in a file
            // would mean the token was written in the clear.
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly))
                    QVERIFY2(!file.readAll().contains("clear-candidate"), qPrintable(file.fileName()));
            }
        }
    }
};

int main(int argc, char** argv) {
    // Checked before QtTest gets the arguments, which would take these flags for options of its
    // own.
    if (argc == 3 && (qstrcmp(argv[1], "--child-read") == 0 || qstrcmp(argv[1], "--child-write") == 0)) {
        QCoreApplication app(argc, argv);
        KeychainTokenStore store(QString::fromLocal8Bit(argv[2]));
        if (qstrcmp(argv[1], "--child-write") == 0) {
            // Finished before the printf. As two arguments of one call, the write and the read
            // could run in either order.
            const bool written = wait(store.write(QStringLiteral("clear-candidate")));
            std::printf("written:%s %s\n", written ? "true" : "false", qPrintable(outcomeText(wait(store.read()))));
        } else {
            std::printf("%s\n", qPrintable(outcomeText(wait(store.read()))));
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestKeychainTokenStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keychain_token_store.moc"
