/*
 * Serves scripted HTTP answers from the event loop of the thread it lives in. Bytes gather in a
 * buffer per connection until a blank line ends the request head; then the target is recorded and
 * given to the handler, whose answer goes out at once or after a delay. Each answer closes its
 * connection, and request bodies are not interpreted. listen() must succeed before baseUrl() holds
 * a usable port.
 */
#include "loopback_http_server.h"

#include <QTimer>

#include <QTcpSocket>

namespace tavlo::tests {

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                buffers_.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // A socket closed by its deletion tells of it, and the slot would touch
    // the buffers, destroyed before the server and its sockets.
    server_.close();
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
        socket->disconnect(this);
        delete socket;
    }
}

bool LoopbackHttpServer::listen() {
    // Port 0 lets the system pick a free one, so parallel runs do not collide.
    return server_.listen(QHostAddress::LocalHost, 0);
}

QUrl LoopbackHttpServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()));
}

void LoopbackHttpServer::onReadable(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    // The head may arrive in pieces; the rest comes with a later readyRead.
    if (end < 0) return;
    const QByteArray requestLine = buffer.left(buffer.indexOf("\r\n"));
    buffer.clear();
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() < 2) {
        socket->disconnectFromHost();
        return;
    }
    const QUrl url = baseUrl().resolved(QUrl::fromEncoded(parts.at(1)));
    requests_.append(url);
    const HttpAnswer answer = handler_(url);
    if (answer.hang) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
    head += "Content-Type: " + answer.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    const QByteArray reply = head + answer.body;
    auto send = [socket, reply] {
        socket->write(reply);
        socket->disconnectFromHost();
    };
    if (answer.delayMs > 0)
        QTimer::singleShot(answer.delayMs, socket, send);
    else
        send();
}

} // namespace tavlo::tests
