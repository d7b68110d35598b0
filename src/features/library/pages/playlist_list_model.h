#pragma once

// PlaylistListModel: the active profile's playlists (every playlist while no
// profile is active) in display order - uncategorized first, then sort order
// and id - or only one part of them: the uncategorized playlists, or the
// others (the playlists that can be reordered). Follows the active profile.
// The side pane of the playlist page draws it.

#include "features/library/library_repository.h"
#include "keyed_list_model.h"

#include "core/db/live_query.h"
#include "core/db/records.h"

#include <QColor>
#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "features/profiles/active_profile.h"

namespace tavlo::library {

class PlaylistListModel : public KeyedListModel<db::Playlist> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged FINAL)
    Q_PROPERTY(
        tavlo::profiles::ActiveProfile* activeProfile READ activeProfile WRITE setActiveProfile NOTIFY activeProfileChanged FINAL)
    Q_PROPERTY(Section section READ section WRITE setSection NOTIFY sectionChanged FINAL)
    /// The playlist of the page; its row is marked current.
    Q_PROPERTY(
        int currentPlaylistId READ qmlCurrentPlaylistId WRITE setQmlCurrentPlaylistId NOTIFY currentPlaylistIdChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Section { All, Uncategorized, Others };
    Q_ENUM(Section)

    enum Role { PlaylistIdRole = Qt::UserRole + 1, NameRole, ColorRole, IsUncategorizedRole, IsCurrentRole };
    Q_ENUM(Role)

    explicit PlaylistListModel(QObject* parent = nullptr);
    PlaylistListModel(LibraryRepository* repository, profiles::ActiveProfile* active, Section section, QObject* parent = nullptr);
    ~PlaylistListModel() override;

    LibraryRepository* repository() const { return repository_; }
    void setRepository(LibraryRepository* repository);
    profiles::ActiveProfile* activeProfile() const { return active_; }
    void setActiveProfile(profiles::ActiveProfile* active);
    Section section() const { return section_; }
    void setSection(Section section);
    qint64 currentPlaylistId() const { return currentPlaylistId_; }
    void setCurrentPlaylistId(qint64 id);
    int qmlCurrentPlaylistId() const { return int(currentPlaylistId_); }
    void setQmlCurrentPlaylistId(int id) { setCurrentPlaylistId(id); }

    bool loading() const { return loading_; }
    QString error() const { return error_; }
    int count() const { return int(rows_.size()); }
    std::optional<db::Playlist> playlistById(qint64 id) const;
    /// The playlist at a row, or none.
    std::optional<db::Playlist> playlistAt(int row) const;

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    /// The part of the list that a section keeps.
    static QList<db::Playlist> sectionOf(const QList<db::Playlist>& all, Section section);

signals:
    void repositoryChanged();
    void activeProfileChanged();
    void sectionChanged();
    void currentPlaylistIdChanged();
    void stateChanged();
    void countChanged();
    void playlistsChanged();

protected:
    qint64 keyOf(const db::Playlist& row) const override { return row.id; }

private:
    void rebind();
    void take();

    QPointer<LibraryRepository> repository_;
    QPointer<profiles::ActiveProfile> active_;
    QMetaObject::Connection activeConnection_;
    Section section_ = All;
    qint64 currentPlaylistId_ = 0;
    db::LiveQuery<QList<db::Playlist>>* query_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    bool loading_ = true;
    QString error_;
};

/// A stored ARGB colour as a colour.
QColor colorFromArgb(qint64 argb);

} // namespace tavlo::library
