#pragma once

// PlayerControllerProvider: hands out the PlayerController of the open player
// page. The page acquires it when it opens (a new controller, over the
// program's services, for each page) and releases it when it is left,
// which disposes it; the next page gets a new one. Components that follow the
// player (camera recorder, A-B picker, practice timer) read `current` and
// keep nothing once it becomes null.

#include "player_controller.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavlo::player {

class PlayerControllerProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The player controller provider is built by the application.")
    Q_PROPERTY(tavlo::player::PlayerController* current READ current NOTIFY currentChanged FINAL)

public:
    /// Makes the engine of each new controller; none: the controller's default (MpvLoopEngine).
    using EngineFactory = std::function<PlaybackEngine*()>;

    explicit PlayerControllerProvider(const PlayerServices& services, EngineFactory engineFactory = {},
                                      QObject* parent = nullptr);
    ~PlayerControllerProvider() override;

    PlayerController* current() const { return current_; }

    /// A new controller for the page that opens; one still current (of a
    /// page being replaced) is released first.
    Q_INVOKABLE tavlo::player::PlayerController* acquire();
    /// The page that used `controller` is left: it is disposed and deleted
    /// later. A controller that is no longer current is disposed all the same.
    Q_INVOKABLE void release(tavlo::player::PlayerController* controller);

signals:
    void currentChanged();

private:
    PlayerServices services_;
    EngineFactory engineFactory_;
    QPointer<PlayerController> current_;
};

} // namespace tavlo::player
