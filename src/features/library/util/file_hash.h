#pragma once

// The quick content hash: a media file's identity from its length and the
// digest of its beginning, "<length>-<sha256 of the first MiB, lowercase hex>"
// (the whole file when it is shorter). Two files with the same length and the
// same first mebibyte count as the same video.

#include <QFuture>
#include <QString>

namespace tavlo::library {

inline constexpr qint64 kQuickHashPrefixBytes = 1024 * 1024;

/// Computes the hash on a pool thread. Fails (LibraryError) when the file
/// cannot be measured, opened or read.
QFuture<QString> computeQuickContentHash(const QString& path);

/// The same, on the calling thread. Throws LibraryError.
QString quickContentHash(const QString& path);

} // namespace tavlo::library
