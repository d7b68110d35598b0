#pragma once

// One running program per user. The first start listens on a local socket
// that only the current user can open; a later start hands its link (or
// nothing) to it and exits.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;

namespace tavlo::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    /// `name` is the socket's name; the default is a path in the user's
    /// runtime folder.
    explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultName();

    /// Tries to reach a running instance and hand it the link. Answers true
    /// when one took it (this start should then end).
    bool handOver(const QString& link, int timeoutMs = 2000);
    /// Becomes the running instance. Answers false when another instance
    /// is running or listening failed (the program then runs without
    /// receiving later links); a running instance's socket is never taken.
    bool listen();
    QString errorString() const { return error_; }

signals:
    /// A later start handed over this link (empty when it had none).
    void linkReceived(const QString& link);

private:
    void onNewConnection();
    QString name_;
    QLocalServer* server_ = nullptr;
    std::unique_ptr<QLockFile> lock_;
    QString error_;
};

} // namespace tavlo::platform
