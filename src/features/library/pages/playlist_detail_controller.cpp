/*
 * Ties the playlist page together: the repository, edit lock, active profile and playlist id set
 * here are passed on to the list models that need them, and the playlist's own row is followed
 * through a live query. User intents arrive as coroutines that check the edit state, wait for a
 * dialog where one is needed, and then write through the repository. Setters may be called in any
 * order, since the ones that affect the playlist query rebind it and a missing collaborator turns
 * a request into a no-op. Opening and closing the side pane follows the drag controller's state.
 */
#include "playlist_detail_controller.h"

#include "features/library/add_local_files_result.h"
#include "features/library/future_task.h"
#include "features/library/library_repository.h"
#include "features/library/widgets/video_row_rules.h"

#include "core/routing/router.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/edit_lock_notifier.h"

namespace tavlo::library {

// The models, drag controller and dialogs are children of this object, so they live exactly as
// long as it does and the raw member pointers need no null checks.
PlaylistDetailController::PlaylistDetailController(QObject* parent)
    : QObject(parent), videos_(new VideoListModel(this)), uncategorized_(new PlaylistListModel(this)),
      others_(new PlaylistListModel(this)), drag_(new DragController(this)), renameDialog_(new RenameDialogController(this)),
      deleteDialog_(new DeleteConfirmDialogController(this)) {
    videos_->setSource(VideoListModel::PlaylistVideos);
    uncategorized_->setSection(PlaylistListModel::Uncategorized);
    others_->setSection(PlaylistListModel::Others);
    connect(drag_, &DragController::changed, this, &PlaylistDetailController::onDragChanged);
}

PlaylistDetailController::~PlaylistDetailController() = default;

void PlaylistDetailController::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    videos_->setRepository(repository);
    uncategorized_->setRepository(repository);
    others_->setRepository(repository);
    emit repositoryChanged();
    rebindPlaylist();
}

void PlaylistDetailController::setRouter(Router* router) {
    if (router_ == router) return;
    router_ = router;
    emit routerChanged();
}

// A missing lock counts as locked, so setting or clearing it can change editable() without any
// lockedChanged; hence the explicit editableChanged at the end. The old connection is dropped
// first so that a replaced lock no longer triggers updates.
void PlaylistDetailController::setEditLock(settings::EditLockNotifier* lock) {
    if (editLock_ == lock) return;
    disconnect(lockConnection_);
    editLock_ = lock;
    if (editLock_)
        lockConnection_ =
            connect(editLock_, &settings::EditLockNotifier::lockedChanged, this, &PlaylistDetailController::editableChanged);
    emit editLockChanged();
    emit editableChanged();
}

// The profile's idChanged is forwarded as editableChanged because sidePaneEditable shares that
// notify signal and depends on a profile being set.
void PlaylistDetailController::setActiveProfile(profiles::ActiveProfile* active) {
    if (active_ == active) return;
    disconnect(activeConnection_);
    active_ = active;
    if (active_)
        activeConnection_ =
            connect(active_, &profiles::ActiveProfile::idChanged, this, &PlaylistDetailController::editableChanged);
    uncategorized_->setActiveProfile(active);
    others_->setActiveProfile(active);
    emit activeProfileChanged();
    emit editableChanged();
}

void PlaylistDetailController::setPlaylistId(qint64 id) {
    if (playlistId_ == id) return;
    playlistId_ = id;
    videos_->setPlaylistId(id);
    uncategorized_->setCurrentPlaylistId(id);
    others_->setCurrentPlaylistId(id);
    emit playlistIdChanged();
    rebindPlaylist();
}

// Must run after every change of repository or id, or the name would keep coming from the previous
// playlist's query. An id of 0 or below means no playlist and leaves the query null. The final
// playlistChanged makes bindings read the new query at once, even if it already holds its answer
// and sends no update.
void PlaylistDetailController::rebindPlaylist() {
    disconnect(playlistConnection_);
    disconnect(playlistFailConnection_);
    playlistQuery_ = nullptr;
    if (repository_ && playlistId_ > 0) {
        playlistQuery_ = repository_->playlistByIdProvider(playlistId_);
        playlistConnection_ =
            connect(playlistQuery_, &db::LiveQueryBase::updated, this, &PlaylistDetailController::playlistChanged);
        playlistFailConnection_ =
            connect(playlistQuery_, &db::LiveQueryBase::failed, this, &PlaylistDetailController::playlistChanged);
    }
    emit playlistChanged();
}

