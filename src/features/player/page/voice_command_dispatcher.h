#pragma once

// Carrying out a spoken command on the player page: each of the 23 commands
// becomes a call on the player (the same calls the page's buttons make) or
// on the camera recorder. Nothing is awaited.

#include "features/player/controller/loop_mode.h"
#include "features/voice/voice_types.h"

#include <QtGlobal>

#include <functional>

namespace tavlo::player {

class PlayerController;

/// What the spoken commands call on the player.
class PlayerCommandTarget {
public:
    virtual ~PlayerCommandTarget() = default;
    virtual void togglePlay() = 0;
    virtual void seekTo(qint64 positionMs) = 0;
    virtual void seekRelative(qint64 deltaMs) = 0;
    virtual void setSpeed(double speed) = 0;
    virtual void markAbStart() = 0;
    virtual void markAbEnd() = 0;
    virtual void clearAb() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void toggleMirror() = 0;
    virtual void setLoopMode(LoopMode mode) = 0;
};

/// What the spoken camera commands call on the recorder.
class CameraCommandTarget {
public:
    virtual ~CameraCommandTarget() = default;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
};

/// The player's values a command reads, taken when it is carried out.
struct VoiceCommandContext {
    bool isPlaying = false;
    double speed = 1.0;
    /// The camera box is open.
    bool cameraShown = false;
};

/// Carries out `command`. `openCamera` opens the camera box (the other
/// panels stay as they are); `camera` may be none (no recorder yet).
void dispatchVoiceCommand(voice::VoiceCommand command, const VoiceCommandContext& context, PlayerCommandTarget& player,
                          CameraCommandTarget* camera, const std::function<void()>& openCamera);

/// The player calls made on a PlayerController.
class ControllerCommandTarget : public PlayerCommandTarget {
public:
    explicit ControllerCommandTarget(PlayerController* controller) : controller_(controller) {}
    void togglePlay() override;
    void seekTo(qint64 positionMs) override;
    void seekRelative(qint64 deltaMs) override;
    void setSpeed(double speed) override;
    void markAbStart() override;
    void markAbEnd() override;
    void clearAb() override;
    void next() override;
    void previous() override;
    void toggleMirror() override;
    void setLoopMode(LoopMode mode) override;

private:
    PlayerController* controller_;
};

} // namespace tavlo::player
