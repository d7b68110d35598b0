#pragma once

// VideoListModel: the videos of one playlist in their order, or every
// favourite video (newest change first), as the video rows draw them. Fed by
// the repository's live queries; each row also carries its video's quarter
// turns from the rotations query, so a rotation made in the player turns the
// row's thumbnail at once.

#include "features/library/library_repository.h"
#include "keyed_list_model.h"

#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::library {

class VideoListModel : public KeyedListModel<db::Video> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(Source source READ source WRITE setSource NOTIFY sourceChanged FINAL)
    /// The playlist whose videos are listed (source PlaylistVideos).
    Q_PROPERTY(int playlistId READ qmlPlaylistId WRITE setQmlPlaylistId NOTIFY playlistIdChanged FINAL)
    /// True until the query's first answer (good or failed).
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    /// The error of the latest run; empty after a good one.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Source { PlaylistVideos, Favorites };
    Q_ENUM(Source)

    enum Role {
        VideoIdRole = Qt::UserRole + 1,
        TitleRole,
        KindRole,
        IsYoutubeRole,
        IsFavoriteRole,
        UndownloadedRole,
        ThumbnailUrlRole,
        PlaceholderIconRole,
        QuarterTurnsRole,
        SyncStateRole,
        CloudVideoIdRole,
        FilePathRole,
        VideoRole, // the whole row, as an opaque value
    };
    Q_ENUM(Role)

    explicit VideoListModel(QObject* parent = nullptr);
    VideoListModel(LibraryRepository* repository, Source source, qint64 playlistId = 0, QObject* parent = nullptr);
    ~VideoListModel() override;

    LibraryRepository* repository() const { return repository_; }
    void setRepository(LibraryRepository* repository);
    Source source() const { return source_; }
    void setSource(Source source);
    qint64 playlistId() const { return playlistId_; }
    void setPlaylistId(qint64 id);
    int qmlPlaylistId() const { return int(playlistId_); }
    void setQmlPlaylistId(int id) { setPlaylistId(id); }

    bool loading() const { return loading_; }
    QString error() const { return error_; }
    int count() const { return int(rows_.size()); }

    std::optional<db::Video> videoById(qint64 videoId) const;
    /// The video's position, or -1.
    Q_INVOKABLE int indexOfVideo(qint64 videoId) const { return rowOfKey(videoId); }

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void repositoryChanged();
    void sourceChanged();
    void playlistIdChanged();
    void stateChanged();
    void countChanged();
    /// A new list has been applied.
    void videosChanged();

protected:
    qint64 keyOf(const db::Video& row) const override { return row.id; }

private:
    void rebind();
    void take();
    void takeRotations();
    void setState(bool loading, const QString& error);

    QPointer<LibraryRepository> repository_;
    Source source_ = PlaylistVideos;
    qint64 playlistId_ = 0;
    db::LiveQuery<QList<db::Video>>* query_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    QHash<qint64, int> turns_;
    bool loading_ = true;
    QString error_;
};

} // namespace tavlo::library
