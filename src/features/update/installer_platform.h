#pragma once

// The installer's platform side on this desktop: the folder it is kept in,
// its verification against the publisher's key, and its start.
//
// The installer lives in a folder of the user's cache that only the user
// may use (0700), named TavloSetup-<version>.run. Its verification takes a
// detached signature (the download address with ".sig" appended) over the
// file's bytes with SHA-256, checked with OpenSSL against the publisher's
// public key built into the program; the file is opened without following
// links and must be a regular file. The verified file is made executable by
// the user alone and started detached.

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavlo::update {

/// "TavloSetup-<version>.run".
QString installerFileName(const QString& version);

/// <user cache>/tavlo/updates.
QString defaultInstallerFolder();

/// Creates `folder` when missing and makes sure it is a real folder (not a
/// link) owned by the user with mode 0700; false with `error` otherwise.
bool prepareInstallerFolder(const QString& folder, QString* error);

/// Opens `path` for writing (created or truncated, mode 0600) without
/// following a link; -1 with `error` set when that fails. The caller owns
/// the descriptor.
int openInstallerForWriting(const QString& path, QString* error);

/// Makes the file executable by the user alone (0700), without following a link.
bool makeUserExecutable(const QString& path, QString* error);

/// The outcome of a verification.
struct Verification {
    bool ok = false;
    /// Why it failed (for the log and the error detail).
    QString reason;
};

/// Checks `signature` over the bytes of `path` (SHA-256) with the PEM public
/// key `publicKeyPem`; reads the file in blocks (streamed), opened without
/// following links. Runs on the calling thread.
Verification verifyFileSignature(const QString& path, const QByteArray& signature, const QByteArray& publicKeyPem);

/// The publisher's public key built into the program.
QByteArray publisherPublicKey();

class InstallerVerifier {
public:
    virtual ~InstallerVerifier() = default;
    /// Verifies off the UI thread; the future carries the outcome.
    virtual QFuture<Verification> verify(const QString& path, const QByteArray& signature) = 0;
};

/// Verification with OpenSSL against one public key: the publisher's in the
/// program; a test may give its own.
class SignatureVerifier final : public InstallerVerifier {
public:
    explicit SignatureVerifier(QByteArray publicKeyPem = publisherPublicKey()) : key_(std::move(publicKeyPem)) {}
    QFuture<Verification> verify(const QString& path, const QByteArray& signature) override;

private:
    QByteArray key_;
};

/// The four arguments of a silent update, in order.
QStringList installerArguments();

class InstallerLauncher {
public:
    virtual ~InstallerLauncher() = default;
    /// Starts `program` detached with `arguments`; the error text when it
    /// could not be started.
    virtual std::optional<QString> launch(const QString& program, const QStringList& arguments) = 0;
};

/// Starts the process detached from the program.
class DetachedLauncher final : public InstallerLauncher {
public:
    std::optional<QString> launch(const QString& program, const QStringList& arguments) override;
};

} // namespace tavlo::update
