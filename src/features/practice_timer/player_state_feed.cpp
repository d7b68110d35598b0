/*
 * Relays the state changes of whichever controller the provider holds, dropping the old connection
 * before it takes up the next, so listeners stay connected to one object.
 */
#include "player_state_feed.h"

#include "features/player/controller/player_controller.h"
#include "features/player/controller/player_controller_provider.h"

namespace tavlo::practice {

ProviderStateFeed::ProviderStateFeed(player::PlayerControllerProvider* provider, QObject* parent)
    : PlayerStateFeed(parent), provider_(provider) {
    if (!provider_) return;
    connect(provider_, &player::PlayerControllerProvider::currentChanged, this, &ProviderStateFeed::follow);
    // currentChanged tells only of later changes, so a controller already present is taken up
    // here.
    follow();
}

void ProviderStateFeed::follow() {
    player::PlayerController* next = provider_ ? provider_->current() : nullptr;
    if (next == current_) return;
    if (connection_) disconnect(connection_);
    current_ = next;
    if (!current_) return;
    connection_ = connect(current_, &player::PlayerController::stateChanged, this, [this] {
        if (current_) emit stateChanged(current_->state());
    });
}

} // namespace tavlo::practice
