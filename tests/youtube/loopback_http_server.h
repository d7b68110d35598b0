#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: every request is handed to
// a handler that scripts the answer (status, type, body), an answer held back
// forever (for time-outs), or a dripping answer. Records the paths asked for.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <functional>

namespace tavlo::tests {

struct HttpAnswer {
    int status = 200;
    QByteArray contentType = "text/plain";
    QByteArray body;
    /// Never answer (the connection stays open).
    bool hang = false;
    /// Answer only after this many milliseconds.
    int delayMs = 0;
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpAnswer(const QUrl& requestUrl)>;

    explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    /// Its connections (children of the server) close before the buffers go.
    ~LoopbackHttpServer() override;
    bool listen();
    /// http://127.0.0.1:<port>
    QUrl baseUrl() const;
    /// Every request's path and query, in arrival order.
    QList<QUrl> requests() const { return requests_; }

private:
    void onReadable(class QTcpSocket* socket);

    Handler handler_;
    QTcpServer server_;
    QList<QUrl> requests_;
    QHash<QTcpSocket*, QByteArray> buffers_;
};

} // namespace tavlo::tests
