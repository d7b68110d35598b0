#pragma once

// PlaylistDetailController: what the playlist page decides. The page draws
// the videos of one playlist and the side pane of the active profile's
// playlists, and forwards every intent here.
//
// Edit lock on: a read-only list, a plain side pane that takes no videos.
// Edit lock off: rows can be dragged (reorder within the list, or move into
// another playlist by dropping on the side pane), renamed and removed; the
// side pane's ordinary playlists can be reordered - both only while a
// profile is active. Adding files (file dialog, dropped files) works in both.

#include "drag_controller.h"
#include "features/library/library_repository.h"
#include "playlist_list_model.h"
#include "video_list_model.h"

#include "features/library/widgets/delete_confirm_dialog_controller.h"
#include "features/library/widgets/rename_dialog_controller.h"

#include "core/db/live_query.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "core/routing/router.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/edit_lock_notifier.h"

namespace tavlo::library {

class PlaylistDetailController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged FINAL)
    /// The repository's database (a tavlo::db::AppDatabase), for the YouTube add dialog.
    Q_PROPERTY(QObject* database READ databaseObject NOTIFY repositoryChanged FINAL)
    /// The program's Router.
    Q_PROPERTY(QObject* router READ routerObject WRITE setRouterObject NOTIFY routerChanged FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock WRITE setEditLock NOTIFY editLockChanged FINAL)
    Q_PROPERTY(
        tavlo::profiles::ActiveProfile* activeProfile READ activeProfile WRITE setActiveProfile NOTIFY activeProfileChanged FINAL)
    Q_PROPERTY(int playlistId READ qmlPlaylistId WRITE setQmlPlaylistId NOTIFY playlistIdChanged FINAL)

    Q_PROPERTY(tavlo::library::VideoListModel* videos READ videos CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::PlaylistListModel* uncategorizedPlaylists READ uncategorizedPlaylists CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::PlaylistListModel* otherPlaylists READ otherPlaylists CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::DragController* drag READ drag CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::RenameDialogController* renameDialog READ renameDialog CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::DeleteConfirmDialogController* deleteDialog READ deleteDialog CONSTANT FINAL)

    /// Rows can be dragged, renamed and removed (edit lock off).
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged FINAL)
    /// The side pane's playlists can be reordered and take dropped videos
    /// (edit lock off and a profile active).
    Q_PROPERTY(bool sidePaneEditable READ sidePaneEditable NOTIFY editableChanged FINAL)
    /// Whether the playlist's name is known (the query answered); the name is
    /// empty for a playlist that does not exist.
    Q_PROPERTY(bool playlistNameKnown READ playlistNameKnown NOTIFY playlistChanged FINAL)
    Q_PROPERTY(QString playlistName READ playlistName NOTIFY playlistChanged FINAL)
    Q_PROPERTY(bool paneOpen READ paneOpen NOTIFY paneChanged FINAL)
    Q_PROPERTY(bool paneOpenedByDrag READ paneOpenedByDrag NOTIFY paneChanged FINAL)

