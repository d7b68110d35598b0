/*
 * Shows the favourites through a VideoListModel and turns a tap into a player route or a sync
 * status request. The model's source is fixed at construction, while the repository and router
 * arrive later through setters. Until a router is set, navigation does nothing.
 */
#include "favorites_page_controller.h"

#include "features/library/library_repository.h"
#include "features/library/widgets/video_row_rules.h"

#include "core/routing/router.h"

namespace tavlo::library {

FavoritesPageController::FavoritesPageController(QObject* parent) : QObject(parent), videos_(new VideoListModel(this)) {
    videos_->setSource(VideoListModel::Favorites);
}

FavoritesPageController::~FavoritesPageController() = default;

void FavoritesPageController::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    videos_->setRepository(repository);
    emit repositoryChanged();
}

void FavoritesPageController::setRouter(Router* router) {
    if (router_ == router) return;
    router_ = router;
    emit routerChanged();
}

void FavoritesPageController::openVideo(qint64 videoId) {
    const auto video = videos_->videoById(videoId);
    if (!video) return;
    // Decided before the router is looked at, so the status request goes out even when no router
    // is set.
    if (tapOpensSyncStatus(*video)) {
        emit syncStatusRequested(QVariant::fromValue(*video), video->syncState);
        return;
    }
    if (router_) router_->push(playerLocation(videoId, std::nullopt));
}

void FavoritesPageController::goBack() {
    if (router_) router_->go(QStringLiteral("/library"));
}

} // namespace tavlo::library
