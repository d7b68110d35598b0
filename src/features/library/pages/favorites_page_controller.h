#pragma once

// FavoritesPageController: the favourites page lists every favourite video
// of the library, whatever the profile, newest change first, read-only
// whatever the edit lock. A tap opens the player for the video alone (no
// playlist), or the video's sync status when its file is not on this device.

#include "features/library/library_repository.h"
#include "video_list_model.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "core/routing/router.h"

namespace tavlo::library {

class FavoritesPageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged FINAL)
    /// The program's Router.
    Q_PROPERTY(QObject* router READ routerObject WRITE setRouterObject NOTIFY routerChanged FINAL)
    Q_PROPERTY(tavlo::library::VideoListModel* videos READ videos CONSTANT FINAL)

public:
    explicit FavoritesPageController(QObject* parent = nullptr);
    ~FavoritesPageController() override;

    LibraryRepository* repository() const { return repository_; }
    void setRepository(LibraryRepository* repository);
    Router* router() const { return router_; }
    void setRouter(Router* router);
    QObject* routerObject() const { return router_; }
    void setRouterObject(QObject* router) { setRouter(qobject_cast<Router*>(router)); }
    VideoListModel* videos() const { return videos_; }

    Q_INVOKABLE void openVideo(qint64 videoId);
    Q_INVOKABLE void goBack();

signals:
    void repositoryChanged();
    void routerChanged();
    void syncStatusRequested(const QVariant& video, const QString& syncState);

private:
    QPointer<LibraryRepository> repository_;
    QPointer<Router> router_;
    VideoListModel* videos_;
};

} // namespace tavlo::library
