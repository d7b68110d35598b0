/*
 * Checks a video with YouTube, registers it and then completes its record, as one chain of
 * asynchronous steps. add() runs the check and the registration and hands a registered video to
 * followUp(), which updates the title and fetches the thumbnail. Requests and continuations are
 * bound to the intake itself, while the caller's callbacks are guarded by its own context object.
 * The database is held weakly and tested again before later uses, since it may go while a request
 * is under way.
 */
#include "youtube_intake.h"

#include "mobile_url_registrar.h"

#include "core/config/service_config.h"
#include "core/db/records.h"

#include <QDebug>
#include <QDir>
#include <QSaveFile>

namespace tavlo::library::youtube {

YoutubeIntake::YoutubeIntake(db::AppDatabase* database, QString applicationSupportDir, QObject* parent)
    : QObject(parent), db_(database), supportDir_(std::move(applicationSupportDir)) {
    // Finished replies are not deleted by the manager, so the code that made the request has to do
    // it.
    network_.setAutoDeleteReplies(false);
}

void YoutubeIntake::add(const QString& url, const QString& id, qint64 playlistId, int timeoutMs, QObject* context,
                        std::function<void(const Answer&)> answered, std::function<void()> done) {
    QPointer<QObject> asker = context;
    // The guard is tested at call time: a destroyed context turns the callback into nothing while
    // the work around it goes on.
    auto answer = [asker, answered](const Answer& a) {
        if (asker) answered(a);
    };
    auto finish = [asker, done] {
        if (asker) done();
    };
    const QUrl request = config::youtubeOembedRequestUrl(config::youtubeOembedUrl(), id);
    httpGet(&network_, request, timeoutMs, this, [=, this](const HttpReply& reply) {
        if (reply.timedOut) qInfo().noquote() << QStringLiteral("[YtAdd] oEmbed timed out id=%1").arg(id);
        Answer a;
        a.check = interpretOembed(reply);
        // Nothing has been registered on this path, so only `answered` runs. When the database has
        // gone, the check in that answer can still say Confirmed, with `registered` unset.
        if (a.check.outcome != OembedCheck::Outcome::Confirmed || !db_) {
            qInfo().noquote() << QStringLiteral("[YtAdd] oEmbed refused id=%1 status=%2").arg(id).arg(a.check.status);
            answer(a);
            return;
        }
        MobileUrlRegistrar(db_)
            .registerEmbed(url, id, false, playlistId)
            .then(this,
                  [=, this](const DownloadResult& result) {
                      Answer ok = a;
                      ok.registered = result;
                      // The follow-ups start before the caller is told, so they do not depend on
                      // what it does with the answer.
                      followUp(url, id, a.check.title, result, timeoutMs, finish);
                      answer(ok);
                  })
            .onFailed(this, [=](const std::exception& e) {
                qWarning().noquote() << QStringLiteral("[YtAdd] register failed: ") + QString::fromUtf8(e.what());
                Answer failed = a;
                failed.error = QString::fromUtf8(e.what());
                answer(failed);
                finish();
            });
    });
}

void YoutubeIntake::followUp(const QString& url, const QString& id, const std::optional<QString>& title,
                             const DownloadResult& result, int timeoutMs, std::function<void()> done) {
    // A new video takes YouTube's title in place of its link text; a video
    // that was already in the library keeps its own.
    if (title && !title->isEmpty() && result.createdVideo && db_) {
        db_->run([videoId = result.videoId, url, newTitle = *title](db::SqlConnection& c) {
               db::VideosCompanion change;
               change.title = newTitle;
               // The title is compared within the update itself: a video renamed since its
               // registration no longer matches and keeps the new name.
               c.update(change, QStringLiteral("id = ? AND title = ?"), {videoId, url});
           })
            .onFailed([](const std::exception& e) {
                qWarning().noquote() << QStringLiteral("[YtAdd] title update failed: ") + QString::fromUtf8(e.what());
            });
    }
    // Shared ending of the thumbnail steps, whether they succeed or fail. The signal goes out even
    // when `done` finds its context gone.
    auto finished = [this, id, done] {
        emit followUpsFinished(id);
        done();
    };
    const QUrl address = config::youtubeThumbnailUrl(config::youtubeThumbnailBaseUrl(), id);
    httpGet(&network_, address, timeoutMs, this, [=, this, videoId = result.videoId](const HttpReply& reply) {
        if (reply.status != 200 || reply.body.isEmpty() || !db_) return finished();
        const QString folder = supportDir_ + QStringLiteral("/thumbnails");
        const QString path = folder + QStringLiteral("/yt_") + id + QStringLiteral(".jpg");
        QSaveFile file(path);
        // The order counts: folder, open, complete write, commit. QSaveFile puts the file under
        // its final name only at commit, so a failure before that leaves an existing thumbnail as
        // it was.
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) || file.write(reply.body) != reply.body.size() ||
            !file.commit()) {
            qInfo().noquote() << QStringLiteral("[YtAdd] thumbnail not saved id=%1").arg(id);
            return finished();
        }
        // The path is stored only after the commit, so the row does not name a file that failed to
        // save. Unlike the title, it is also set for a video that was already in the library.
        db_->run([videoId, path](db::SqlConnection& c) {
               db::VideosCompanion change;
               change.thumbnailPath = std::optional<QString>(path);
               c.update(change, QStringLiteral("id = ?"), {videoId});
           })
            .then(this, finished)
            .onFailed(this, finished);
    });
}

} // namespace tavlo::library::youtube
