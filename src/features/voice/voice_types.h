#pragma once

// The vocabulary of voice control: the spoken commands (whose index is the
// keyword id the engine fires), the command event, the model status and the
// microphones of the input-device list.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace tavlo::voice {
Q_NAMESPACE

/// The 23 commands in their fixed order. A command's index is the keyword id
/// that the keyword engine fires for it; id 23 is the wake word.
enum class VoiceCommand {
    play,
    stop,
    again,
    faster,
    slower,
    fromHere,
    toHere,
    clearAb,
    next,
    previous,
    restart,
    mirror,
    speedReset,
    seekBack10,
    seekBack20,
    seekBack30,
    seekForward10,
    loopNone,
    loopOne,
    loopAll,
    cameraOpen,
    cameraStart,
    cameraStop,
};
Q_ENUM_NS(VoiceCommand)

/// `ready` while keyword spotting has been initialised successfully,
/// `notNeeded` before that and after a failed initialisation.
enum class ModelStatus { notNeeded, ready };
Q_ENUM_NS(ModelStatus)

inline constexpr int voiceCommandCount = 23;
/// The keyword id of the wake word.
inline constexpr int wakeWordKeywordId = 23;

inline constexpr std::array<VoiceCommand, voiceCommandCount> allVoiceCommands = {
    VoiceCommand::play,          VoiceCommand::stop,        VoiceCommand::again,      VoiceCommand::faster,
    VoiceCommand::slower,        VoiceCommand::fromHere,    VoiceCommand::toHere,     VoiceCommand::clearAb,
    VoiceCommand::next,          VoiceCommand::previous,    VoiceCommand::restart,    VoiceCommand::mirror,
    VoiceCommand::speedReset,    VoiceCommand::seekBack10,  VoiceCommand::seekBack20, VoiceCommand::seekBack30,
    VoiceCommand::seekForward10, VoiceCommand::loopNone,    VoiceCommand::loopOne,    VoiceCommand::loopAll,
    VoiceCommand::cameraOpen,    VoiceCommand::cameraStart, VoiceCommand::cameraStop,
};

/// The command's name as written in code ("seekBack10").
QString voiceCommandName(VoiceCommand command);
/// The command of a keyword id 0 ... 22; none for any other id (the wake word included).
std::optional<VoiceCommand> voiceCommandFromId(int id);
inline int voiceCommandId(VoiceCommand command) {
    return static_cast<int>(command);
}

/// One accepted spoken command, as delivered to the player and the overlays.
class RecognizedCommand {
    Q_GADGET
    Q_PROPERTY(tavlo::voice::VoiceCommand command READ command CONSTANT FINAL)
public:
    RecognizedCommand() = default;
    explicit RecognizedCommand(VoiceCommand command) : command_(command) {}
    VoiceCommand command() const { return command_; }
    bool operator==(const RecognizedCommand&) const = default;

private:
    VoiceCommand command_ = VoiceCommand::play;
};

/// One microphone of the platform's input-device list.
class AudioDeviceInfo {
    Q_GADGET
    Q_PROPERTY(QString id READ id CONSTANT FINAL)
    Q_PROPERTY(QString label READ label CONSTANT FINAL)
public:
    AudioDeviceInfo() = default;
    AudioDeviceInfo(QString id, QString label) : id_(std::move(id)), label_(std::move(label)) {}
    /// What the capture module receives as its device argument.
    const QString& id() const { return id_; }
    /// What the user sees.
    const QString& label() const { return label_; }
    bool operator==(const AudioDeviceInfo&) const = default;

private:
    QString id_;
    QString label_;
};

} // namespace tavlo::voice

Q_DECLARE_METATYPE(tavlo::voice::RecognizedCommand)
Q_DECLARE_METATYPE(tavlo::voice::AudioDeviceInfo)
