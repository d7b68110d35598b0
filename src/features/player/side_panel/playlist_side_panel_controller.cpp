/*
 * Keeps the side list in step with the player's queue and carries out the changes made from it.
 * The player's signals lead to followQueue() and followIndex(), which fill the row model and the
 * marked index; the quarter turns arrive separately from a live query of the repository. Edits go
 * the other way: each one checks the edit lock, is written through the repository, and then
 * reload() has the player re-read its queue, rather than touching the rows directly.
 */
#include "playlist_side_panel_controller.h"

#include "features/library/future_task.h"
#include "features/library/widgets/video_row_rules.h"

#include <QtCore/qfuture.h>

namespace tavlo::player {

// --- the queue's rows --------------------------------------------------------------

void SideQueueModel::setRows(const QList<db::Video>& rows) {
    // Read before the rows are replaced: a reorder or a rename keeps the size and must not
    // announce a new count.
    const int before = count();
    applyRows(rows);
    if (before != count()) emit countChanged();
}

void SideQueueModel::setTurns(const QHash<qint64, int>& turns) {
    if (turns_ == turns) return;
    turns_ = turns;
    // The maps are not compared entry by entry, so every row is told to read its turns again.
    allRowsChanged({QuarterTurnsRole});
}

// Answers a copy, so a caller can keep it across a co_await while the queue's rows change.
std::optional<db::Video> SideQueueModel::videoById(qint64 id) const {
    const int row = rowOfKey(id);
    if (row < 0) return std::nullopt;
    return rows_.at(row);
}

QVariant SideQueueModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const db::Video& v = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return v.title;
    case VideoIdRole:
        return v.id;
    case IsYoutubeRole:
        return v.kind == QLatin1String(library::kYoutubeKind);
    case IsFavoriteRole:
        return v.isFavorite;
    case UndownloadedRole:
        return library::isUndownloaded(v);
    case ThumbnailUrlRole:
        return library::thumbnailUrlFor(v.thumbnailPath);
    case PlaceholderIconRole:
        return library::placeholderIconFor(v);
    case QuarterTurnsRole:
        return turns_.value(v.id, 0);
    case VideoRole:
        return QVariant::fromValue(v);
    default:
        return {};
    }
}

QHash<int, QByteArray> SideQueueModel::roleNames() const {
    return {{VideoIdRole, "videoId"},
            {TitleRole, "title"},
            {IsYoutubeRole, "isYoutube"},
            {IsFavoriteRole, "isFavorite"},
            {UndownloadedRole, "undownloaded"},
            {ThumbnailUrlRole, "thumbnailUrl"},
            {PlaceholderIconRole, "placeholderIcon"},
            {QuarterTurnsRole, "quarterTurns"},
            {VideoRole, "video"}};
}

// --- the panel ---------------------------------------------------------------------

PlaylistSidePanelController::PlaylistSidePanelController(QObject* parent)
    : QObject(parent), queue_(new SideQueueModel(this)), renameDialog_(new library::RenameDialogController(this)),
      deleteDialog_(new library::DeleteConfirmDialogController(this)) {}

PlaylistSidePanelController::~PlaylistSidePanelController() = default;

void PlaylistSidePanelController::setPlayer(PlayerController* player) {
    if (player_ == player) return;
    // Without this the previous player's signals would keep calling followQueue() and
    // followIndex().
    for (const auto& c : std::as_const(playerConnections_))
        disconnect(c);
    playerConnections_.clear();
    player_ = player;
    if (player_) {
        // The queue, its index and the shown video only: never the position.
        playerConnections_ << connect(player_, &PlayerController::queueChanged, this, &PlaylistSidePanelController::followQueue)
                           << connect(player_, &PlayerController::currentIndexChanged, this,
                                      &PlaylistSidePanelController::followIndex)
                           << connect(player_, &PlayerController::videoChanged, this, &PlaylistSidePanelController::followIndex);
    }
    emit playerChanged();
    // Also run without a player, which empties the list and sets the index to -1.
    followQueue();
}

void PlaylistSidePanelController::setRepository(library::LibraryRepository* repository) {
    if (repository_ == repository) return;
    disconnect(turnsConnection_);
    repository_ = repository;
    if (repository_) {
        auto* turns = repository_->videoRotationsProvider();
        auto take = [this, turns] { queue_->setTurns(turns->value().value_or(QHash<qint64, int>())); };
        turnsConnection_ = connect(turns, &db::LiveQueryBase::updated, this, take);
        // A value that has already arrived is taken now instead of waiting for the next update.
        if (turns->hasValue()) take();
    }
    emit repositoryChanged();
}

