#include "single_instance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace tavlo::platform {

namespace {
constexpr qint32 kMaxLinkBytes = 64 * 1024;
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    return dir + QStringLiteral("/tavlo-instance");
}

bool SingleInstance::handOver(const QString& link, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    // Nobody listening (or a socket file left by a program that ended).
    if (!socket.waitForConnected(timeoutMs)) return false;
    const QByteArray data = link.toUtf8();
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << qint32(data.size());
    frame += data;
    socket.write(frame);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    // The running instance answers one byte once it has taken the link. One
    // that is still starting may answer late: the link waits in its queue
    // all the same, so this start ends either way rather than run beside it.
    socket.waitForReadyRead(timeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen() {
    // The lock decides which start is the running instance: it is held for
    // the instance's life, and one left by a program that ended is taken
    // over. Any socket file found while holding it is stale.
    lock_ = std::make_unique<QLockFile>(name_ + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        error_ = QStringLiteral("another instance is running");
        lock_.reset();
        return false;
    }
    QLocalServer::removeServer(name_);
    server_ = new QLocalServer(this);
    // Only the current user may connect.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        error_ = server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return true;
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < qint64(sizeof(qint32))) return;
            QDataStream in(socket->peek(sizeof(qint32)));
            qint32 size = 0;
            in >> size;
            if (size < 0 || size > kMaxLinkBytes) {
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() < qint64(sizeof(qint32)) + size) return;
            socket->read(sizeof(qint32));
            const QString link = QString::fromUtf8(socket->read(size));
            socket->write("k");
            socket->flush();
            emit linkReceived(link);
        });
    }
}

} // namespace tavlo::platform
