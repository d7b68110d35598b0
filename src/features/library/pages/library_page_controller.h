#pragma once

// LibraryPageController: what the library home decides. The grid of tiles
// (favourites and uncategorized in front, then the profile's playlists), the
// resume banner, creating a playlist, and - with the edit lock off -
// reordering, renaming and deleting playlists. Creating, resuming and the
// profile switch (ProfileSwitchController) work whatever the lock.

#include "features/library/library_repository.h"
#include "playlist_grid_model.h"
#include "profile_switch_controller.h"
#include "resume_banner.h"

#include "features/library/widgets/delete_confirm_dialog_controller.h"
#include "features/library/widgets/playlist_create_dialog_controller.h"
#include "features/library/widgets/rename_dialog_controller.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <utility>

#include "core/routing/router.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/edit_lock_notifier.h"

namespace tavlo::library {

class LibraryPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged FINAL)
    /// The program's Router.
    Q_PROPERTY(QObject* router READ routerObject WRITE setRouterObject NOTIFY routerChanged FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock WRITE setEditLock NOTIFY editLockChanged FINAL)
    Q_PROPERTY(
        tavlo::profiles::ActiveProfile* activeProfile READ activeProfile WRITE setActiveProfile NOTIFY activeProfileChanged FINAL)

    Q_PROPERTY(tavlo::library::PlaylistGridModel* grid READ grid CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::ResumeBanner* resume READ resume CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::PlaylistCreateDialogController* createDialog READ createDialog CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::RenameDialogController* renameDialog READ renameDialog CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::DeleteConfirmDialogController* deleteDialog READ deleteDialog CONSTANT FINAL)
    /// Tiles can be dragged, renamed and deleted (edit lock off).
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged FINAL)

public:
    explicit LibraryPageController(QObject* parent = nullptr);
    ~LibraryPageController() override;

    LibraryRepository* repository() const { return repository_; }
    void setRepository(LibraryRepository* repository);
    Router* router() const { return router_; }
    void setRouter(Router* router);
    QObject* routerObject() const { return router_; }
    void setRouterObject(QObject* router) { setRouter(qobject_cast<Router*>(router)); }
    settings::EditLockNotifier* editLock() const { return editLock_; }
    void setEditLock(settings::EditLockNotifier* lock);
    profiles::ActiveProfile* activeProfile() const { return active_; }
    void setActiveProfile(profiles::ActiveProfile* active);

    PlaylistGridModel* grid() const { return grid_; }
    ResumeBanner* resume() const { return resume_; }
    PlaylistCreateDialogController* createDialog() const { return createDialog_; }
    RenameDialogController* renameDialog() const { return renameDialog_; }
    DeleteConfirmDialogController* deleteDialog() const { return deleteDialog_; }
    bool editable() const;

    /// (new index, old index) for reorderPlaylists after a tile dragged from
    /// `oldPosition` was dropped at `dropPosition` (both over every tile),
    /// with `headerCount` header tiles in front; none when a header tile
    /// was dragged or a tile was dropped among them.
    static std::optional<std::pair<int, int>> playlistReorderFor(int oldPosition, int dropPosition, int headerCount);
    /// The first line of the delete question for a playlist.
    static QString deletePlaylistTitle(const QString& name);
    /// The grid position under a point, for tiles laid out in `columns`
    /// columns of cells `cellWidth` x `cellHeight`; clamped to the tiles.
    static int gridPositionFor(qreal x, qreal y, qreal cellWidth, qreal cellHeight, int columns, int count);

    Q_INVOKABLE int gridPositionAt(qreal x, qreal y, qreal cellWidth, qreal cellHeight, int columns, int count) const {
        return gridPositionFor(x, y, cellWidth, cellHeight, columns, count);
    }

    Q_INVOKABLE void openPlaylist(qint64 playlistId);
    Q_INVOKABLE void openFavorites();
    /// A finished tile drag. Nothing is written when a header tile is
    /// involved or no profile is active.
    Q_INVOKABLE QFuture<void> tileDropped(int oldPosition, int dropPosition);
    /// The create button: the create dialog, then the new playlist for the active profile.
    Q_INVOKABLE QFuture<void> requestCreatePlaylist();
    Q_INVOKABLE QFuture<void> requestRenamePlaylist(qint64 playlistId);
    Q_INVOKABLE QFuture<void> requestDeletePlaylist(qint64 playlistId);

signals:
    void repositoryChanged();
    void routerChanged();
    void editLockChanged();
    void activeProfileChanged();
    void editableChanged();

private:
    QPointer<LibraryRepository> repository_;
    QPointer<Router> router_;
    QPointer<settings::EditLockNotifier> editLock_;
    QPointer<profiles::ActiveProfile> active_;
    QMetaObject::Connection lockConnection_;

    PlaylistGridModel* grid_;
    ResumeBanner* resume_;
    PlaylistCreateDialogController* createDialog_;
    RenameDialogController* renameDialog_;
    DeleteConfirmDialogController* deleteDialog_;
};

} // namespace tavlo::library