bool PlaylistDetailController::editable() const {
    return editLock_ && !editLock_->locked();
}

bool PlaylistDetailController::sidePaneEditable() const {
    return editable() && active_ && active_->isSet();
}

// The query's value is an optional inside an optional: the outer one is empty until the query
// answers, the inner one is empty when no such playlist exists. A missing playlist therefore has a
// known, empty name, while an error makes the name unknown even if a value is present.
bool PlaylistDetailController::playlistNameKnown() const {
    return playlistQuery_ && playlistQuery_->value().has_value() && playlistQuery_->error().isEmpty();
}

QString PlaylistDetailController::playlistName() const {
    if (!playlistNameKnown()) return {};
    const auto& row = *playlistQuery_->value();
    return row ? row->name : QString();
}

bool PlaylistDetailController::deleteIsPermanent() const {
    if (!playlistQuery_ || !playlistQuery_->value()) return false;
    const auto& row = *playlistQuery_->value();
    return row && row->isUncategorized;
}

// For a row 40 high, y = 19 gives -1 and y = 20 gives 1.
int PlaylistDetailController::indicatorFor(qreal y, qreal height) {
    if (height <= 0) return 0;
    return y < height / 2 ? -1 : 1;
}

// Dropping on row 3 inserts at 3 with the indicator above and at 4 with it below.
int PlaylistDetailController::insertionIndexForRowDrop(int targetIndex, int indicator) {
    return indicator == -1 ? targetIndex : targetIndex + 1;
}

// Moving down needs one extra because the entry still occupies its old place when the index is
// counted: from 1 to 3 gives 4, and removing the entry brings it back to 3. Moving up from 3 to 1
// gives just 1.
int PlaylistDetailController::insertionIndexForMove(int oldIndex, int dropPosition) {
    return dropPosition > oldIndex ? dropPosition + 1 : dropPosition;
}

void PlaylistDetailController::openVideo(qint64 videoId) {
    const auto video = videos_->videoById(videoId);
    if (!video) return;
    if (tapOpensSyncStatus(*video)) {
        emit syncStatusRequested(QVariant::fromValue(*video), video->syncState);
        return;
    }
    if (router_) router_->push(playerLocation(videoId, playlistId_));
}

void PlaylistDetailController::goBack() {
    if (router_) router_->go(QStringLiteral("/library"));
}

void PlaylistDetailController::openPlaylist(qint64 playlistId) {
    if (router_) router_->go(QStringLiteral("/library/") + QString::number(playlistId));
}

// Both flags change together under one signal, so a listener never sees a new open state paired
// with the old reason for it.
void PlaylistDetailController::setPane(bool open, bool byDrag) {
    if (paneOpen_ == open && paneOpenedByDrag_ == byDrag) return;
    paneOpen_ = open;
    paneOpenedByDrag_ = byDrag;
    emit paneChanged();
}

void PlaylistDetailController::toggleSidePane() {
    // Clearing the drag flag hands the pane over to the user, so the end of a running drag leaves
    // it as the button put it.
    setPane(!paneOpen_, false);
}

// Acts only when dragging starts or stops; wasDragging_ filters out other change signals. A pane
// already open at the start keeps its flag unset, so it is not closed at the end.
void PlaylistDetailController::onDragChanged() {
    const bool dragging = drag_->dragging();
    if (dragging == wasDragging_) return;
    wasDragging_ = dragging;
    if (dragging && !paneOpen_)
        setPane(true, true);
    else if (!dragging && paneOpenedByDrag_)
        setPane(false, false);
}

void PlaylistDetailController::pointerOverSidePane(bool inside) {
    if (drag_->dragging()) drag_->setInLeftPane(inside && paneOpen_);
}

QFuture<void> PlaylistDetailController::requestRename(qint64 videoId) {
    const auto video = videos_->videoById(videoId);
    if (!video || !editable()) co_return;
    auto ask = renameDialog_->ask(video->title);
    const std::optional<QString> name = co_await ask;
    // The dialog may stay open for long, and repository_ is a guarded pointer that can become null
    // meanwhile, so it is tested after the wait.
    if (!name || !repository_) co_return;
    auto rename = repository_->renameVideo(videoId, *name);
    co_await rename;
}

