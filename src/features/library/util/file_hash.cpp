/*
 * Builds a file's quick identity from its full length and a SHA-256 over at most its first
 * mebibyte, so large videos need not be read whole. The blocking function does the work and the
 * future version runs it on the pool.
 */
#include "file_hash.h"

#include "core/async/settle_on_thread.h"
#include "features/library/library_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

namespace tavlo::library {

QString quickContentHash(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) throw LibraryError(QStringLiteral("cannot measure %1: no such file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw LibraryError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const qint64 length = file.size();
    // A 3000000-byte file is hashed over 1048576 bytes, in four reads when each fills the 256 KiB
    // buffer. An empty file skips the loop and gives "0-" plus the digest of no data.
    const qint64 wanted = std::min(length, kQuickHashPrefixBytes);

    // A read may return fewer bytes than asked: keep reading until the
    // prefix is complete or the file ends.
    QCryptographicHash sha(QCryptographicHash::Sha256);
    QByteArray buffer(int(std::min<qint64>(wanted, 256 * 1024)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < wanted) {
        const qint64 n = file.read(buffer.data(), std::min<qint64>(buffer.size(), wanted - done));
        if (n < 0) throw LibraryError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        // Reached when the file shrank after it was measured; the length part keeps the earlier
        // size.
        if (n == 0) break;
        sha.addData(QByteArrayView(buffer.constData(), n));
        done += n;
    }
    return QString::number(length) + QLatin1Char('-') + QString::fromLatin1(sha.result().toHex());
}

QFuture<QString> computeQuickContentHash(const QString& path) {
    return tavlo::async::runInPool([path] { return quickContentHash(path); });
}

} // namespace tavlo::library
