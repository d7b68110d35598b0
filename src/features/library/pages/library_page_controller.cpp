/*
 * Ties the playlist grid, the resume banner and three dialogs to the repository, router, edit lock
 * and active profile that the setters hand in. Each setter passes its object on to the children
 * that need it and ignores a repeat of the current value. Edits run as coroutines: they wait for a
 * dialog or take a drop, then call the repository. A missing dependency ends an action quietly
 * instead of raising an error.
 */
#include "library_page_controller.h"

#include "features/library/future_task.h"
#include "features/library/library_repository.h"

#include "core/routing/router.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/edit_lock_notifier.h"

#include <algorithm>
#include <cmath>

namespace tavlo::library {

LibraryPageController::LibraryPageController(QObject* parent)
    : QObject(parent), grid_(new PlaylistGridModel(this)), resume_(new ResumeBanner(this)),
      createDialog_(new PlaylistCreateDialogController(this)), renameDialog_(new RenameDialogController(this)),
      deleteDialog_(new DeleteConfirmDialogController(this)) {}

LibraryPageController::~LibraryPageController() = default;

void LibraryPageController::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    grid_->setRepository(repository);
    resume_->setRepository(repository);
    emit repositoryChanged();
}

void LibraryPageController::setRouter(Router* router) {
    if (router_ == router) return;
    router_ = router;
    resume_->setRouter(router);
    emit routerChanged();
}

void LibraryPageController::setEditLock(settings::EditLockNotifier* lock) {
    if (editLock_ == lock) return;
    // The old lock is cut off first, otherwise its changes would keep driving the grid after a new
    // lock took over.
    disconnect(lockConnection_);
    editLock_ = lock;
    if (editLock_) {
        lockConnection_ = connect(editLock_, &settings::EditLockNotifier::lockedChanged, this, [this] {
            grid_->setEditLocked(!editable());
            emit editableChanged();
        });
    }
    // The connection reports later changes only, so the present state is pushed here by hand. With
    // a null lock editable() is false, which leaves the grid locked.
    grid_->setEditLocked(!editable());
    emit editLockChanged();
    emit editableChanged();
}

void LibraryPageController::setActiveProfile(profiles::ActiveProfile* active) {
    if (active_ == active) return;
    active_ = active;
    grid_->setActiveProfile(active);
    emit activeProfileChanged();
}

bool LibraryPageController::editable() const {
    return editLock_ && !editLock_->locked();
}

// Turns grid positions into playlist indices, answered as new index first, old index second. The
// new index is an insertion point counted before the item is taken out, hence the extra one on a
// forward move: with one header, position 2 dropped on 4 gives {4, 1}. A header can be neither
// dragged nor dropped on.
std::optional<std::pair<int, int>> LibraryPageController::playlistReorderFor(int oldPosition, int dropPosition, int headerCount) {
    if (oldPosition < headerCount || dropPosition < headerCount) return std::nullopt;
    const int oldIndex = oldPosition - headerCount;
    const int dropIndex = dropPosition - headerCount;
    const int newIndex = dropPosition > oldPosition ? dropIndex + 1 : dropIndex;
    return std::pair{newIndex, oldIndex};
}

QString LibraryPageController::deletePlaylistTitle(const QString& name) {
    return name + QStringLiteral("\n（中の動画は「未分類」へ移動します）");
}

// Rows are rounded up and points outside the grid are clamped to its nearest cell. The last row
// may be partly empty, so the result is capped: with 7 items in 3 columns, row 2, column 2 gives 8
// and becomes 6. An empty grid or a cell without size gives -1.
int LibraryPageController::gridPositionFor(qreal x, qreal y, qreal cellWidth, qreal cellHeight, int columns, int count) {
    if (count <= 0 || columns <= 0 || cellWidth <= 0 || cellHeight <= 0) return -1;
    const int rows = (count + columns - 1) / columns;
    const int column = std::clamp(int(std::floor(x / cellWidth)), 0, columns - 1);
    const int row = std::clamp(int(std::floor(y / cellHeight)), 0, rows - 1);
    return std::min(row * columns + column, count - 1);
}

void LibraryPageController::openPlaylist(qint64 playlistId) {
    if (router_) router_->go(QStringLiteral("/library/") + QString::number(playlistId));
}

void LibraryPageController::openFavorites() {
    if (router_) router_->go(QStringLiteral("/library/favorites"));
}

QFuture<void> LibraryPageController::tileDropped(int oldPosition, int dropPosition) {
    if (!editable() || !repository_ || !active_ || !active_->isSet()) co_return;
    const auto indices = playlistReorderFor(oldPosition, dropPosition, grid_->headerCount());
    if (!indices) co_return;
    auto reorder = repository_->reorderPlaylists(indices->first, indices->second, *active_->id());
    co_await reorder;
}

QFuture<void> LibraryPageController::requestCreatePlaylist() {
    auto ask = createDialog_->ask();
    const std::optional<PlaylistCreateResult> result = co_await ask;
    // Looked at only after the dialog has answered, because the repository or profile can change
    // while it is open.
    if (!result || !repository_ || !active_ || !active_->isSet()) co_return;
    auto create = repository_->createPlaylist(result->color, result->name, *active_->id());
    co_await create;
}

QFuture<void> LibraryPageController::requestRenamePlaylist(qint64 playlistId) {
    const auto playlist = grid_->playlistById(playlistId);
    if (!playlist || playlist->isUncategorized || !editable()) co_return;
    auto ask = renameDialog_->ask(playlist->name);
    const std::optional<QString> name = co_await ask;
    if (!name || !repository_) co_return;
    auto rename = repository_->renamePlaylist(playlistId, *name);
    co_await rename;
}

QFuture<void> LibraryPageController::requestDeletePlaylist(qint64 playlistId) {
    const auto playlist = grid_->playlistById(playlistId);
    if (!playlist || playlist->isUncategorized || !editable()) co_return;
    auto ask = showDeleteConfirmDialog(deleteDialog_, deletePlaylistTitle(playlist->name));
    const std::optional<bool> confirmed = co_await ask;
    // The comparison stops on both an empty answer and an explicit false; testing the optional
    // alone would let false through.
    if (confirmed != true || !repository_) co_return;
    auto remove = repository_->deletePlaylist(playlistId);
    co_await remove;
}

} // namespace tavlo::library
