/*
 * Keeps the sync button of a video row up to date and fills the status dialog. The provider shares
 * one live query per video id among the buttons and counts its users; a button must pair its
 * acquire() with a release() on the same provider, which unwatch() and rewatch() take care of.
 * Query updates and trouble changes both lead to update(), which works out the state and
 * presentation afresh. The dialog instead takes a snapshot when shown, amended only by the result
 * of a file check in the background.
 */
#include "video_sync_state.h"

#include "core/async/settle_on_thread.h"
#include "core/network/when_finished.h"
#include "features/sync/file_probe.h"

namespace tavlo::sync {

// --- the provider ---------------------------------------------------------------

VideoSyncStateProvider::VideoSyncStateProvider(db::AppDatabase* db, QObject* parent) : QObject(parent), db_(db) {}

VideoSyncStateProvider::~VideoSyncStateProvider() = default;

db::LiveQuery<std::optional<db::Video>>* VideoSyncStateProvider::acquire(qint64 videoId) {
    // The lookup creates an empty entry for a new id. Two buttons on video 7 share one query with
    // users at 2; the first release leaves 1, the second drops the query.
    Entry& entry = entries_[videoId];
    if (!entry.query) {
        entry.query = new db::LiveQuery<std::optional<db::Video>>(
            db_, {QStringLiteral("videos")},
            [videoId](db::SqlConnection& c) { return c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {videoId}); }, this);
    }
    ++entry.users;
    return entry.query;
}

void VideoSyncStateProvider::release(qint64 videoId) {
    const auto it = entries_.find(videoId);
    if (it == entries_.end()) return;
    if (--it->users > 0) return;
    // deleteLater, not delete, since a release can come while the query is still emitting its
    // update.
    it->query->deleteLater();
    entries_.erase(it);
}

// --- the row's button -------------------------------------------------------------

VideoSyncButtonController::VideoSyncButtonController(QObject* parent) : QObject(parent) {}

VideoSyncButtonController::~VideoSyncButtonController() {
    unwatch();
}

void VideoSyncButtonController::setProvider(VideoSyncStateProvider* provider) {
    if (provider_ == provider) return;
    // Must run before provider_ is replaced, so that the count is given back to the provider that
    // handed out the query.
    unwatch();
    disconnect(troubleConnection_);
    provider_ = provider;
    if (provider_)
        troubleConnection_ =
            connect(provider_, &VideoSyncStateProvider::troublesChanged, this, &VideoSyncButtonController::update);
    rewatch();
    emit providerChanged();
}

void VideoSyncButtonController::setVideo(const QVariant& video) {
    const auto before = video_.canConvert<db::Video>() ? std::optional(video_.value<db::Video>()) : std::nullopt;
    const auto after = video.canConvert<db::Video>() ? std::optional(video.value<db::Video>()) : std::nullopt;
    // Values that hold no video all compare as nullopt here, so isValid() is also compared to tell
    // an unset value from one of another type.
    if (before == after && video_.isValid() == video.isValid()) return;
    // The same id with changed columns keeps its watch; only a different video needs another
    // query.
    const bool sameVideo = before && after && before->id == after->id;
    video_ = video;
    if (!sameVideo) {
        unwatch();
        rewatch();
    } else {
        update();
    }
    emit videoChanged();
}

void VideoSyncButtonController::unwatch() {
    disconnect(connection_);
    // Cleared before the release, which may schedule the query for deletion. Resetting the id at
    // the end makes a second call release nothing.
    query_ = nullptr;
    if (watchedId_ && provider_) provider_->release(*watchedId_);
    watchedId_.reset();
}

void VideoSyncButtonController::rewatch() {
    if (provider_ && video_.canConvert<db::Video>()) {
        const qint64 id = video_.value<db::Video>().id;
        watchedId_ = id;
        query_ = provider_->acquire(id);
        connection_ = connect(query_, &db::LiveQueryBase::updated, this, &VideoSyncButtonController::update);
    }
    // Runs without waiting for the signal: a shared query may already hold its answer, and without
    // a provider no signal would come.
    update();
}

