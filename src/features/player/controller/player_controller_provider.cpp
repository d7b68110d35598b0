#include "player_controller_provider.h"

namespace tavlo::player {

PlayerControllerProvider::PlayerControllerProvider(const PlayerServices& services, EngineFactory engineFactory, QObject* parent)
    : QObject(parent), services_(services), engineFactory_(std::move(engineFactory)) {}

PlayerControllerProvider::~PlayerControllerProvider() {
    if (current_) current_->dispose();
}

PlayerController* PlayerControllerProvider::acquire() {
    // Each page gets its own controller. One still current belongs to a page
    // being replaced (its release may come after the new page opened): it
    // ends here, so two pages never drive one controller nor play at once.
    if (current_) release(current_);
    PlaybackEngine* engine = engineFactory_ ? engineFactory_() : nullptr;
    current_ = new PlayerController(services_, engine, this);
    emit currentChanged();
    return current_;
}

void PlayerControllerProvider::release(PlayerController* controller) {
    if (!controller) return;
    controller->dispose();
    if (controller->parent() == this) controller->deleteLater();
    if (controller == current_) {
        current_ = nullptr;
        emit currentChanged();
    }
}

} // namespace tavlo::player
