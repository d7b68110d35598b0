/*
 * Gives the page its services as QObject pointers and relays the recogniser's signals as its own.
 * Wake words and commands pass straight through, while the listening state is cached and announced
 * only when it changes.
 */
#include "player_page_services.h"

#include "core/db/app_database.h"
#include "features/sync/sync_push_service.h"
#include "features/voice/voice_recognizer.h"

namespace tavlo::player {

PlayerPageServices::PlayerPageServices(const Parts& parts, QObject* parent) : QObject(parent), parts_(parts) {}

QObject* PlayerPageServices::databaseObject() const {
    return parts_.database;
}

QObject* PlayerPageServices::syncPushObject() const {
    return parts_.syncPush;
}

QObject* PlayerPageServices::voiceRecognizerObject() const {
    return recognizer_.data();
}

void PlayerPageServices::attachRecognizer(voice::VoiceRecognizer* recognizer) {
    if (!recognizer) return;
    recognizer_ = recognizer;
    emit voiceRecognizerChanged();
    connect(recognizer, &voice::VoiceRecognizer::wakeEvents, this, [this] { emit wakeDetected(); });
    connect(recognizer, &voice::VoiceRecognizer::commands, this,
            [this](const voice::RecognizedCommand& c) { emit commandRecognized(c.command()); });
    // The raw pointer captured here is the sender itself, so it is valid whenever the signal runs
    // the lambda directly.
    connect(recognizer, &voice::VoiceRecognizer::stateChanged, this,
            [this, recognizer] { setVoiceListening(recognizer->state().listening()); });
    // A recogniser may already be listening when attached, and no stateChanged would report that,
    // so its present state is read once.
    setVoiceListening(recognizer->state().listening());
}

void PlayerPageServices::setVoiceListening(bool listening) {
    if (listening == listening_) return;
    listening_ = listening;
    emit voiceListeningChanged();
}

} // namespace tavlo::player
