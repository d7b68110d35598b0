#pragma once

// Takes in a teacher's share: finds its token in a link or typed code, asks
// the service about it with two plain GETs (no authorization, outside the
// REST client), and writes its manifest as a new profile in one transaction.

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo {

/// The outcome of one intake.
struct IntakeResult {
    bool ok = false;
    /// What to tell the user when it was not imported; may be empty.
    std::optional<QString> message;
    /// The new profile (only when ok).
    std::optional<qint64> profileId;
    /// The share has a passphrase and none was given (no message then).
    bool needsPassphrase = false;
    /// Manifest entries left out because a number of theirs was out of range
    /// (a playlist with its videos, a video, the profile's colour).
    int skippedCount = 0;
};

class ShareIntakeRepository : public QObject {
    Q_OBJECT
public:
    static constexpr int infoTimeoutMs = 8000;
    static constexpr int manifestTimeoutMs = 12000;
    static constexpr qint64 maxManifestBytes = 4 * 1024 * 1024;
    /// A larger answer about a share is not read (counted as no answer).
    static constexpr qint64 maxInfoBytes = 64 * 1024;
    static constexpr int maxPlaylists = 1000;
    static constexpr int maxVideos = 10000;

    explicit ShareIntakeRepository(db::AppDatabase* database, QObject* parent = nullptr);

    /// The share token in a link or typed code, or none: a tavlo://join/<token>
    /// link, else the token after the first "/s/" (a link's token may have any
    /// length), else the whole text when it is 6 to 40 token characters
    /// (letters, digits, "_" and "-").
    static std::optional<QString> extractToken(const QString& text);

    /// Runs one whole intake; `done` runs once on this object's thread. A
    /// failure while writing ends as not ok without a message.
    void intake(const QString& input, const std::optional<QString>& passphrase, std::function<void(const IntakeResult&)> done);

    /// Called on this object's thread with the new profile's id once an
    /// import has been written (the program hands it to the sync push
    /// service, like any other local change).
    void setOnImported(std::function<void(qint64 profileId)> onImported) { onImported_ = std::move(onImported); }

    /// The hash the service compares: SHA-256 of the UTF-8 bytes, lower-case hex.
    static QByteArray passphraseHash(const QString& passphrase);

private:
    void fetchManifest(const QString& token, const std::optional<QString>& passphrase, bool hasPassphrase,
                       std::function<void(const IntakeResult&)> done);
    void write(const QString& token, const QJsonObject& manifest, std::function<void(const IntakeResult&)> done);

    db::AppDatabase* db_;
    QNetworkAccessManager network_;
    std::function<void(qint64 profileId)> onImported_;
};

} // namespace tavlo