QFuture<void> PlaylistDetailController::requestRemove(qint64 videoId) {
    const auto video = videos_->videoById(videoId);
    if (!video || !editable()) co_return;
    // Taken before the dialog opens, so that the removal still hits the playlist the question was
    // about if the page switches to another one while waiting.
    const qint64 playlistId = playlistId_;
    auto ask = showDeleteConfirmDialog(deleteDialog_, video->title, deleteIsPermanent());
    const std::optional<bool> confirmed = co_await ask;
    // Comparing with true stops on both an explicit no and an empty answer.
    if (confirmed != true || !repository_) co_return;
    auto remove = repository_->removeVideoFromPlaylist(playlistId, videoId);
    co_await remove;
}

QFuture<void> PlaylistDetailController::dropOnRow(qint64 draggedVideoId, int targetIndex, int indicator) {
    if (!editable() || !repository_) co_return;
    // The row is looked up at drop time rather than remembered from the start of the drag, since
    // the list may have changed in between.
    const int oldIndex = videos_->indexOfVideo(draggedVideoId);
    if (oldIndex < 0 || targetIndex < 0 || targetIndex >= videos_->count()) co_return;
    if (oldIndex == targetIndex) co_return; // a row refuses its own video
    // An indicator of 0 counts as below. Dragging row 0 onto row 2 with the indicator below asks
    // for new index 3, old index 0.
    const int newIndex = insertionIndexForRowDrop(targetIndex, indicator < 0 ? -1 : 1);
    auto reorder = repository_->reorderVideoInPlaylist(newIndex, oldIndex, playlistId_);
    co_await reorder;
}

bool PlaylistDetailController::acceptsMoveTo(qint64 targetPlaylistId) const {
    return sidePaneEditable() && targetPlaylistId != playlistId_;
}

QFuture<void> PlaylistDetailController::moveToPlaylist(qint64 videoId, qint64 targetPlaylistId) {
    if (!acceptsMoveTo(targetPlaylistId) || !repository_) co_return;
    const auto video = videos_->videoById(videoId);
    if (!video) co_return;
    // The side pane is split over two models, so the target is searched in both; an id in neither
    // is ignored.
    auto target = uncategorized_->playlistById(targetPlaylistId);
    if (!target) target = others_->playlistById(targetPlaylistId);
    if (!target) co_return;
    // The names are copied before the move because the video and the playlists may change in the
    // models while it runs, and the message still needs them.
    const QString title = video->title;
    const QString targetName = target->name;
    auto move = repository_->moveVideoToPlaylist(playlistId_, targetPlaylistId, videoId);
    co_await move;
    emit snackbarRequested(
        QStringLiteral("「") + title + QStringLiteral("」を「") + targetName + QStringLiteral("」に移しました"), kMoveMessageMs);
}

QFuture<void> PlaylistDetailController::reorderSidePlaylists(int newIndex, int oldIndex) {
    if (!sidePaneEditable() || !repository_) co_return;
    // Dereferencing the id relies on sidePaneEditable() having just confirmed that a profile is
    // set.
    auto reorder = repository_->reorderPlaylists(newIndex, oldIndex, *active_->id());
    co_await reorder;
}

// Here dropPosition is where the row should end up, not an insertion point. Dragging row 0 to
// position 2 becomes a reorder with new index 3 and old index 0.
QFuture<void> PlaylistDetailController::sidePlaylistDropped(int oldIndex, int dropPosition) {
    if (oldIndex < 0 || dropPosition < 0 || oldIndex == dropPosition) co_return;
    auto reorder = reorderSidePlaylists(insertionIndexForMove(oldIndex, dropPosition), oldIndex);
    co_await reorder;
}

QFuture<void> PlaylistDetailController::addFromPicker() {
    if (!repository_ || playlistId_ <= 0) co_return;
    // The id is handed over before the file dialog, so the files go to the playlist shown when the
    // button was pressed.
    auto intake = repository_->addVideosFromPicker(playlistId_);
    const AddLocalFilesResult result = co_await intake;
    emit snackbarRequested(intakeResultMessage(result, IntakeSource::FileDialog), kStandardMessageMs);
}

} // namespace tavlo::library
