#pragma once

// PlayerStateFeed: the player's state changes as the practice timer follows
// them. ProviderStateFeed relays those of the controller that the provider
// holds now (the open player page's), following it from page to page; a test
// emits its own.

#include "features/player/controller/player_state.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

namespace tavlo::player {
class PlayerControllerProvider;
class PlayerController;
} // namespace tavlo::player

namespace tavlo::practice {

class PlayerStateFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    /// A new state of the player (not sent for the state it had before).
    void stateChanged(const tavlo::player::PlayerState& state);
};

class ProviderStateFeed final : public PlayerStateFeed {
    Q_OBJECT
public:
    explicit ProviderStateFeed(player::PlayerControllerProvider* provider, QObject* parent = nullptr);

private:
    void follow();

    QPointer<player::PlayerControllerProvider> provider_;
    QPointer<player::PlayerController> current_;
    QMetaObject::Connection connection_;
};

} // namespace tavlo::practice