void PlaylistSidePanelController::setEditLock(settings::EditLockNotifier* lock) {
    if (editLock_ == lock) return;
    disconnect(lockConnection_);
    editLock_ = lock;
    if (editLock_)
        lockConnection_ =
            connect(editLock_, &settings::EditLockNotifier::lockedChanged, this, &PlaylistSidePanelController::editableChanged);
    emit editLockChanged();
    emit editableChanged();
}

QVariant PlaylistSidePanelController::playlistIdValue() const {
    return playlistId_ ? QVariant(*playlistId_) : QVariant();
}

void PlaylistSidePanelController::setPlaylistId(const QVariant& id) {
    bool ok = false;
    // Null, undefined and values that do not convert to a number all end as no playlist: 7 gives
    // 7, while "abc" leaves ok false.
    const qint64 value = id.isValid() && !id.isNull() ? id.toLongLong(&ok) : 0;
    const std::optional<qint64> next = ok ? std::optional<qint64>(value) : std::nullopt;
    if (next == playlistId_) return;
    playlistId_ = next;
    emit playlistIdChanged();
    // canDelete depends on the playlist and shares this signal.
    emit editableChanged();
}

bool PlaylistSidePanelController::editable() const {
    // Without the lock's notifier nothing may be changed.
    return editLock_ && !editLock_->locked();
}

void PlaylistSidePanelController::followQueue() {
    queue_->setRows(player_ ? player_->state().queue() : QList<db::Video>());
    // Done after the rows, so that whoever hears currentIndexChanged finds the new queue in the
    // model.
    followIndex();
}

void PlaylistSidePanelController::followIndex() {
    // -1 marks no row while there is no player or no video is shown, whatever index the player
    // holds.
    const int index = player_ && player_->state().video() ? player_->currentIndex() : -1;
    if (index == currentIndex_) return;
    currentIndex_ = index;
    emit currentIndexChanged();
}

// Dragging entry 1 so that it ends at 3 gives 4, because the entry still counts at its old place;
// dragging 3 to 1 gives 1. A drop where it started gives oldIndex, which moveEntry() ignores.
int PlaylistSidePanelController::reportedNewIndex(int oldIndex, int dropPosition) {
    return dropPosition > oldIndex ? dropPosition + 1 : dropPosition;
}

QFuture<void> PlaylistSidePanelController::jumpTo(int index) {
    return player_ ? player_->jumpTo(index) : QtFuture::makeReadyFuture();
}

QFuture<void> PlaylistSidePanelController::reload() {
    if (!player_ || !player_->state().video()) return QtFuture::makeReadyFuture();
    return player_->reloadQueue();
}

QFuture<void> PlaylistSidePanelController::moveEntry(int oldIndex, int newIndex) {
    if (!editable() || !playlistId_ || !repository_ || oldIndex == newIndex) co_return;
    auto reorder = repository_->reorderVideoInPlaylist(newIndex, oldIndex, *playlistId_);
    co_await reorder;
    auto reread = reload();
    co_await reread;
}

QFuture<void> PlaylistSidePanelController::requestRename(qint64 videoId) {
    const auto video = queue_->videoById(videoId);
    if (!video || !editable() || !repository_) co_return;
    auto ask = renameDialog_->ask(video->title);
    const std::optional<QString> name = co_await ask;
    // repository_ is a QPointer and may have become null while the dialog was open, so it is
    // checked again.
    if (!name || !repository_) co_return;
    auto rename = repository_->renameVideo(videoId, *name);
    co_await rename;
    auto reread = reload();
    co_await reread;
}

QFuture<void> PlaylistSidePanelController::requestRemove(qint64 videoId) {
    const auto video = queue_->videoById(videoId);
    if (!video || !canDelete() || !repository_) co_return;
    // canDelete() has made sure the id is there. The copy keeps the removal on this playlist even
    // if playlistId changes while the dialog is open.
    const qint64 playlistId = *playlistId_;
    auto* playlist = repository_->playlistByIdProvider(playlistId);
    // The live query may not have delivered yet; the dialog waits for its first update, since the
    // row decides what it is told.
    if (!playlist->hasValue()) {
        auto first = QtFuture::connect(playlist, &db::LiveQueryBase::updated);
        co_await first;
    }
    // Folds two empty cases into one: no value, or a value saying there is no such playlist.
    const std::optional<db::Playlist> row = playlist->value().value_or(std::nullopt);
    // This only changes what the dialog is told; the repository call below is the same either way.
    const bool permanent = row && row->isUncategorized;
    auto ask = library::showDeleteConfirmDialog(deleteDialog_, video->title, permanent);
    const std::optional<bool> confirmed = co_await ask;
    // Without the playlist's row a confirmed removal changes nothing.
    if (confirmed != true || !row || !repository_) co_return;
    auto remove = repository_->removeVideoFromPlaylist(playlistId, videoId);
    co_await remove;
    auto reread = reload();
    co_await reread;
}

} // namespace tavlo::player
