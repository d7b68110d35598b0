/*
 * Carries out the file, signature and process steps of an update as separate calls that share no
 * state. The folder is prepared before a file is opened in it, and a file is verified before it is
 * made executable and launched; that order is kept by the caller, not enforced here. Failures come
 * back as text through an error pointer, a Verification or an optional, often built from errno.
 */
#include "installer_platform.h"

#include "core/async/settle_on_thread.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tavlo::update {

namespace {

// Reads errno, so it has to be called straight after the failing call, before another one can
// overwrite it.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

const char builtInKey[] =
#include "publisher_key.inc"
    ;

// Closes the descriptor on each return path of the function that holds it. It must not be copied,
// or both copies would close the same number.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

QString installerFileName(const QString& version) {
    return QStringLiteral("TavloSetup-") + version + QStringLiteral(".run");
}

QString defaultInstallerFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/tavlo/updates");
}

bool prepareInstallerFolder(const QString& folder, QString* error) {
    const QByteArray path = QFile::encodeName(folder);
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("フォルダを作れません: ") + folder;
        return false;
    }
    struct stat st {};
    // mkpath() also succeeds when the path is a link to an existing directory. lstat() looks at
    // the link itself, so S_ISDIR below turns it down.
    if (::lstat(path.constData(), &st) != 0) {
        *error = systemError();
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        *error = QStringLiteral("更新用のフォルダが安全ではありません: ") + folder;
        return false;
    }
    // The mask includes the setuid, setgid and sticky bits: both 0755 and 02700 differ from 0700
    // and are corrected, while an exact 0700 skips chmod().
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        *error = systemError();
        return false;
    }
    return true;
}

int openInstallerForWriting(const QString& path, QString* error) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_CLOEXEC keeps the
    // descriptor out of programs started meanwhile. The mode applies only when the file is
    // created.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) *error = systemError();
    return fd;
}

bool makeUserExecutable(const QString& path, QString* error) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = systemError();
        return false;
    }
    FdCloser closer{fd};
    // Changes the file behind the descriptor, so the path is not resolved a second time after the
    // link check.
    if (::fchmod(fd, 0700) != 0) {
        *error = systemError();
        return false;
    }
    return true;
}

// The type check and the reads use one descriptor, so they concern the same file even if the path
// is replaced meanwhile. A step that cannot be completed gives ok = false with a reason.
Verification verifyFileSignature(const QString& path, const QByteArray& signature, const QByteArray& publicKeyPem) {
    if (signature.isEmpty()) return {false, QStringLiteral("no signature")};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {false, QStringLiteral("cannot open the installer: ") + systemError()};
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {false, QStringLiteral("the installer is not a regular file")};

    // The BIO reads the caller's bytes without copying them, so publicKeyPem has to outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) return {false, QStringLiteral("the publisher key cannot be read")};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return {false, QStringLiteral("verification cannot start")};
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (;;) {
        // A read may return less than a block, so only n bytes are hashed. A file of 2.5 MiB can
        // arrive as 1, 1 and 0.5 MiB, followed by 0 for the end.
        const ssize_t n = ::read(fd, block.data(), std::size_t(block.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            return {false, QStringLiteral("cannot read the installer: ") + systemError()};
        }
        if (n == 0) break;
        if (EVP_DigestVerifyUpdate(ctx.get(), block.constData(), std::size_t(n)) != 1)
            return {false, QStringLiteral("verification failed")};
    }
    const int result = EVP_DigestVerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                             std::size_t(signature.size()));
    // Compared with 1 because OpenSSL returns 0 for a mismatch and may return a negative value for
    // other errors, which a plain truth test would accept.
    if (result != 1) return {false, QStringLiteral("the signature does not match")};
    return {true, {}};
}

QByteArray publisherPublicKey() {
    return QByteArray(builtInKey);
}

QFuture<Verification> SignatureVerifier::verify(const QString& path, const QByteArray& signature) {
    // Path, signature and key are captured by value, so the pool task does not depend on this
    // object or the caller's arguments staying alive.
    return tavlo::async::runInPool([path, signature, key = key_] { return verifyFileSignature(path, signature, key); });
}

QStringList installerArguments() {
    return {QStringLiteral("/SILENT"), QStringLiteral("/CLOSEAPPLICATIONS"), QStringLiteral("/RESTARTAPPLICATIONS"),
            QStringLiteral("/SUPPRESSMSGBOXES")};
}

std::optional<QString> DetachedLauncher::launch(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::tempPath());
    process.setStandardInputFile(QProcess::nullDevice());
    // Reports only whether the start worked. The installer outlives the local QProcess, and its
    // exit code is not seen here.
    if (!process.startDetached()) return process.errorString();
    return std::nullopt;
}

} // namespace tavlo::update
