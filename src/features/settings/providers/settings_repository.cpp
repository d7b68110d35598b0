/*
 * Gives each setting a typed getter or setter over the text rows of the database. A getter passes
 * its key and a decoder to read(), which fetches the row and decodes it once it arrives; a setter
 * turns its value into text and hands it to write(). The readers built here tie a default to a
 * decoder from the codec. Nothing is cached, so each call goes to the database layer and answers
 * through a future.
 */
#include "settings_repository.h"

#include "settings_keys.h"

#include "core/db/app_database.h"

namespace tavlo::settings {

// The getter's value type follows from what decode returns. The decoder is copied into the
// continuation because the getter has returned by the time it runs. A failed read skips decode and
// reaches the caller as a failed future: defaults cover missing or unparsable values, not database
// errors.
template <class F> auto SettingsRepository::read(const QString& key, F decode) const {
    // The decoding is pure, so it may run on whichever thread finishes the read.
    return db_->getSetting(key).then([decode](const StoredText& stored) { return decode(stored); });
}

QFuture<void> SettingsRepository::write(const QString& key, const QString& value) const {
    return db_->setSetting(key, value);
}

namespace {
// Captures the fallback by value, since the reader outlives the call that made it. A name that
// differs only in case, such as "Digital" for "digital", also gives the fallback.
template <class E> auto enumReader(E fallback) {
    return [fallback](const StoredText& s) { return readEnum<E>(s, fallback); };
}
// The fallback stands in for a missing row only. With a fallback of true, no row reads true, but
// "TRUE" or "1" reads false.
auto boolReader(bool fallback) {
    return [fallback](const StoredText& s) { return readBool(s, fallback); };
}
// Blanks around the number are accepted and bad text gives the fallback: " 12 " reads 12, "1.5"
// reads the fallback. The range is not checked, so "-5" reads -5.
auto intReader(qint64 fallback) {
    return [fallback](const StoredText& s) { return readInt(s, fallback); };
}
} // namespace

// --- the settings mirrored at start-up ------------------------------------
QFuture<RubyMode> SettingsRepository::getRubyMode() const {
    return read(keys::rubyMode, enumReader(RubyMode::kanjiWithRuby));
}
// The name is stored, not the number, so reordering the enumeration leaves stored rows valid,
// while renaming a value makes its old rows read as the default.
QFuture<void> SettingsRepository::setRubyMode(RubyMode mode) const {
    return write(keys::rubyMode, enumName(mode));
}

// A missing row or any text other than "adult" reads false, which means child mode.
QFuture<bool> SettingsRepository::getAdultMode() const {
    return read(keys::displayMode, [](const StoredText& s) { return s && *s == QLatin1String("adult"); });
}
QFuture<void> SettingsRepository::setAdultMode(bool adult) const {
    return write(keys::displayMode, adult ? QStringLiteral("adult") : QStringLiteral("child"));
}

QFuture<bool> SettingsRepository::getKioskMode() const {
    return read(keys::kioskMode, boolReader(defaults::kioskMode));
}
// KioskModeToggle waits for this future before it changes the window.
QFuture<void> SettingsRepository::setKioskMode(bool on) const {
    return write(keys::kioskMode, boolText(on));
}

QFuture<bool> SettingsRepository::getAnimationsEnabled() const {
    return read(keys::animationsEnabled, boolReader(defaults::animationsEnabled));
}
QFuture<void> SettingsRepository::setAnimationsEnabled(bool on) const {
    return write(keys::animationsEnabled, boolText(on));
}

// The default is digital, not the first value of the enumeration.
QFuture<MetronomeVisualMode> SettingsRepository::getMetronomeVisualMode() const {
    return read(keys::metronomeVisualMode, enumReader(MetronomeVisualMode::digital));
}
QFuture<void> SettingsRepository::setMetronomeVisualMode(MetronomeVisualMode mode) const {
    return write(keys::metronomeVisualMode, enumName(mode));
}

QFuture<MetronomeSound> SettingsRepository::getMetronomeSound() const {
    return read(keys::metronomeSound, enumReader(MetronomeSound::mechanical));
}
QFuture<void> SettingsRepository::setMetronomeSound(MetronomeSound sound) const {
    return write(keys::metronomeSound, enumName(sound));
}

QFuture<PipLayoutMode> SettingsRepository::getPipLayoutMode() const {
    return read(keys::recordingPipLayout, enumReader(PipLayoutMode::sideBySide));
}
QFuture<void> SettingsRepository::setPipLayoutMode(PipLayoutMode mode) const {
    return write(keys::recordingPipLayout, enumName(mode));
}

// parseSpeechLocale receives the missing row as well, so the choice of default lies there and not
// in this class.
QFuture<SpeechLocale> SettingsRepository::getVoiceLocale() const {
    return read(keys::voiceLocale, [](const StoredText& s) { return parseSpeechLocale(s); });
}
QFuture<void> SettingsRepository::setVoiceLocale(SpeechLocale locale) const {
    return write(keys::voiceLocale, speechLocaleName(locale));
}

QFuture<bool> SettingsRepository::getVoiceFeedbackOverlayEnabled() const {
    return read(keys::voiceFeedbackOverlayEnabled, boolReader(defaults::voiceFeedbackOverlayEnabled));
}
QFuture<void> SettingsRepository::setVoiceFeedbackOverlayEnabled(bool on) const {
    return write(keys::voiceFeedbackOverlayEnabled, boolText(on));
}

QFuture<bool> SettingsRepository::getVoiceCommandTipsEnabled() const {
    return read(keys::voiceCommandTipsEnabled, boolReader(defaults::voiceCommandTipsEnabled));
}
QFuture<void> SettingsRepository::setVoiceCommandTipsEnabled(bool on) const {
    return write(keys::voiceCommandTipsEnabled, boolText(on));
}

QFuture<bool> SettingsRepository::getPipPlaybackMirrorEnabled() const {
    return read(keys::pipPlaybackMirrorEnabled, boolReader(defaults::pipPlaybackMirrorEnabled));
}
QFuture<void> SettingsRepository::setPipPlaybackMirrorEnabled(bool on) const {
    return write(keys::pipPlaybackMirrorEnabled, boolText(on));
}

// None covers both a missing row and a text that is no integer; "42" reads 42.
QFuture<std::optional<qint64>> SettingsRepository::getActiveProfileId() const {
    return read(keys::activeProfileId, [](const StoredText& s) { return readOptionalInteger(s); });
}
// Having no profile is written as a row of its own, not by removing the row.
QFuture<void> SettingsRepository::setActiveProfileId(std::optional<qint64> id) const {
    return write(keys::activeProfileId, id ? integerText(*id) : QStringLiteral(""));
}

QFuture<bool> SettingsRepository::getProfileAutoSelect() const {
    return read(keys::profileAutoSelect, boolReader(defaults::profileAutoSelect));
}
QFuture<void> SettingsRepository::setProfileAutoSelect(bool on) const {
    return write(keys::profileAutoSelect, boolText(on));
}

// --- player page and voice attention --------------------------------------
QFuture<bool> SettingsRepository::getVoicePauseOnWake() const {
    return read(keys::voicePauseOnWake, boolReader(defaults::voicePauseOnWake));
}
QFuture<qint64> SettingsRepository::getVoiceDuckSeconds() const {
    return read(keys::voiceDuckSeconds, intReader(defaults::voiceDuckSeconds));
}
// The percentage comes back as stored: "250" reads 250, so a caller that needs 0 to 100 has to
// limit it.
QFuture<qint64> SettingsRepository::getVoiceDuckVolumePercent() const {
    return read(keys::voiceDuckVolumePercent, intReader(defaults::voiceDuckVolumePercent));
}
QFuture<qint64> SettingsRepository::getAutoHideSeconds() const {
    return read(keys::autoHideSeconds, intReader(defaults::autoHideSeconds));
}
// Takes an int while the getter returns 64 bits, so whatever is written here reads back unchanged:
// 3 is stored as "3" and reads 3.
QFuture<void> SettingsRepository::setAutoHideSeconds(int seconds) const {
    return write(keys::autoHideSeconds, integerText(seconds));
}
QFuture<AutoHideMode> SettingsRepository::getAutoHideMode() const {
    return read(keys::autoHideMode, enumReader(AutoHideMode::minimize));
}
QFuture<void> SettingsRepository::setAutoHideMode(AutoHideMode mode) const {
    return write(keys::autoHideMode, enumName(mode));
}

// --- voice control ----------------------------------------------------------
QFuture<bool> SettingsRepository::getVoiceWakeRequired() const {
    return read(keys::voiceWakeRequired, boolReader(defaults::voiceWakeRequired));
}
QFuture<void> SettingsRepository::setVoiceWakeRequired(bool on) const {
    return write(keys::voiceWakeRequired, boolText(on));
}
// Voice control stays off until "true" has been stored, as the default is false.
QFuture<bool> SettingsRepository::getVoiceEnabled() const {
    return read(keys::voiceEnabled, boolReader(defaults::voiceEnabled));
}
QFuture<void> SettingsRepository::setVoiceEnabled(bool on) const {
    return write(keys::voiceEnabled, boolText(on));
}
// A missing row and an empty text both give none, so callers have one case to handle. Blanks are
// not trimmed: a text of one space is returned as it is.
QFuture<std::optional<QString>> SettingsRepository::getVoiceDeviceId() const {
    return read(keys::voiceDeviceId, [](const StoredText& s) { return readNonEmptyText(s); });
}
QFuture<bool> SettingsRepository::getVoiceCommunicationsMode() const {
    return read(keys::voiceCommunicationsMode, boolReader(defaults::voiceCommunicationsMode));
}
QFuture<bool> SettingsRepository::getVoiceAec3Enabled() const {
    return read(keys::voiceAec3Enabled, boolReader(defaults::voiceAec3Enabled));
}
QFuture<std::optional<QString>> SettingsRepository::getVoiceWakeWord() const {
    return read(keys::voiceWakeWord, [](const StoredText& s) { return readNonEmptyText(s); });
}

// --- practice ----------------------------------------------------------------
QFuture<bool> SettingsRepository::getResumeEnabled() const {
    return read(keys::resumeEnabled, boolReader(defaults::resumeEnabled));
}
QFuture<void> SettingsRepository::setResumeEnabled(bool on) const {
    return write(keys::resumeEnabled, boolText(on));
}
QFuture<std::optional<QString>> SettingsRepository::getCongratsMessage() const {
    return read(keys::congratsMessage, [](const StoredText& s) { return readNonEmptyText(s); });
}
// The message is stored unchanged. An empty one is written too, but getCongratsMessage() then
// reports none, the same as for a missing row.
QFuture<void> SettingsRepository::setCongratsMessage(const QString& message) const {
    return write(keys::congratsMessage, message);
}
// A stored "0" is a value like any other and reads 0; the default of 5 applies only to a missing
// or unparsable row.
QFuture<qint64> SettingsRepository::getRecordingCountdownSeconds() const {
    return read(keys::recordingCountdownSeconds, intReader(defaults::recordingCountdownSeconds));
}
QFuture<void> SettingsRepository::setRecordingCountdownSeconds(int seconds) const {
    return write(keys::recordingCountdownSeconds, integerText(seconds));
}
QFuture<qint64> SettingsRepository::getStopwatchPauseMinutes() const {
    return read(keys::stopwatchPauseMinutes, intReader(defaults::stopwatchPauseMinutes));
}
QFuture<void> SettingsRepository::setStopwatchPauseMinutes(int minutes) const {
    return write(keys::stopwatchPauseMinutes, integerText(minutes));
}
// With a default of 0, a missing row cannot be told from a stored "0".
QFuture<qint64> SettingsRepository::getRestSeconds() const {
    return read(keys::restSeconds, intReader(defaults::restSeconds));
}
QFuture<void> SettingsRepository::setRestSeconds(int seconds) const {
    return write(keys::restSeconds, integerText(seconds));
}
// The default of 1800 seconds is 30 minutes. A text with a unit, such as "30 min", does not parse
// and gives that default too.
QFuture<qint64> SettingsRepository::getDailyGoalSeconds() const {
    return read(keys::dailyGoalSeconds, intReader(defaults::dailyGoalSeconds));
}
QFuture<void> SettingsRepository::setDailyGoalSeconds(int seconds) const {
    return write(keys::dailyGoalSeconds, integerText(seconds));
}

// --- sync ----------------------------------------------------------------------
QFuture<bool> SettingsRepository::getVideoFileSyncEnabled() const {
    return read(keys::videoFileSync, [](const StoredText& s) { return readBoolUnlessFalse(s); });
}
QFuture<void> SettingsRepository::setVideoFileSyncEnabled(bool on) const {
    return write(keys::videoFileSync, boolText(on));
}

// --- player state ----------------------------------------------------------------
QFuture<std::optional<qint64>> SettingsRepository::getLastPlayedVideoId() const {
    return read(keys::lastPlayedVideoId, [](const StoredText& s) { return readOptionalInteger(s); });
}
QFuture<std::optional<qint64>> SettingsRepository::getLastPlayedPlaylistId() const {
    return read(keys::lastPlayedPlaylistId, [](const StoredText& s) { return readOptionalInteger(s); });
}
// Only finite numbers are accepted, so "inf" gives 100.0, but the range is not checked: "150"
// reads 150.0.
QFuture<double> SettingsRepository::getVolume() const {
    return read(keys::volume, [](const StoredText& s) { return readReal(s, defaults::volume); });
}
// Each video has its own row, with the id in the key: video 7 uses "recording_offset:7". A video
// without a row reads 0.0.
QFuture<double> SettingsRepository::getRecordingOffset(qint64 videoId) const {
    return read(keys::recordingOffset(videoId), [](const StoredText& s) { return readReal(s, defaults::recordingOffset); });
}
QFuture<std::optional<QString>> SettingsRepository::getSelectedCameraName() const {
    return read(keys::selectedCameraName, [](const StoredText& s) { return readNonEmptyText(s); });
}

// A missing row reads locked, which matches the state EditLockNotifier starts in, so a first run
// signals no change.
QFuture<bool> SettingsRepository::getEditLocked() const {
    return read(keys::editLocked, boolReader(defaults::editLocked));
}

} // namespace tavlo::settings
