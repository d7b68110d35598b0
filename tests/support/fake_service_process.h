#pragma once

// Starts the project's fake service as its own process on a free port of
// 127.0.0.1 (with its admin interface on) and talks to its admin interface:
// scripted faults, the request log, the model.
//
// The executable's path comes from the build (TAVLO_FAKE_SERVICE_PATH).
//
// The service ends with the process that started it, also when that one
// crashes or is killed (a test that kills a program holding a service, a
// test stopped at its timeout): the kernel sends it SIGKILL as its parent
// goes. Start it from the thread that lives as long as the process (the
// signal follows the starting thread).

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tavlo::testing {

class FakeServiceProcess {
public:
    FakeServiceProcess() = default;
    FakeServiceProcess(const FakeServiceProcess&) = delete;
    FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;
    ~FakeServiceProcess() { stop(); }

    /// Starts the service and waits for the line naming its port. `extra`
    /// holds further options (for instance "--state" and a file). The
    /// environment's TAVLO_FAKE_SERVICE_BEHAVIOUR, when set, is passed as
    /// "--behaviour" (the tests registered a second time run so).
    bool start(const QStringList& extra = {}) {
        process_.setProgram(QStringLiteral(TAVLO_FAKE_SERVICE_PATH));
        QStringList arguments{QStringLiteral("--admin")};
        const QString behaviour = qEnvironmentVariable("TAVLO_FAKE_SERVICE_BEHAVIOUR");
        if (!behaviour.isEmpty() && !extra.contains(QStringLiteral("--behaviour")))
            arguments << QStringLiteral("--behaviour") << behaviour;
        process_.setArguments(arguments + extra);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        // In the child between fork and exec: only async-signal-safe calls.
        const pid_t parent = ::getpid();
        process_.setChildProcessModifier([parent] {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127); // parent gone already
        });
        process_.start();
        if (!process_.waitForStarted(10000)) return false;
        static const QRegularExpression line(QStringLiteral("listening on (http://127\\.0\\.0\\.1:(\\d+))"));
        QByteArray out;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            if (!process_.waitForReadyRead(200) && process_.state() != QProcess::Running) return false;
            out += process_.readAllStandardOutput();
            const auto match = line.match(QString::fromUtf8(out));
            if (match.hasMatch()) {
                base_ = match.captured(1);
                return true;
            }
        }
        return false;
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    /// The service's process id while it runs, else 0.
    qint64 processId() const { return process_.processId(); }

    /// "http://127.0.0.1:<port>", no trailing "/".
    QString baseUrl() const { return base_; }
    QString url(const QString& path) const { return base_ + path; }

    /// Scripts a fault (see the service's Fault); true when the service took it.
    bool addFault(const QJsonObject& fault) { return call("POST", "/__admin/faults", fault).first == 200; }
    bool clearFaults() { return call("DELETE", "/__admin/faults").first == 200; }

    /// Every request logged so far, oldest first.
    QList<QJsonObject> requests() {
        const auto [status, body] = call("GET", "/__admin/requests");
        QList<QJsonObject> lines;
        for (const QByteArray& line : body.split('\n')) {
            if (!line.trimmed().isEmpty()) lines.append(QJsonDocument::fromJson(line).object());
        }
        return lines;
    }
    /// Requests logged for one path.
    QList<QJsonObject> requestsTo(const QString& path) {
        QList<QJsonObject> matching;
        for (const QJsonObject& r : requests()) {
            if (r.value(QStringLiteral("path")).toString() == path) matching.append(r);
        }
        return matching;
    }
    bool clearRequests() { return call("DELETE", "/__admin/requests").first == 200; }

    /// Stores `bytes` as the service's stored file `key` (such as
    /// "videos/<id>"), as an upload would have.
    bool putBlob(const QString& key, const QByteArray& bytes) {
        QNetworkRequest request{QUrl(url(QStringLiteral("/__admin/blobs?key=") + QUrl::toPercentEncoding(key)))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        QNetworkReply* reply = network_.post(request, bytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        return status == 200;
    }

    /// Changes the answers the service gives where the contract is wider
    /// ({"ownVideoIds": bool, "wholeSecondDates": bool}); true when taken.
    bool setBehaviour(const QJsonObject& behaviour) { return call("POST", "/__admin/behaviour", behaviour).first == 200; }

    QJsonObject state() { return QJsonDocument::fromJson(call("GET", "/__admin/state").second).object(); }
    bool setState(const QJsonObject& parts) { return call("POST", "/__admin/state", parts).first == 200; }

    /// What the system browser does with a browser sign-in's start address:
    /// opens it, and is sent on (not followed) to the program's link, which
    /// is returned; empty when the service sent it nowhere.
    QString browserSignIn(const QString& startUrl) {
        QNetworkRequest request{QUrl(startUrl, QUrl::StrictMode)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network_.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString link = QString::fromUtf8(reply->rawHeader("location"));
        reply->deleteLater();
        return status == 302 ? link : QString();
    }

    /// A plain request to the service outside the client under test.
    std::pair<int, QByteArray> call(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                                    const QByteArray& bearer = {}) {
        QNetworkRequest request{QUrl(url(path))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!bearer.isEmpty()) request.setRawHeader("authorization", "Bearer " + bearer);
        const QByteArray bytes =
            method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        QNetworkReply* reply =
            bytes.isEmpty() ? network_.sendCustomRequest(request, method) : network_.sendCustomRequest(request, method, bytes);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return {status, answer};
    }

private:
    QProcess process_;
    QString base_;
    QNetworkAccessManager network_;
};

} // namespace tavlo::testing