void VideoSyncButtonController::update() {
    if (!video_.canConvert<db::Video>()) return;
    const db::Video row = video_.value<db::Video>();
    // Until the watched row has answered, the state follows the listed row.
    const std::optional<db::Video> watched = query_ && query_->value() ? *query_->value() : std::optional<db::Video>(row);
    const SyncState next = videoSyncStateOf(watched);
    const VideoSyncStateProvider::Trouble trouble = provider_ ? provider_->troubleOf(row.id) : VideoSyncStateProvider::Trouble{};
    // A stuck video says why, whatever its state.
    const SyncPresentation shown = trouble.reason.isEmpty()
                                       ? SyncPresentation::of(row, next)
                                       : SyncPresentation::stuck(row, next, trouble.reason, trouble.unplayable);
    // The live query re-runs on any write to the videos table, so an unchanged result is common
    // and must not wake the bindings.
    if (next == state_ && shown == presentation_) return;
    state_ = next;
    presentation_ = shown;
    emit presentationChanged();
}

// --- the status dialog ---------------------------------------------------------------

void VideoSyncStatusController::show(const db::Video& video, SyncState state) {
    video_ = video;
    state_ = state;
    const VideoSyncStateProvider::Trouble trouble = provider_ ? provider_->troubleOf(video.id) : VideoSyncStateProvider::Trouble{};
    presentation_ = trouble.reason.isEmpty() ? SyncPresentation::of(video, state)
                                             : SyncPresentation::stuck(video, state, trouble.reason, trouble.unplayable);
    fileProblem_.clear();
    // If video A is shown as number 1 and B as number 2 before A's check ends, A's result finds 1
    // != 2 and is dropped.
    const quint64 shown = ++shownCount_;
    const QString path = video.filePath.value_or(QString());
    if (video.kind == QLatin1String("local") && !path.isEmpty()) {
        // Whether the file can play at all is looked at off the UI thread;
        // the dialog says so once it knows.
        whenFinished(this, async::runInPool([path] { return unplayableReason(path); }), [this, shown](QFuture<QString> f) {
            // resultCount() is tested before result(), as a check that ended without a value has
            // none to read. An empty text means no problem was found.
            if (shown != shownCount_ || !f.resultCount() || f.result().isEmpty()) return;
            fileProblem_ = f.result();
            presentation_.playable = false;
            emit shownChanged();
        });
    }
    // Sent without waiting for the file check, so the dialog fills at once; a problem found later
    // sends the signal again. Showing another video while open replaces the content without a
    // second openChanged.
    emit shownChanged();
    if (!open_) {
        open_ = true;
        emit openChanged();
    }
}

void VideoSyncStatusController::show(const QVariant& video, int state) {
    // The range test relies on notSynced being the first enumerator and metaOnly the last: 3
    // passes, 4 is ignored. A state added after metaOnly needs this bound moved.
    if (!video.canConvert<db::Video>() || state < int(SyncState::notSynced) || state > int(SyncState::metaOnly)) return;
    show(video.value<db::Video>(), SyncState(state));
}

void VideoSyncStatusController::showForColumn(const QVariant& video, const QString& syncState) {
    if (!video.canConvert<db::Video>()) return;
    // The text alone decides here; the cloud id is not consulted as it is in videoSyncStateOf.
    show(video.value<db::Video>(), SyncStateX::fromString(syncState));
}

void VideoSyncStatusController::close() {
    // A repeated close emits nothing, so closed() comes once for an opening.
    if (!open_) return;
    open_ = false;
    emit openChanged();
    emit closed();
}

QString VideoSyncStatusController::titleIcon() const {
    return video_.kind == QLatin1String("youtube_embed") ? QStringLiteral("smart_display") : QStringLiteral("movie");
}

bool VideoSyncStatusController::showsProgress() const {
    // Tested first because a found problem also clears playable, which would otherwise turn the
    // progress on below.
    if (!fileProblem_.isEmpty()) return false; // nothing is under way for a file that cannot play
    return !presentation_.playable || state_ == SyncState::syncing;
}

QString VideoSyncStatusController::playableIcon() const {
    return presentation_.playable ? QStringLiteral("play_circle") : QStringLiteral("do_not_disturb_on");
}

QColor VideoSyncStatusController::playableColor() const {
    return presentation_.playable ? QColor(0xFF43A047) : QColor(0xFF9E9E9E);
}

QString VideoSyncStatusController::playableText() const {
    // The file's own problem goes before the general answer, since "not yet playable" would
    // suggest that waiting helps.
    if (!fileProblem_.isEmpty()) return QStringLiteral("このファイルは再生できません（%1）").arg(fileProblem_);
    return presentation_.playable ? QStringLiteral("この端末で再生できます") : QStringLiteral("この端末ではまだ再生できません");
}

} // namespace tavlo::sync
