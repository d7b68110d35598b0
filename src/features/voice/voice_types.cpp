/*
 * Maps commands to their enum key names through Qt's meta-object, and keyword ids to commands by a
 * bounds-checked array index.
 */
#include "voice_types.h"

#include <QMetaEnum>

namespace tavlo::voice {

QString voiceCommandName(VoiceCommand command) {
    return QString::fromLatin1(QMetaEnum::fromType<VoiceCommand>().valueToKey(static_cast<int>(command)));
}

std::optional<VoiceCommand> voiceCommandFromId(int id) {
    if (id < 0 || id >= voiceCommandCount) return std::nullopt;
    return allVoiceCommands[static_cast<std::size_t>(id)];
}

} // namespace tavlo::voice
