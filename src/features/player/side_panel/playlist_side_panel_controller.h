#pragma once

// PlaylistSidePanelController: what the player's side list decides. It lists
// the player's queue (rows keyed by video id, the playing one marked) and
// plays an entry when it is tapped. While the edit lock is off, entries can
// be dragged into another order (only for a queue loaded from a playlist),
// renamed and removed from the playlist; each change is made in the library
// and then the player re-reads its queue. Library errors are not caught
// here: the queue is then not re-read.

#include "features/library/library_repository.h"
#include "features/library/pages/keyed_list_model.h"
#include "features/library/widgets/delete_confirm_dialog_controller.h"
#include "features/library/widgets/rename_dialog_controller.h"
#include "features/player/controller/player_controller.h"
#include "features/settings/providers/edit_lock_notifier.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::player {

/// The queue as the video rows draw it (the roles of the library's video list).
class SideQueueModel : public library::KeyedListModel<db::Video> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the side panel's controller.")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
public:
    enum Role {
        VideoIdRole = Qt::UserRole + 1,
        TitleRole,
        IsYoutubeRole,
        IsFavoriteRole,
        UndownloadedRole,
        ThumbnailUrlRole,
        PlaceholderIconRole,
        QuarterTurnsRole,
        VideoRole, // the whole row, as an opaque value
    };
    using KeyedListModel::KeyedListModel;

    int count() const { return int(rows_.size()); }
    void setRows(const QList<db::Video>& rows);
    void setTurns(const QHash<qint64, int>& turns);
    std::optional<db::Video> videoById(qint64 id) const;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

protected:
    qint64 keyOf(const db::Video& row) const override { return row.id; }

private:
    QHash<qint64, int> turns_;
};

class PlaylistSidePanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlayerController* player READ player WRITE setPlayer NOTIFY playerChanged FINAL)
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(tavlo::settings::EditLockNotifier* editLock READ editLock WRITE setEditLock NOTIFY editLockChanged FINAL)
    /// The playlist the queue came from: a number, or null for a single video.
    Q_PROPERTY(QVariant playlistId READ playlistIdValue WRITE setPlaylistId NOTIFY playlistIdChanged FINAL)

    Q_PROPERTY(tavlo::player::SideQueueModel* queue READ queue CONSTANT FINAL)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY currentIndexChanged FINAL)
    /// Edit lock off: drags, rename and delete.
    Q_PROPERTY(bool editable READ editable NOTIFY editableChanged FINAL)
    /// Delete buttons: editable and a playlist given.
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY editableChanged FINAL)
    Q_PROPERTY(tavlo::library::RenameDialogController* renameDialog READ renameDialog CONSTANT FINAL)
    Q_PROPERTY(tavlo::library::DeleteConfirmDialogController* deleteDialog READ deleteDialog CONSTANT FINAL)

public:
    explicit PlaylistSidePanelController(QObject* parent = nullptr);
    ~PlaylistSidePanelController() override;

    PlayerController* player() const { return player_; }
    void setPlayer(PlayerController* player);
    library::LibraryRepository* repository() const { return repository_; }
    void setRepository(library::LibraryRepository* repository);
    settings::EditLockNotifier* editLock() const { return editLock_; }
    void setEditLock(settings::EditLockNotifier* lock);
    std::optional<qint64> playlistId() const { return playlistId_; }
    QVariant playlistIdValue() const;
    void setPlaylistId(const QVariant& id);

    SideQueueModel* queue() const { return queue_; }
    int currentIndex() const { return currentIndex_; }
    bool editable() const;
    bool canDelete() const { return editable() && playlistId_.has_value(); }
    library::RenameDialogController* renameDialog() const { return renameDialog_; }
    library::DeleteConfirmDialogController* deleteDialog() const { return deleteDialog_; }

    /// The list's report of a finished drag: what the list reports as the new
    /// index (counted before the entry was taken out) for an entry dragged
    /// from `oldIndex` and dropped so that it ends at `dropPosition`.
    static int reportedNewIndex(int oldIndex, int dropPosition);
    Q_INVOKABLE int newIndexForDrop(int oldIndex, int dropPosition) const { return reportedNewIndex(oldIndex, dropPosition); }

    /// A tap on an entry.
    Q_INVOKABLE QFuture<void> jumpTo(int index);
    /// A finished drag, in the list's indices, passed to the library as they are.
    Q_INVOKABLE QFuture<void> moveEntry(int oldIndex, int newIndex);
    Q_INVOKABLE QFuture<void> requestRename(qint64 videoId);
    Q_INVOKABLE QFuture<void> requestRemove(qint64 videoId);

signals:
    void playerChanged();
    void repositoryChanged();
    void editLockChanged();
    void playlistIdChanged();
    void currentIndexChanged();
    void editableChanged();

private:
    void followQueue();
    void followIndex();
    QFuture<void> reload();

    QPointer<PlayerController> player_;
    QPointer<library::LibraryRepository> repository_;
    QPointer<settings::EditLockNotifier> editLock_;
    QList<QMetaObject::Connection> playerConnections_;
    QMetaObject::Connection lockConnection_;
    QMetaObject::Connection turnsConnection_;
    std::optional<qint64> playlistId_;
    SideQueueModel* queue_;
    int currentIndex_ = -1;
    library::RenameDialogController* renameDialog_;
    library::DeleteConfirmDialogController* deleteDialog_;
};

} // namespace tavlo::player
