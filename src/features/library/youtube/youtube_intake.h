#pragma once

// YoutubeIntake: adds a YouTube video to a playlist for the add dialog. It
// asks YouTube's oEmbed endpoint whether the video exists and may be
// embedded, registers it, gives a new video its oEmbed title (never
// replacing a title a video already had) and fetches its thumbnail into
// thumbnails/yt_<id>.jpg. It lives as long as the program, so the requests
// and writes finish also when the dialog that asked has closed at once.

#include "download_result.h"
#include "youtube_http.h"

#include "core/db/app_database.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavlo::library::youtube {

class YoutubeIntake : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("YoutubeIntake is built by the application")
public:
    /// What became of the check and the registration.
    struct Answer {
        OembedCheck check;
        /// Set once registered.
        std::optional<DownloadResult> registered;
        /// The registration's error, when it failed.
        QString error;
    };

    explicit YoutubeIntake(db::AppDatabase* database, QString applicationSupportDir = db::AppDatabase::applicationSupportDir(),
                           QObject* parent = nullptr);

    /// Checks and registers the video `id` (link text `url`) in the playlist.
    /// `answered` runs on `context` once the check or the registration is
    /// over; `done` runs there once the title and thumbnail writes are over
    /// too. Both are skipped when `context` has gone; the work is not.
    void add(const QString& url, const QString& id, qint64 playlistId, int timeoutMs, QObject* context,
             std::function<void(const Answer&)> answered, std::function<void()> done);

signals:
    /// The writes that follow a registration are over (for the video `youtubeId`).
    void followUpsFinished(const QString& youtubeId);

private:
    void followUp(const QString& url, const QString& id, const std::optional<QString>& title, const DownloadResult& result,
                  int timeoutMs, std::function<void()> done);

    QPointer<db::AppDatabase> db_;
    QString supportDir_;
    QNetworkAccessManager network_;
};

} // namespace tavlo::library::youtube
