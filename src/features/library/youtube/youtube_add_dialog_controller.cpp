#include "youtube_add_dialog_controller.h"

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "core/db/records.h"
#include "mobile_url_registrar.h"
#include "youtube_http.h"
#include "youtube_link.h"

#include <QDebug>
#include <QDir>
#include <QSaveFile>
#include <exception>

namespace tavlo::library::youtube {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

YoutubeAddDialogController::YoutubeAddDialogController(QObject* parent) : QObject(parent) {
    network_.setAutoDeleteReplies(false);
}

QObject* YoutubeAddDialogController::database() const {
    return db_.data();
}

void YoutubeAddDialogController::setDatabase(QObject* database) {
    auto* typed = qobject_cast<db::AppDatabase*>(database);
    if (db_ == typed) return;
    db_ = typed;
    emit databaseChanged();
}

void YoutubeAddDialogController::setPlaylistId(const QVariant& id) {
    if (playlistId_ == id) return;
    playlistId_ = id;
    emit playlistIdChanged();
}

void YoutubeAddDialogController::setTimeoutMs(int ms) {
    if (ms <= 0 || timeoutMs_ == ms) return;
    timeoutMs_ = ms;
    emit timeoutMsChanged();
}

void YoutubeAddDialogController::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

void YoutubeAddDialogController::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

void YoutubeAddDialogController::dismiss() {
    shown_ = false;
}

void YoutubeAddDialogController::submit(const QString& text) {
    if (busy_) return;
    const QString url = text.trimmed();
    const QString id = extractYoutubeId(url);
    if (id.isEmpty()) {
        setErrorMessage(QStringLiteral("YouTube の URL が読み取れませんでした"));
        return;
    }
    bool ok = false;
    const qint64 playlistId = playlistId_.toLongLong(&ok);
    if (!db_ || !ok) {
        setErrorMessage(QStringLiteral("登録に失敗しました: ") + QStringLiteral("no playlist"));
        return;
    }
    setBusy(true);
    setErrorMessage(QString());
    const QUrl request = config::youtubeOembedRequestUrl(config::youtubeOembedUrl(), id);
    httpGet(&network_, request, timeoutMs_, this, [this, url, id, playlistId](const HttpReply& reply) {
        if (reply.timedOut) qInfo().noquote() << QStringLiteral("[YtAdd] oEmbed timed out id=%1").arg(id);
        onOembed(url, id, playlistId, interpretOembed(reply));
    });
}

void YoutubeAddDialogController::onOembed(const QString& url, const QString& id, qint64 playlistId, const OembedCheck& check) {
    if (check.outcome != OembedCheck::Outcome::Confirmed) {
        qInfo().noquote() << QStringLiteral("[YtAdd] oEmbed refused id=%1 status=%2").arg(id).arg(check.status);
        if (shown_) {
            setBusy(false);
            setErrorMessage(oembedFailureMessage(check));
        }
        return;
    }
    if (!db_) return;
    const std::optional<QString> title = check.title;
    QPointer<db::AppDatabase> database = db_;
    MobileUrlRegistrar(db_)
        .registerEmbed(url, id, false, playlistId)
        .then(this,
              [this, url, id, title, database](const DownloadResult& result) {
                  // A new video takes YouTube's title in place of its link text;
                  // a video that was already in the library keeps its own.
                  if (title && !title->isEmpty() && result.createdVideo && database) {
                      database
                          ->run([videoId = result.videoId, url, newTitle = *title](db::SqlConnection& c) {
                              db::VideosCompanion change;
                              change.title = newTitle;
                              c.update(change, QStringLiteral("id = ? AND title = ?"), {videoId, url});
                          })
                          .onFailed([](const std::exception& e) {
                              qWarning().noquote() << QStringLiteral("[YtAdd] title update failed: ") + errorText(e);
                          });
                  }
                  fetchThumbnail(id, result.videoId);
                  if (shown_) {
                      setBusy(false);
                      emit closeRequested();
                      emit snackbarRequested(title ? QStringLiteral("「%1」を追加しました").arg(*title)
                                                   : QStringLiteral("追加しました"));
                  }
              })
        .onFailed(this, [this](const std::exception& e) {
            qWarning().noquote() << QStringLiteral("[YtAdd] register failed: ") + errorText(e);
            if (shown_) {
                setBusy(false);
                setErrorMessage(QStringLiteral("登録に失敗しました: ") + errorText(e));
            }
            emit finished();
        });
}

void YoutubeAddDialogController::fetchThumbnail(const QString& id, qint64 videoId) {
    const QUrl url = config::youtubeThumbnailUrl(config::youtubeThumbnailBaseUrl(), id);
    QPointer<db::AppDatabase> database = db_;
    httpGet(&network_, url, timeoutMs_, this, [this, id, videoId, database](const HttpReply& reply) {
        if (reply.status != 200 || reply.body.isEmpty() || !database) {
            emit finished();
            return;
        }
        const QString folder = db::AppDatabase::applicationSupportDir() + QStringLiteral("/thumbnails");
        const QString path = folder + QStringLiteral("/yt_") + id + QStringLiteral(".jpg");
        QSaveFile file(path);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(reply.body) != reply.body.size() ||
            !file.commit()) {
            qInfo().noquote() << QStringLiteral("[YtAdd] thumbnail not saved id=%1").arg(id);
            emit finished();
            return;
        }
        database
            ->run([videoId, path](db::SqlConnection& c) {
                db::VideosCompanion change;
                change.thumbnailPath = std::optional<QString>(path);
                c.update(change, QStringLiteral("id = ?"), {videoId});
            })
            .then(this, [this] { emit finished(); })
            .onFailed(this, [this] { emit finished(); });
    });
}

} // namespace tavlo::library::youtube
