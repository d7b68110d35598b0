/*
 * Builds each new state by copying the present one and overwriting the fields that a change set
 * fills, and wraps optional fields and the device list as QVariants for the property reads.
 */
#include "voice_state.h"

namespace tavlo::voice {

namespace {
// An empty optional becomes a QVariant holding nullptr, which QML reads as null; an invalid
// QVariant would read as undefined.
template <class T> QVariant orNull(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant::fromValue(nullptr);
}
} // namespace

VoiceState VoiceState::copyWith(const Changes& c) const {
    VoiceState s = *this;
    if (c.available) s.available_ = *c.available;
    if (c.listening) s.listening_ = *c.listening;
    if (c.enabled) s.enabled_ = *c.enabled;
    if (c.wakeWord) s.wakeWord_ = *c.wakeWord;
    if (c.requireWake) s.requireWake_ = *c.requireWake;
    // An empty lastError already means "unchanged", so clearing needs this flag of its own.
    if (c.clearError) {
        s.lastError_.reset();
    } else if (c.lastError) {
        s.lastError_ = c.lastError;
    }
    if (c.modelStatus) s.modelStatus_ = *c.modelStatus;
    if (c.soundLevel) s.soundLevel_ = *c.soundLevel;
    if (c.receivingAudio) s.receivingAudio_ = *c.receivingAudio;
    // The dereference strips the outer optional only, so an inner none is stored and clears the
    // field.
    if (c.lastRawText) s.lastRawText_ = *c.lastRawText;
    if (c.lastMatchedCommand) s.lastMatchedCommand_ = *c.lastMatchedCommand;
    if (c.inputDevices) s.inputDevices_ = *c.inputDevices;
    if (c.selectedDeviceId) s.selectedDeviceId_ = *c.selectedDeviceId;
    return s;
}

QVariant VoiceState::lastErrorValue() const {
    return orNull(lastError_);
}
QVariant VoiceState::lastRawTextValue() const {
    return orNull(lastRawText_);
}
QVariant VoiceState::lastMatchedCommandValue() const {
    return orNull(lastMatchedCommand_);
}
QVariant VoiceState::selectedDeviceIdValue() const {
    return orNull(selectedDeviceId_);
}

QVariantList VoiceState::inputDevicesValue() const {
    QVariantList list;
    list.reserve(inputDevices_.size());
    for (const auto& device : inputDevices_)
        list.append(QVariant::fromValue(device));
    return list;
}

} // namespace tavlo::voice
