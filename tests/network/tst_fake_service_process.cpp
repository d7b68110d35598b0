// The fake service a test starts ends with the test's process: when it
// returns, and when it is killed or crashes before its destructors run (a
// test that kills a program holding a service, a test stopped at its
// timeout). The process holding the service is this executable started
// again with "--hold <how>"; it prints the service's process id and address.

#include "support/fake_service_process.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using tavlo::testing::FakeServiceProcess;

namespace {

constexpr int timeoutMs = 30000;

/// Holds a fake service and then ends `how`: "returns" (destructors run),
/// "crashes" (abort), "waits" (until killed).
int hold(const QString& how) {
    FakeServiceProcess service;
    if (!service.start()) return 2;
    std::printf("SERVICE %lld %s\n", static_cast<long long>(service.processId()), qPrintable(service.baseUrl()));
    std::fflush(stdout);
    if (how == QLatin1String("crashes")) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore); // no core file left in the build
        std::abort();
    }
    if (how == QLatin1String("waits")) return QCoreApplication::exec();
    return 0;
}

/// The process `pid` still runs (a zombie has ended) and is a fake service.
bool serviceRuns(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || line.mid(close + 2, 1) == "Z") return false;
    return line.contains("(tavlo_fake_serv"); // the kernel keeps 15 characters of the name
}

} // namespace

class TestFakeServiceProcess : public QObject {
    Q_OBJECT

private slots:
    void endsWithTheProcessThatStartedIt_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("it returns") << QStringLiteral("returns");
        QTest::newRow("it crashes") << QStringLiteral("crashes");
        QTest::newRow("it is killed") << QStringLiteral("waits");
    }
    void endsWithTheProcessThatStartedIt() {
        QFETCH(QString, how);
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold"), how});
        QVERIFY(holder.waitForStarted(timeoutMs));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += holder.readAllStandardOutput()).contains('\n') ||
                                     holder.state() == QProcess::NotRunning,
                                 timeoutMs);
        out += holder.readAllStandardOutput();
        const QList<QByteArray> words = out.trimmed().split(' ');
        QVERIFY2(words.size() == 3 && words.at(0) == "SERVICE", out.constData());
        const qint64 pid = words.at(1).toLongLong();
        QVERIFY(pid > 0);

        if (how == QLatin1String("waits")) {
            // Alive and answering while the process that holds it lives.
            QVERIFY(serviceRuns(pid));
            QNetworkAccessManager network;
            QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QString::fromLatin1(words.at(2)) +
                                                                    QStringLiteral("/__admin/state"))));
            QSignalSpy finished(reply, &QNetworkReply::finished);
            QVERIFY(finished.wait(timeoutMs) || reply->isFinished());
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            reply->deleteLater();
            QVERIFY(serviceRuns(pid));
            holder.kill();
        }
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(timeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(!serviceRuns(pid), timeoutMs);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--hold") == 0) return hold(QString::fromLatin1(argv[2]));
    TestFakeServiceProcess test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fake_service_process.moc"
