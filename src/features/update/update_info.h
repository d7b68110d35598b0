#pragma once

// The service's version file and the comparison of version texts.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace tavlo::update {

/// The parsed version file.
struct UpdateInfo {
    QString version;
    QString downloadUrl;
    std::optional<QString> releaseNotes;

    /// The version file's object read by its rules: `version` and
    /// `downloadUrl` texts, `fallbackZipUrl`, `releaseDate` and
    /// `releaseNotes` text or null when present. A field of another type, or
    /// a version text with a character other than ASCII letters, digits, ".",
    /// "+", "-" and "_", gives none.
    static std::optional<UpdateInfo> fromJson(const QJsonObject& object);

    bool operator==(const UpdateInfo&) const = default;
};

/// Only ASCII letters, digits, ".", "+", "-" and "_", and not empty.
bool isSafeVersionText(const QString& version);

/// True when `offered` is newer than `current`: each cut at its first "+",
/// split at ".", the first three pieces read as decimal integers (a missing
/// or unreadable piece counts 0), compared in order.
bool isNewerVersion(const QString& offered, const QString& current);

/// The check's answer to a reply: status 200 with a version file whose
/// version is newer than `current`, else none.
std::optional<UpdateInfo> offeredUpdate(int status, const QByteArray& body, const QString& current);

/// The address of the installer (or of its signature) may be used: https;
/// plain http to a loopback host only while the service address in effect is
/// itself such a local stand-in (tests and local checks).
bool isUsableDownloadAddress(const QUrl& url);

/// A redirect of the installer's (or signature's) download may be followed:
/// it keeps the scheme of the address it came from, and its target is itself
/// a usable download address.
bool isUsableRedirect(const QUrl& from, const QUrl& to);

/// The signature's address: the download address with ".sig" appended to its path.
QUrl signatureAddress(const QUrl& downloadUrl);

/// "<bytes / 1024 / 1024 with one decimal> MB" (12,345,678 bytes: "11.8 MB").
QString megabytesText(qint64 bytes);

} // namespace tavlo::update