public:
    static constexpr int kMoveMessageMs = 2000;
    static constexpr int kStandardMessageMs = 4000;

    explicit PlaylistDetailController(QObject* parent = nullptr);
    ~PlaylistDetailController() override;

    LibraryRepository* repository() const { return repository_; }
    QObject* databaseObject() const { return repository_ ? repository_->database() : nullptr; }
    void setRepository(LibraryRepository* repository);
    Router* router() const { return router_; }
    void setRouter(Router* router);
    QObject* routerObject() const { return router_; }
    void setRouterObject(QObject* router) { setRouter(qobject_cast<Router*>(router)); }
    settings::EditLockNotifier* editLock() const { return editLock_; }
    void setEditLock(settings::EditLockNotifier* lock);
    profiles::ActiveProfile* activeProfile() const { return active_; }
    void setActiveProfile(profiles::ActiveProfile* active);
    qint64 playlistId() const { return playlistId_; }
    void setPlaylistId(qint64 id);
    int qmlPlaylistId() const { return int(playlistId_); }
    void setQmlPlaylistId(int id) { setPlaylistId(id); }

    VideoListModel* videos() const { return videos_; }
    PlaylistListModel* uncategorizedPlaylists() const { return uncategorized_; }
    PlaylistListModel* otherPlaylists() const { return others_; }
    DragController* drag() const { return drag_; }
    RenameDialogController* renameDialog() const { return renameDialog_; }
    DeleteConfirmDialogController* deleteDialog() const { return deleteDialog_; }

    bool editable() const;
    bool sidePaneEditable() const;
    bool playlistNameKnown() const;
    QString playlistName() const;
    /// The delete dialog's form: permanent when this playlist is the
    /// uncategorized one; not when it is not, not loaded yet or not found.
    bool deleteIsPermanent() const;
    bool paneOpen() const { return paneOpen_; }
    bool paneOpenedByDrag() const { return paneOpenedByDrag_; }

    /// The drop indicator for a pointer at `y` over a row `height` high:
    /// -1 (above) strictly above half the height, +1 (below) otherwise; 0
    /// (leave it as it is) for a row not laid out yet.
    Q_INVOKABLE int dropIndicatorFor(qreal y, qreal height) const { return indicatorFor(y, height); }
    /// The insertion point (counted before the removal) for a video dropped
    /// on the row at `targetIndex` with that indicator.
    static int indicatorFor(qreal y, qreal height);
    static int insertionIndexForRowDrop(int targetIndex, int indicator);
    /// The insertion point for an entry dragged from `oldIndex` and dropped
    /// so that it ends at `dropPosition`.
    static int insertionIndexForMove(int oldIndex, int dropPosition);

    /// A tap on a row: the player for this playlist, or the video's sync
    /// status for a local video without a file on this device.
    Q_INVOKABLE void openVideo(qint64 videoId);
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void openPlaylist(qint64 playlistId);
    /// The side pane button: flips the pane; a pane the user opened stays
    /// open after a drag.
    Q_INVOKABLE void toggleSidePane();
    /// During a drag, where the pointer is.
    Q_INVOKABLE void pointerOverSidePane(bool inside);

    /// A row's rename button: asks for the new title, then renames.
    Q_INVOKABLE QFuture<void> requestRename(qint64 videoId);
    /// A row's delete button: asks, then removes the video from this
    /// playlist (for good from the uncategorized one).
    Q_INVOKABLE QFuture<void> requestRemove(qint64 videoId);
    /// A dragged video dropped on the row at `targetIndex` with its
    /// indicator (-1 above, +1 below). Nothing for a video not in the list
    /// as shown, or its own row.
    Q_INVOKABLE QFuture<void> dropOnRow(qint64 draggedVideoId, int targetIndex, int indicator);
    /// Whether the side pane's row of that playlist takes a dropped video.
    Q_INVOKABLE bool acceptsMoveTo(qint64 targetPlaylistId) const;
    /// A video dropped on a side pane row: moves it there, then tells so.
    Q_INVOKABLE QFuture<void> moveToPlaylist(qint64 videoId, qint64 targetPlaylistId);
    /// A finished reorder of the side pane's ordinary playlists, in the
    /// list's own indices (new index counted before the removal).
    Q_INVOKABLE QFuture<void> reorderSidePlaylists(int newIndex, int oldIndex);
    /// A side pane row dragged from `oldIndex` and dropped at `dropPosition`.
    Q_INVOKABLE QFuture<void> sidePlaylistDropped(int oldIndex, int dropPosition);
    /// "動画をファイルから追加": the file dialog, then the intake, then its message.
    Q_INVOKABLE QFuture<void> addFromPicker();

signals:
    void repositoryChanged();
    void routerChanged();
    void editLockChanged();
    void activeProfileChanged();
    void playlistIdChanged();
    void editableChanged();
    void playlistChanged();
    void paneChanged();
    /// Show this text in a snackbar for that long.
    void snackbarRequested(const QString& text, int durationMs);
    /// Open the sync status of a video whose file is not on this device.
    void syncStatusRequested(const QVariant& video, const QString& syncState);

private:
    void rebindPlaylist();
    void onDragChanged();
    void setPane(bool open, bool byDrag);

    QPointer<LibraryRepository> repository_;
    QPointer<Router> router_;
    QPointer<settings::EditLockNotifier> editLock_;
    QPointer<profiles::ActiveProfile> active_;
    QMetaObject::Connection lockConnection_;
    QMetaObject::Connection activeConnection_;
    QMetaObject::Connection playlistConnection_;
    QMetaObject::Connection playlistFailConnection_;
    qint64 playlistId_ = 0;
    db::LiveQuery<std::optional<db::Playlist>>* playlistQuery_ = nullptr;

    VideoListModel* videos_;
    PlaylistListModel* uncategorized_;
    PlaylistListModel* others_;
    DragController* drag_;
    RenameDialogController* renameDialog_;
    DeleteConfirmDialogController* deleteDialog_;

    bool paneOpen_ = false;
    bool paneOpenedByDrag_ = false;
    bool wasDragging_ = false;
};

} // namespace tavlo::library
