// The token store on a real gnome-keyring in a private D-Bus session: write,
// read from another process (a restart), erase; and with no session bus,
// the quick failure that sends the repository to its memory-only path.

#include "features/auth/token_store.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <cstdio>

using namespace tavlo::auth;

namespace {

template <class T> T wait(QFuture<T> f) {
    while (!f.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return f.result();
}

QString outcomeText(const TokenRead& r) {
    switch (r.outcome) {
    case TokenRead::Outcome::Found:
        return QStringLiteral("found:") + r.token;
    case TokenRead::Outcome::NotFound:
        return QStringLiteral("not found");
    case TokenRead::Outcome::Unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

/// Another process of this program: reads the stored token and prints it.
QString readInChild(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-read")});
    if (!child.waitForFinished(20000)) return QStringLiteral("child hung");
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

} // namespace

class TestKeychainTokenStore : public QObject {
    Q_OBJECT

private slots:
    void writeReadAcrossARestartErase() {
        KeychainTokenStore store;
        QVERIFY(wait(store.write(QStringLiteral("tok-Ωmega-1"))));
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("found:tok-Ωmega-1"));
        QCOMPARE(readInChild(), QStringLiteral("found:tok-Ωmega-1"));
        QVERIFY(wait(store.write(QStringLiteral("tok-2"))));
        QCOMPARE(readInChild(), QStringLiteral("found:tok-2"));
        QVERIFY(wait(store.erase()));
        QCOMPARE(outcomeText(wait(store.read())), QStringLiteral("not found"));
        QCOMPARE(readInChild(), QStringLiteral("not found"));
        QVERIFY(wait(store.erase())); // nothing left to erase is fine
    }

    void noSessionBusFailsAtOnce() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        QProcess child;
        child.setProcessEnvironment(env);
        QElapsedTimer took;
        took.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-write")});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), QStringLiteral("written:false unavailable"));
        QVERIFY(took.elapsed() < 6000);
        // No clear-text fallback anywhere under the home and config folders.
        for (const QString& root : {QDir::homePath(), QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"))}) {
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
    if (argc == 2 && (qstrcmp(argv[1], "--child-read") == 0 || qstrcmp(argv[1], "--child-write") == 0)) {
        QCoreApplication app(argc, argv);
        KeychainTokenStore store;
        if (qstrcmp(argv[1], "--child-write") == 0) {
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
