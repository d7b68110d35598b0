/*
 * Builds the tiles of the library home from live queries for playlists, favourites, video
 * rotations and each playlist's cover. rebind() picks the queries for the current repository and
 * profile, take() turns the playlists into rows, and smaller changes such as a cover or a rotation
 * only refresh the roles concerned. Covers are not stored in the rows: data() reads them from the
 * repository's query when asked.
 */
#include "playlist_grid_model.h"

#include "playlist_list_model.h"

#include "features/library/library_repository.h"
#include "features/library/widgets/playlist_create_dialog_controller.h"
#include "features/library/widgets/video_row_rules.h"
#include "features/profiles/active_profile.h"

namespace tavlo::library {

PlaylistGridModel::PlaylistGridModel(QObject* parent) : KeyedListModel(parent) {}

PlaylistGridModel::~PlaylistGridModel() = default;

void PlaylistGridModel::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    // The set records which cover queries are already connected, and those belong to the previous
    // repository. It must be emptied before rebind(), or the same playlist ids would be skipped
    // and their new covers never followed.
    watchedCovers_.clear();
    rebind();
}

void PlaylistGridModel::setActiveProfile(profiles::ActiveProfile* active) {
    if (active_ == active) return;
    disconnect(activeConnection_);
    active_ = active;
    // The playlists query is chosen by profile id, so a new id needs a full rebind and not just a
    // refresh.
    if (active_) activeConnection_ = connect(active_, &profiles::ActiveProfile::idChanged, this, &PlaylistGridModel::rebind);
    rebind();
}

void PlaylistGridModel::setEditLocked(bool locked) {
    if (editLocked_ == locked) return;
    editLocked_ = locked;
    // The lock affects no other role, so the rows themselves stay in place.
    allRowsChanged({EditableRole});
}

int PlaylistGridModel::headerCount() const {
    int n = 0;
    for (const GridTile& t : rows_)
        if (t.headerPosition >= 0) ++n;
    return n;
}

// Drops every connection of the previous queries before making new ones, so an old profile's
// answer cannot reach take(). Cover connections are kept apart from this list and survive a change
// of profile.
void PlaylistGridModel::rebind() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    query_ = nullptr;
    if (!repository_) return;
    query_ = repository_->playlistsStreamProvider(active_ ? active_->id() : std::nullopt);
    auto* favorites = repository_->favoritesStreamProvider();
    auto* rotations = repository_->videoRotationsProvider();
    connections_ << connect(query_, &db::LiveQueryBase::updated, this, &PlaylistGridModel::take)
                 << connect(query_, &db::LiveQueryBase::failed, this, &PlaylistGridModel::take)
                 << connect(favorites, &db::LiveQueryBase::updated, this, &PlaylistGridModel::takeFavorites)
                 << connect(favorites, &db::LiveQueryBase::failed, this, &PlaylistGridModel::takeFavorites)
                 << connect(rotations, &db::LiveQueryBase::updated, this, [this, rotations] {
                        const auto next = rotations->value().value_or(QHash<qint64, int>{});
                        if (next == turns_) return;
                        turns_ = next;
                        allRowsChanged({CoverQuarterTurnsRole});
                    });
    // The queries may already hold values and send no further signal, so all three are read once
    // here. Rotations come first so that rows added by take() show the right cover turns.
    turns_ = rotations->value().value_or(QHash<qint64, int>{});
    take();
    takeFavorites();
}

// Two passes move uncategorized playlists to the front while keeping the incoming order otherwise.
// For A, U, B with U uncategorized the result is favourites (position 0), U (1), then A and B
// (both -1, meaning not a header).
QList<GridTile> PlaylistGridModel::tilesFor(const QList<db::Playlist>& playlists) {
    QList<GridTile> tiles;
    tiles << GridTile{true, {}, 0};
    for (const db::Playlist& p : playlists)
        if (p.isUncategorized) tiles << GridTile{false, p, int(tiles.size())};
    for (const db::Playlist& p : playlists)
        if (!p.isUncategorized) tiles << GridTile{false, p, -1};
    return tiles;
}

// Applies the query's present state. A value replaces the rows, an error without a value empties
// them, and while neither is there the old rows stay visible, which avoids a blank grid when the
// profile changes.
void PlaylistGridModel::take() {
    if (!query_) return;
    const int before = count();
    const int headersBefore = headerCount();
    if (query_->value()) {
        // No profile chosen (the active one was deleted): none of the others' playlists show.
        const bool noProfile = active_ && !active_->id();
        // An empty list still yields the favourites tile, so the grid is not quite empty without a
        // profile.
        const QList<GridTile> tiles = tilesFor(noProfile ? QList<db::Playlist>{} : *query_->value());
        for (const GridTile& t : tiles)
            if (!t.favorites) watchCover(t.playlist.id);
        applyRows(tiles);
    } else if (!query_->error().isEmpty()) {
        applyRows({});
    }
    const bool loading = !query_->value().has_value() && query_->error().isEmpty();
    if (loading != loading_ || error_ != query_->error()) {
        loading_ = loading;
        error_ = query_->error();
        emit stateChanged();
    }
    // The header count is compared too because it can change while the total does not, for example
    // when an ordinary playlist gives way to an uncategorized one.
    if (count() != before || headerCount() != headersBefore) emit countChanged();
}

