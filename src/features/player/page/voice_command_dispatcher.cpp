/*
 * Turns a recognised voice command into calls on the player or the camera recorder.
 * dispatchVoiceCommand() reads the caller's snapshot of the player's state to choose between
 * toggling and doing nothing and to work out the next speed; it keeps no state of its own. The
 * player is reached through PlayerCommandTarget, which ControllerCommandTarget implements by
 * forwarding to a PlayerController.
 */
#include "voice_command_dispatcher.h"

#include "features/player/controller/player_controller.h"

#include <algorithm>
#include <cmath>

namespace tavlo::player {

using voice::VoiceCommand;

namespace {

/// One spoken speed step, kept within the player's range; rounded to 1/1000
/// so repeated steps do not drift.
double steppedSpeed(double speed, double step) {
    const double next = std::clamp(speed + step, PlayerController::minSpeed, PlayerController::maxSpeed);
    // 1.1 + 0.1 gives 1.2000000000000002 in floating point; rounding to whole thousandths (1200)
    // and dividing again gives 1.2.
    return std::round(next * 1000.0) / 1000.0;
}

// isPlaying was read before the seek, so a paused player is started and a playing one is left
// running; an unconditional toggle would pause it.
void again(const VoiceCommandContext& context, PlayerCommandTarget& player) {
    player.seekTo(0);
    if (!context.isPlaying) player.togglePlay();
}

} // namespace

void dispatchVoiceCommand(VoiceCommand command, const VoiceCommandContext& context, PlayerCommandTarget& player,
                          CameraCommandTarget* camera, const std::function<void()>& openCamera) {
    switch (command) {
    case VoiceCommand::play:
        // The player offers only a toggle, so without this check a spoken play would pause a video
        // that is already playing.
        if (!context.isPlaying) player.togglePlay();
        return;
    case VoiceCommand::stop:
        if (context.isPlaying) player.togglePlay();
        return;
    case VoiceCommand::again:
    case VoiceCommand::restart:
        again(context, player);
        return;
    case VoiceCommand::faster:
        player.setSpeed(steppedSpeed(context.speed, 0.1));
        return;
    case VoiceCommand::slower:
        player.setSpeed(steppedSpeed(context.speed, -0.1));
        return;
    case VoiceCommand::fromHere:
        player.markAbStart();
        return;
    case VoiceCommand::toHere:
        player.markAbEnd();
        return;
    case VoiceCommand::clearAb:
        player.clearAb();
        return;
    case VoiceCommand::next:
        player.next();
        return;
    case VoiceCommand::previous:
        player.previous();
        return;
    case VoiceCommand::mirror:
        player.toggleMirror();
        return;
    case VoiceCommand::speedReset:
        player.setSpeed(1.0);
        return;
    // Seeks are in milliseconds, negative towards the start; no bounds are applied here, so the
    // target gets -10000 even three seconds into a video.
    case VoiceCommand::seekBack10:
        player.seekRelative(-10000);
        return;
    case VoiceCommand::seekBack20:
        player.seekRelative(-20000);
        return;
    case VoiceCommand::seekBack30:
        player.seekRelative(-30000);
        return;
    case VoiceCommand::seekForward10:
        player.seekRelative(10000);
        return;
    case VoiceCommand::loopNone:
        player.setLoopMode(LoopMode::none);
        return;
    case VoiceCommand::loopOne:
        player.setLoopMode(LoopMode::one);
        return;
    case VoiceCommand::loopAll:
        player.setLoopMode(LoopMode::all);
        return;
    case VoiceCommand::cameraOpen:
        if (!context.cameraShown && openCamera) openCamera();
        return;
    case VoiceCommand::cameraStart:
        // The box is opened before recording is requested, and an open box is not opened again.
        // Without a recorder the command ends after this step.
        if (!context.cameraShown && openCamera) openCamera();
        if (camera) camera->startRecording();
        return;
    case VoiceCommand::cameraStop:
        if (camera) camera->stopRecording();
        return;
    }
}

// controller_ is used without a null check, here and in the calls below, so it must be set and
// must outlive this object.
void ControllerCommandTarget::togglePlay() {
    controller_->togglePlay();
}
void ControllerCommandTarget::seekTo(qint64 positionMs) {
    controller_->seekTo(positionMs);
}
void ControllerCommandTarget::seekRelative(qint64 deltaMs) {
    controller_->seekRelative(deltaMs);
}
void ControllerCommandTarget::setSpeed(double speed) {
    controller_->setSpeed(speed);
}
void ControllerCommandTarget::markAbStart() {
    controller_->markAbStart();
}
void ControllerCommandTarget::markAbEnd() {
    controller_->markAbEnd();
}
void ControllerCommandTarget::clearAb() {
    controller_->clearAb();
}
void ControllerCommandTarget::next() {
    controller_->next();
}
void ControllerCommandTarget::previous() {
    controller_->previous();
}
void ControllerCommandTarget::toggleMirror() {
    controller_->toggleMirror();
}
void ControllerCommandTarget::setLoopMode(LoopMode mode) {
    controller_->setLoopMode(mode);
}

} // namespace tavlo::player
