/*
 * Shows the favourites or the videos of one playlist as rows, joined with a separate live map of
 * quarter turns per video. The setters store their input, announce it and call rebind, which picks
 * the query and reconnects. From then on take follows the video query and takeRotations the map,
 * so a turned video refreshes one role without touching the rows.
 */
#include "video_list_model.h"

#include "features/library/library_repository.h"
#include "features/library/widgets/video_row_rules.h"

namespace tavlo::library {

VideoListModel::VideoListModel(QObject* parent) : KeyedListModel(parent) {}

VideoListModel::VideoListModel(LibraryRepository* repository, Source source, qint64 playlistId, QObject* parent)
    : KeyedListModel(parent), repository_(repository), source_(source), playlistId_(playlistId) {
    rebind();
}

VideoListModel::~VideoListModel() = default;

void VideoListModel::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    emit repositoryChanged();
    rebind();
}

void VideoListModel::setSource(Source source) {
    if (source_ == source) return;
    source_ = source;
    emit sourceChanged();
    rebind();
}

void VideoListModel::setPlaylistId(qint64 id) {
    if (playlistId_ == id) return;
    playlistId_ = id;
    emit playlistIdChanged();
    rebind();
}

void VideoListModel::rebind() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    query_ = nullptr;
    // A playlist id of 0 or less means that none is set yet. The model then reports loading
    // without an error and runs no query, until a setter calls rebind again.
    if (!repository_ || (source_ == PlaylistVideos && playlistId_ <= 0)) {
        setState(true, {});
        return;
    }
    query_ = source_ == Favorites ? repository_->favoritesStreamProvider() : repository_->videosInPlaylistProvider(playlistId_);
    auto* rotations = repository_->videoRotationsProvider();
    // The rotations have no handler for a failure: the turns read last stay in use.
    connections_ << connect(query_, &db::LiveQueryBase::updated, this, &VideoListModel::take)
                 << connect(query_, &db::LiveQueryBase::failed, this, &VideoListModel::take)
                 << connect(rotations, &db::LiveQueryBase::updated, this, &VideoListModel::takeRotations);
    // Read before take, so that rows added there already find their turns. While the map has no
    // value yet, an empty one stands in and videos show unturned.
    turns_ = rotations->value().value_or(QHash<qint64, int>{});
    take();
}

// A value is preferred to an error, and an error without a value empties the list. While there is
// neither, the rows stay and only the state changes.
void VideoListModel::take() {
    if (!query_) return;
    const int before = count();
    if (query_->value())
        applyRows(*query_->value());
    else if (!query_->error().isEmpty())
        applyRows({});
    // Loading means neither a value nor an error: a query that fails at first gives loading false
    // with its error text, and one that answers gives false with whatever error it holds.
    setState(!query_->value().has_value() && query_->error().isEmpty(), query_->error());
    if (count() != before) emit countChanged();
    // Sent on each pass, since a title or a favourite mark can change while the count stays the
    // same.
    emit videosChanged();
}

void VideoListModel::takeRotations() {
    if (!repository_) return;
    const QHash<qint64, int> next = repository_->videoRotationsProvider()->value().value_or(QHash<qint64, int>{});
    // The rotations query can signal without a change in the map; comparing first spares the views
    // a refresh of all rows.
    if (next == turns_) return;
    turns_ = next;
    allRowsChanged({QuarterTurnsRole});
}

void VideoListModel::setState(bool loading, const QString& error) {
    // One signal serves both properties, so both fields are set before it is sent and listeners
    // never see a new flag with an old error.
    if (loading_ == loading && error_ == error) return;
    loading_ = loading;
    error_ = error;
    emit stateChanged();
}

// Looks only among the rows now shown, so a video outside this playlist or the favourites gives
// none.
std::optional<db::Video> VideoListModel::videoById(qint64 videoId) const {
    const int row = rowOfKey(videoId);
    if (row < 0) return std::nullopt;
    return rows_[row];
}

QVariant VideoListModel::data(const QModelIndex& index, int role) const {
    // Rejects an invalid index, one of another model or one out of range, so the row access below
    // stays within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const db::Video& v = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return v.title;
    case VideoIdRole:
        return v.id;
    case KindRole:
        return v.kind;
    case IsYoutubeRole:
        return v.kind == QLatin1String(kYoutubeKind);
    case IsFavoriteRole:
        return v.isFavorite;
    case UndownloadedRole:
        return isUndownloaded(v);
    case ThumbnailUrlRole:
        return thumbnailUrlFor(v.thumbnailPath);
    case PlaceholderIconRole:
        return placeholderIconFor(v);
    case QuarterTurnsRole:
        // Videos missing from the map count as unturned.
        return turns_.value(v.id, 0);
    case SyncStateRole:
        return v.syncState;
    case CloudVideoIdRole:
        // An absent optional reaches QML as an empty string, here and for the file path, so
        // delegates need no null check.
        return v.cloudVideoId.value_or(QString());
    case FilePathRole:
        return v.filePath.value_or(QString());
    case VideoRole:
        // Hands over the whole record, so a caller gets all its fields from one role.
        return QVariant::fromValue(v);
    default:
        return {};
    }
}

QHash<int, QByteArray> VideoListModel::roleNames() const {
    return {{VideoIdRole, "videoId"},
            {TitleRole, "title"},
            {KindRole, "kind"},
            {IsYoutubeRole, "isYoutube"},
            {IsFavoriteRole, "isFavorite"},
            {UndownloadedRole, "undownloaded"},
            {ThumbnailUrlRole, "thumbnailUrl"},
            {PlaceholderIconRole, "placeholderIcon"},
            {QuarterTurnsRole, "quarterTurns"},
            {SyncStateRole, "syncState"},
            {CloudVideoIdRole, "cloudVideoId"},
            {FilePathRole, "filePath"},
            {VideoRole, "video"}};
}

} // namespace tavlo::library
