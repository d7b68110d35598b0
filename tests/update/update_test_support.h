#pragma once

// Shared by the update tests: keys and signatures made with the openssl
// program, a launcher that records its calls, and an installer fixture
// (bytes, signature) served by the fake service.

#include "features/update/installer_platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace updtest {

/// Runs openssl with `args` in `dir`; true when it succeeded.
inline bool openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

/// A P-256 key pair in `dir`: <name>.pem (private), <name>.pub.pem.
inline bool makeKey(const QString& dir, const QString& name) {
    return openssl(dir,
                   {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"), QStringLiteral("-genkey"),
                    QStringLiteral("-noout"), QStringLiteral("-out"), name + QStringLiteral(".pem")}) &&
           openssl(dir, {QStringLiteral("ec"), QStringLiteral("-in"), name + QStringLiteral(".pem"), QStringLiteral("-pubout"),
                         QStringLiteral("-out"), name + QStringLiteral(".pub.pem")});
}

/// Signs `file` with the key `name` into <file>.sig (SHA-256, DER signature).
inline bool sign(const QString& dir, const QString& name, const QString& file) {
    return openssl(dir, {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"),
                         name + QStringLiteral(".pem"), QStringLiteral("-out"), file + QStringLiteral(".sig"), file});
}

inline QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

struct LaunchCall {
    QString program;
    QStringList arguments;
};

/// Records every start instead of starting anything.
class RecordingLauncher final : public tavlo::update::InstallerLauncher {
public:
    std::optional<QString> launch(const QString& program, const QStringList& arguments) override {
        calls.append({program, arguments});
        return failWith;
    }
    QList<LaunchCall> calls;
    std::optional<QString> failWith;
};

/// Verifies with the wrapped verifier and counts the verifications asked for.
class CountingVerifier final : public tavlo::update::InstallerVerifier {
public:
    explicit CountingVerifier(tavlo::update::InstallerVerifier* inner) : inner_(inner) {}
    QFuture<tavlo::update::Verification> verify(const QString& path, const QByteArray& signature) override {
        ++calls;
        return inner_->verify(path, signature);
    }
    int calls = 0;

private:
    tavlo::update::InstallerVerifier* inner_;
};

/// Some installer-like bytes.
inline QByteArray installerBytes(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + 7) % 251);
    return b;
}

} // namespace updtest
