#include "core/platform/single_instance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <sys/stat.h>

using tavlo::platform::SingleInstance;

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void secondStartHandsOverItsLink() {
        QTemporaryDir dir;
        const QString name = dir.filePath("instance");
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::linkReceived);

        // The second start runs in another thread here, as it would be another process.
        auto handed = QtConcurrent::run([name] {
            SingleInstance second(name);
            return second.handOver("tavlo://join/abc123");
        });
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QString("tavlo://join/abc123"));
        QVERIFY(handed.result());
    }

    void secondProcessHandsOverAndTheFirstRoutesIt() {
        QTemporaryDir dir;
        const QString name = dir.filePath("instance");
        QProcess first;
        first.start(TAVLO_INSTANCE_PROBE, {name});
        QVERIFY(first.waitForStarted());
        QByteArray out;
        auto read = [&first, &out] { return out += first.readAllStandardOutput(); };
        QTRY_VERIFY_WITH_TIMEOUT(read().contains("listening\n"), 15000);
        out.clear();

        for (const QString link : {QStringLiteral("tavlo://join/../../x"), QStringLiteral("tavlo://join/abc123")}) {
            QProcess second;
            second.start(TAVLO_INSTANCE_PROBE, {name, link});
            QVERIFY(second.waitForFinished(15000));
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            QVERIFY(second.readAllStandardOutput().isEmpty()); // it did not become an instance itself
        }
        // The first refuses the malformed link and routes the share, then ends.
        QVERIFY(first.waitForFinished(15000));
        QCOMPARE(QString::fromUtf8(read()), QString("refused\nrouted /share/receive?token=abc123\n"));
        QCOMPARE(first.exitCode(), 0);
    }

    // A running instance whose loop is still busy (starting up) answers late:
    // the later start still hands over and ends, and never takes the socket.
    void busyInstanceKeepsItsSocket() {
        QTemporaryDir dir;
        const QString name = dir.filePath("instance");
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::linkReceived);

        // This thread does not turn its loop while the later start waits.
        auto handed = QtConcurrent::run([name] {
            SingleInstance second(name);
            return second.handOver("tavlo://join/late01", 300);
        });
        QVERIFY(handed.result());
        QCOMPARE(received.count(), 0);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QString("tavlo://join/late01"));

        // A start that tries to listen beside it is refused and leaves it alone.
        SingleInstance intruder(name);
        QVERIFY(!intruder.listen());
        auto again = QtConcurrent::run([name] { return SingleInstance(name).handOver("tavlo://join/again1"); });
        QTRY_COMPARE(received.count(), 2);
        QCOMPARE(received.at(1).at(0).toString(), QString("tavlo://join/again1"));
        QVERIFY(again.result());
    }

    void noRunningInstance() {
        QTemporaryDir dir;
        SingleInstance lone(dir.filePath("nobody"));
        QVERIFY(!lone.handOver("x", 300));
    }

    void staleSocketIsReplaced() {
        QTemporaryDir dir;
        const QString name = dir.filePath("instance");
        {
            QFile stale(name);
            QVERIFY(stale.open(QIODevice::WriteOnly)); // left over by a crashed run
        }
        SingleInstance first(name);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
    }

    void socketIsPrivateToTheUser() {
        QTemporaryDir dir;
        const QString name = dir.filePath("instance");
        SingleInstance first(name);
        QVERIFY(first.listen());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(name).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 077), 0); // no access for group or others
    }

    void oversizedFrameIsDropped() {
        QTemporaryDir dir;
        const QString name = dir.filePath("instance");
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::linkReceived);
        QLocalSocket s;
        s.connectToServer(name);
        QVERIFY(s.waitForConnected(1000));
        QByteArray frame;
        QDataStream out(&frame, QIODevice::WriteOnly);
        out << qint32(100 * 1024 * 1024);
        s.write(frame);
        s.flush();
        QTRY_COMPARE(s.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(received.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