void PlaylistGridModel::takeFavorites() {
    if (!repository_) return;
    const auto& value = repository_->favoritesStreamProvider()->value();
    const bool failed = !repository_->favoritesStreamProvider()->error().isEmpty();
    // A failed query counts as zero favourites even if it still holds an earlier value.
    const int n = value && !failed ? int(value->size()) : 0;
    if (n == favoritesCount_) return;
    favoritesCount_ = n;
    emit favoritesCountChanged();
    // The favourites tile is found under key -1, which cannot clash with a playlist since their
    // ids are positive. It is absent while no rows have been applied.
    const int row = rowOfKey(-1);
    if (row >= 0) emit dataChanged(index(row), index(row));
}

// take() calls this for each playlist on every update, so the set keeps it to one connection per
// playlist. The callback captures the id and not the row, because rows move when playlists are
// reordered.
void PlaylistGridModel::watchCover(qint64 playlistId) {
    if (!repository_ || watchedCovers_.contains(playlistId)) return;
    watchedCovers_.insert(playlistId);
    auto* cover = repository_->playlistFirstVideoProvider(playlistId);
    connect(cover, &db::LiveQueryBase::updated, this, [this, playlistId] { coverChanged(playlistId); });
}

// Does nothing for a playlist that has left the grid. The rotation is refreshed along with the
// picture because a different cover video brings its own turns.
void PlaylistGridModel::coverChanged(qint64 playlistId) {
    const int row = rowOfKey(playlistId);
    if (row >= 0) emit dataChanged(index(row), index(row), {CoverUrlRole, CoverQuarterTurnsRole});
}

std::optional<db::Playlist> PlaylistGridModel::playlistAt(int row) const {
    if (row < 0 || row >= rows_.size() || rows_[row].favorites) return std::nullopt;
    return rows_[row].playlist;
}

std::optional<db::Playlist> PlaylistGridModel::playlistById(qint64 id) const {
    // Ids of 0 or below are turned away first, so that -1 does not match the favourites tile's
    // key.
    const int row = id > 0 ? rowOfKey(id) : -1;
    return playlistAt(row);
}

QVariant PlaylistGridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const GridTile& t = rows_[index.row()];
    const db::Playlist& p = t.playlist;
    std::optional<db::Video> cover;
    // The cover query is consulted only for the two roles that need it. Until it has a video, the
    // URL is empty and the turns are 0.
    if (!t.favorites && repository_ && (role == CoverUrlRole || role == CoverQuarterTurnsRole)) {
        const auto& value = repository_->playlistFirstVideoProvider(p.id)->value();
        if (value) cover = *value;
    }
    switch (role) {
    case IsFavoritesRole:
        return t.favorites;
    case IsHeaderRole:
        return t.headerPosition >= 0;
    case TileKeyRole:
        // Header keys come from the position and the others from the playlist id, giving for
        // example "header-1" and "pl-7", so the two kinds cannot collide.
        return t.headerPosition >= 0 ? QStringLiteral("header-") + QString::number(t.headerPosition)
                                     : QStringLiteral("pl-") + QString::number(p.id);
    case PlaylistIdRole:
        return t.favorites ? QVariant() : QVariant(p.id);
    case Qt::DisplayRole:
    case NameRole:
        return t.favorites ? QString() : p.name;
    case IsUncategorizedRole:
        return !t.favorites && p.isUncategorized;
    case ColorRole:
        return t.favorites ? QColor() : colorFromArgb(p.color);
    case ForegroundRole:
        return t.favorites ? QColor() : tileForegroundFor(p.color);
    case EditableRole:
        return !editLocked_ && !t.favorites && !p.isUncategorized;
    case CoverUrlRole:
        return cover ? thumbnailUrlFor(cover->thumbnailPath) : QUrl();
    case CoverQuarterTurnsRole:
        return cover ? turns_.value(cover->id, 0) : 0;
    default:
        return {};
    }
}

// These are the names QML delegates bind to, so renaming one breaks its bindings without a compile
// error in C++. The display role is not listed; QML reads the same text through "name".
QHash<int, QByteArray> PlaylistGridModel::roleNames() const {
    return {{IsFavoritesRole, "isFavorites"},
            {IsHeaderRole, "isHeader"},
            {TileKeyRole, "tileKey"},
            {PlaylistIdRole, "playlistId"},
            {NameRole, "name"},
            {IsUncategorizedRole, "isUncategorized"},
            {ColorRole, "playlistColor"},
            {ForegroundRole, "foregroundColor"},
            {EditableRole, "editable"},
            {CoverUrlRole, "coverUrl"},
            {CoverQuarterTurnsRole, "coverQuarterTurns"}};
}

} // namespace tavlo::library
