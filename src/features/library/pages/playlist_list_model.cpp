/*
 * Turns a live playlist query into list rows, narrowed to one section, and supplies the ARGB
 * conversion used for the colour role. A new repository, profile or profile id goes through
 * rebind, which swaps the query and its two connections. Both query signals then lead to take,
 * which derives the rows, the loading flag and the error from the query's present state. A change
 * of section or of the current playlist leaves the query alone.
 */
#include "playlist_list_model.h"

#include "features/library/library_repository.h"
#include "features/profiles/active_profile.h"

namespace tavlo::library {

// The mask keeps the low 32 bits, so a value stored as a negative number works too: -1 becomes
// 0xFFFFFFFF, opaque white. fromRgba keeps the alpha byte, which the QColor constructor for a QRgb
// would ignore.
QColor colorFromArgb(qint64 argb) {
    return QColor::fromRgba(QRgb(quint32(argb & 0xFFFFFFFF)));
}

PlaylistListModel::PlaylistListModel(QObject* parent) : KeyedListModel(parent) {}

PlaylistListModel::PlaylistListModel(LibraryRepository* repository, profiles::ActiveProfile* active, Section section,
                                     QObject* parent)
    : KeyedListModel(parent), repository_(repository), section_(section) {
    setActiveProfile(active);
    // Needed for a null profile: setActiveProfile then returns early, since active_ is already
    // null, and binds nothing.
    rebind();
}

PlaylistListModel::~PlaylistListModel() = default;

void PlaylistListModel::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    emit repositoryChanged();
    rebind();
}

void PlaylistListModel::setActiveProfile(profiles::ActiveProfile* active) {
    if (active_ == active) return;
    // Without this, id changes of the former profile would still rebind the list.
    disconnect(activeConnection_);
    active_ = active;
    if (active_) activeConnection_ = connect(active_, &profiles::ActiveProfile::idChanged, this, &PlaylistListModel::rebind);
    emit activeProfileChanged();
    rebind();
}

void PlaylistListModel::setSection(Section section) {
    if (section_ == section) return;
    section_ = section;
    emit sectionChanged();
    // The query holds the playlists of all sections, so filtering its value again is enough.
    take();
}

void PlaylistListModel::setCurrentPlaylistId(qint64 id) {
    if (currentPlaylistId_ == id) return;
    currentPlaylistId_ = id;
    emit currentPlaylistIdChanged();
    // Two rows can change, the one that loses the mark and the one that gains it, so the role is
    // refreshed on all rows.
    allRowsChanged({IsCurrentRole});
}

void PlaylistListModel::rebind() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    query_ = nullptr;
    if (!repository_) return;
    query_ = repository_->playlistsStreamProvider(active_ ? active_->id() : std::nullopt);
    connections_ << connect(query_, &db::LiveQueryBase::updated, this, &PlaylistListModel::take)
                 << connect(query_, &db::LiveQueryBase::failed, this, &PlaylistListModel::take);
    // The query may already hold a value or an error, which is shown without waiting for a signal.
    take();
}

QList<db::Playlist> PlaylistListModel::sectionOf(const QList<db::Playlist>& all, Section section) {
    if (section == All) return all;
    QList<db::Playlist> part;
    // For Others the right side is false, so the playlists not marked uncategorized pass; for
    // Uncategorized it is true and the marked ones pass. The order of the input is kept.
    for (const db::Playlist& p : all)
        if (p.isUncategorized == (section == Uncategorized)) part << p;
    return part;
}

// A value wins over an error: if the query has both, its rows show and the error is reported
// beside them. With neither, the query is still loading and the rows stay as they are.
void PlaylistListModel::take() {
    if (!query_) return;
    const int before = count();
    // No profile chosen (the active one was deleted): none of the others' playlists show.
    if (query_->value() && active_ && !active_->id())
        applyRows({});
    else if (query_->value())
        applyRows(sectionOf(*query_->value(), section_));
    else if (!query_->error().isEmpty())
        applyRows({});
    const bool loading = !query_->value().has_value() && query_->error().isEmpty();
    if (loading != loading_ || error_ != query_->error()) {
        loading_ = loading;
        error_ = query_->error();
        emit stateChanged();
    }
    // Compares sizes only: three playlists replaced by three others emit playlistsChanged but not
    // countChanged.
    if (count() != before) emit countChanged();
    emit playlistsChanged();
}

std::optional<db::Playlist> PlaylistListModel::playlistById(qint64 id) const {
    const int row = rowOfKey(id);
    return row < 0 ? std::nullopt : std::optional(rows_[row]);
}

std::optional<db::Playlist> PlaylistListModel::playlistAt(int row) const {
    if (row < 0 || row >= rows_.size()) return std::nullopt;
    return rows_[row];
}

QVariant PlaylistListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const db::Playlist& p = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return p.name;
    case PlaylistIdRole:
        return p.id;
    case ColorRole:
        return colorFromArgb(p.color);
    case IsUncategorizedRole:
        return p.isUncategorized;
    case IsCurrentRole:
        return p.id == currentPlaylistId_;
    default:
        return {};
    }
}

QHash<int, QByteArray> PlaylistListModel::roleNames() const {
    return {{PlaylistIdRole, "playlistId"},
            {NameRole, "name"},
            {ColorRole, "playlistColor"},
            {IsUncategorizedRole, "isUncategorized"},
            {IsCurrentRole, "isCurrent"}};
}

} // namespace tavlo::library
