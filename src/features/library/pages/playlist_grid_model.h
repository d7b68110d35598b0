#pragma once

// PlaylistGridModel: the tiles of the library home. The header tiles come
// first - the favourites tile, then one tile per uncategorized playlist -
// then one tile per other playlist, in the order of the active profile's
// playlists. A playlist tile carries its cover (the first video's thumbnail,
// turned like the video) and its text colour; it is editable only when it
// is not an uncategorized one and the edit lock is off. No tiles until the
// playlists' first answer.

#include "features/library/library_repository.h"
#include "keyed_list_model.h"

#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlregistration.h>

namespace tavlo::profiles {
class ActiveProfile;
}

namespace tavlo::library {

struct GridTile {
    bool favorites = false;
    db::Playlist playlist;   // for a playlist tile
    int headerPosition = -1; // for a header tile
    bool operator==(const GridTile&) const = default;
};

class PlaylistGridModel : public KeyedListModel<GridTile> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("PlaylistGridModel belongs to its page")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    /// The favourites tile and the uncategorized tiles.
    Q_PROPERTY(int headerCount READ headerCount NOTIFY countChanged FINAL)
    /// The number of favourite videos; 0 while loading or failed.
    Q_PROPERTY(int favoritesCount READ favoritesCount NOTIFY favoritesCountChanged FINAL)

public:
    enum Role {
        IsFavoritesRole = Qt::UserRole + 1,
        IsHeaderRole,
        TileKeyRole,
        PlaylistIdRole,
        NameRole,
        IsUncategorizedRole,
        ColorRole,
        ForegroundRole,
        EditableRole,
        CoverUrlRole,
        CoverQuarterTurnsRole,
    };
    Q_ENUM(Role)

    explicit PlaylistGridModel(QObject* parent = nullptr);
    ~PlaylistGridModel() override;

    void setRepository(LibraryRepository* repository);
    void setActiveProfile(profiles::ActiveProfile* active);
    void setEditLocked(bool locked);

    bool loading() const { return loading_; }
    QString error() const { return error_; }
    int count() const { return int(rows_.size()); }
    int headerCount() const;
    int favoritesCount() const { return favoritesCount_; }
    /// The playlist of a tile, or none (the favourites tile, a row out of range).
    std::optional<db::Playlist> playlistAt(int row) const;
    std::optional<db::Playlist> playlistById(qint64 id) const;

    /// The tiles for a list of playlists (uncategorized first, as the query gives them).
    static QList<GridTile> tilesFor(const QList<db::Playlist>& playlists);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void stateChanged();
    void countChanged();
    void favoritesCountChanged();

protected:
    qint64 keyOf(const GridTile& tile) const override { return tile.favorites ? -1 : tile.playlist.id; }

private:
    void rebind();
    void take();
    void takeFavorites();
    void watchCover(qint64 playlistId);
    void coverChanged(qint64 playlistId);

    QPointer<LibraryRepository> repository_;
    QPointer<profiles::ActiveProfile> active_;
    QMetaObject::Connection activeConnection_;
    bool editLocked_ = true;
    db::LiveQuery<QList<db::Playlist>>* query_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    QSet<qint64> watchedCovers_;
    QHash<qint64, int> turns_;
    bool loading_ = true;
    QString error_;
    int favoritesCount_ = 0;
};

} // namespace tavlo::library
